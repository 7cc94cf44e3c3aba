/*
 * Tests the measurement record LcrData: the null texts and zero numbers of a fresh record, and the
 * static Comput that scales a reading text by an exponent text. It also covers how the main,
 * secondary and standard readings store their text and scaled value, including the overload marks,
 * the by-name setters and SaveArgs time stamping. fields renders every member as text, so whole
 * records can be compared and changed members counted. LogRecorder captures log messages while it
 * lives, so the Error and Debug lines of each call can be checked exactly.
 */
#include "Models/Config.h"
#include "Models/LcrData.h"
#include "Models/ShowVO.h"
#include "Models/StructuredLog.h"
#include "LogRecorder.h"

#include <QDateTime>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <vector>

using namespace Velmora::Models;
using Velmora::Tests::LogRecorder;

namespace {

// Divides by 1000 once per step, the stepwise scaling Comput is held to; divide1000(1.2345, 3) is
// 1.2345 / 1000 / 1000 / 1000, which need not equal 1.2345e-9.
double divide1000(double v, int times)
{
    for (int i = 0; i < times; ++i)
        v /= 1000.0;
    return v;
}

// Every field of a record as text, to compare whole records.
QStringList fields(const LcrData& r)
{
    // "<null>" tells a null QString from an empty one, and doubles are printed to 17 significant
    // digits so every bit of difference shows.
    auto t = [](const QString& s) { return s.isNull() ? QStringLiteral("<null>") : s; };
    return {QString::number(r.Id), t(r.Module), t(r.DetModule), t(r.Cycle), t(r.Speed), t(r.Compare), t(r.Args),
            t(r.DianPing), t(r.Range), t(r.Std), t(r.Selector), t(r.Model), t(r.DetModel), t(r.Bias), t(r.Result),
            t(r.RongXian), t(r.MainVal), t(r.SecVal), QString::number(r.MainStdValue, 'g', 17),
            QString::number(r.SecStdValue, 'g', 17), QString::number(r.StdStdValue, 'g', 17),
            QString::number(r.DateLine), t(r.show_std), t(r.show_main), t(r.show_sec), t(r.show_main_unit),
            t(r.show_sec_unit), QString::number(r.CurDateTime.utcMsecs), QString::number(r.CurDateTime.offsetSeconds)};
}

} // namespace

TEST(LcrData, NewRecordIsNullZeroAndZeroDate)
{
    const LcrData r;
    // Index 1 to 15 are Module to RongXian, 16 and 17 are MainVal and SecVal, and 22 to 26 are the
    // show_ fields; Id, the three scaled values, DateLine and the date are checked separately.
    for (const QString& f : fields(r).mid(1, 15) + fields(r).mid(16, 2) + fields(r).mid(22, 5))
        EXPECT_EQ(f, "<null>");
    EXPECT_EQ(r.Id, 0);
    EXPECT_EQ(r.MainStdValue, 0.0);
    EXPECT_EQ(r.DateLine, 0);
    // The zero date is 1 January of year 1, midnight UTC.
    EXPECT_EQ(r.CurDateTime.toDateTime(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(LcrData, ComputScalesByRepeatedSteps)
{
    struct Case {
        QString val;
        QString unit;
        double expected;
    };
    // The exponent divided by 3, truncated toward zero, gives the number of ×1000 steps: "-9" and
    // "-10" give three divisions, "-12" four, and "-2" and "2" none, so 5 stays 5. The value may
    // carry blanks and a group separator ("1,000"), and the exponent blanks and a '+'. At the
    // extremes, 2147483647 / 3 multiplications overflow to infinity and 2147483648 / 3 divisions
    // underflow to 0.
    const Case cases[] = {
        {"100.00", "-9", 1.0000000000000001e-07},
        {"1.5", "6", 1500000.0},
        {"2.5", "-10", 2.5e-09},  // -10 / 3 truncates to -3
        {"1,000", "0", 1000.0},
        {"1.2345", "-9", divide1000(1.2345, 3)},
        {"5", "-2", 5.0},
        {"5", "2", 5.0},
        {"5", "4", 5000.0},
        {" -1.5e3 ", " +3 ", -1500000.0},
        {"1", "-12", divide1000(1.0, 4)},
        {"1", "2147483647", std::numeric_limits<double>::infinity()},
        {"1", "-2147483648", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.val + " / " + c.unit).toStdString());
        EXPECT_EQ(LcrData::Comput(c.val, c.unit), c.expected);  // exact, to the last bit
    }
    // One power of ten would give another double: the repeated steps are the contract.
    EXPECT_NE(LcrData::Comput("100.00", "-9"), 100.0 / 1e9);
    EXPECT_NE(LcrData::Comput("100.00", "-9"), 1e-7);
}

TEST(LcrData, ComputFailuresLogAndGiveZero)
{
    struct Case {
        QString val;
        QString unit;
        QString line;
    };
    // When the value or the exponent does not parse, Comput returns 0 and logs exactly one Error
    // line "parse to Int Err:value:unit", with a null string printed as empty and no Debug lines.
    // The exponent must be a plain int: "1.5", "1,000" and 2147483648 are all rejected.
    const Case cases[] = {
        {"abc", "3", "parse to Int Err:abc:3"},
        {"1.0", "", "parse to Int Err:1.0:"},
        {"1.0", QString(), "parse to Int Err:1.0:"},
        {QString(), "3", "parse to Int Err::3"},
        {"OL", "0", "parse to Int Err:OL:0"},
        {"1", "1.5", "parse to Int Err:1:1.5"},
        {"1", "2147483648", "parse to Int Err:1:2147483648"},
        {"1", "1,000", "parse to Int Err:1:1,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        LogRecorder log;
        EXPECT_EQ(LcrData::Comput(c.val, c.unit), 0.0);
        EXPECT_EQ(log.Messages(LogLevel::Error), QStringList{c.line});
        EXPECT_TRUE(log.Messages(LogLevel::Debug).empty());
    }
}

TEST(LcrData, ComputDebugLines)
{
    LogRecorder log;
    LcrData::Comput("100.00", "-9");
    LcrData::Comput("1.5", "6");
    // Each successful call logs two Debug lines with the step count x; the first carries the
    // parsed value and the second the scaled result.
    EXPECT_EQ(log.Messages(LogLevel::Debug),
              (QStringList{" 1 x=-3,v=100", " 2 x=-3,v=1.0000000000000001E-07", " 1 x=2,v=1.5",
                           " 2 x=2,v=1500000"}));
}

TEST(LcrData, OverloadTextPerPath)
{
    struct Case {
        const char* path;
        QString val;
        QString storedText;
        double storedValue;
    };
    // Overload handling differs by path. On the main path only exact "OL" stores "OL" and
    // Config::OL; "0L" and "ol" go through normal scaling, get "e0" appended and give 0. The
    // secondary path takes both "OL" and "0L". The standard path takes only "0L", after trimming;
    // "OL" there stays text with value 0.
    const Case cases[] = {
        {"main", "OL", "OL", Config::OL},
        {"main", "0L", "0Le0", 0.0},
        {"main", "ol", "ole0", 0.0},
        {"sec", "0L", "0L", Config::OL},
        {"sec", "OL", "OL", Config::OL},
        {"std", "0L", "0L", Config::OL},
        {"std", " 0L ", "0L", Config::OL},
        {"std", "OL", "OL", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QString(c.path) + " " + c.val).toStdString());
        LcrData r;
        QString text;
        double value = -1;
        if (QString(c.path) == "main") {
            r.SaveMainValue(c.val, "0");
            text = r.MainVal;
            value = r.MainStdValue;
        } else if (QString(c.path) == "sec") {
            r.SaveSecValue(c.val, "0");
            text = r.SecVal;
            value = r.SecStdValue;
        } else {
            r.SaveStdValue(ShowVO(c.val, "C"));
            text = r.Std;
            value = r.StdStdValue;
        }
        EXPECT_EQ(text, c.storedText);
        EXPECT_EQ(value, c.storedValue);
    }
    EXPECT_EQ(Config::OL, 42949677295.0);
}

TEST(LcrData, ReadingsKeepTheirTextAndScale)
{
    LcrData r;
    r.SaveMainValue("1.2345", "-9");
    // The text is stored as the value, "e", then the exponent, and the number is what Comput gives
    // for the pair.
    EXPECT_EQ(QString(r.MainVal), "1.2345e-9");
    EXPECT_EQ(r.MainStdValue, divide1000(1.2345, 3));
    r.SaveSecValue("0.0123", "0");
    EXPECT_EQ(QString(r.SecVal), "0.0123e0");
    EXPECT_EQ(r.SecStdValue, 0.0123);
    // A long reading text is kept whole.
    r.SaveMainValue("-12345.678901234", "-12");
    EXPECT_EQ(QString(r.MainVal), "-12345.678901234e-12");
}

TEST(LcrData, SaveStdValue)
{
    struct Case {
        QString val;
        QString type;
        QString std;
        QString selector;
        double value;
    };
    // The standard text is trimmed and stored; the value comes from the parts before and after the
    // first 'e' only, so "1e-9e5" uses exponent -9, and text without an 'e' gives 0. "0L" yields
    // Config::OL and an empty, not null, Selector.
    const Case cases[] = {
        {"100.00e-9", "C", "100.00e-9", "C", 1.0000000000000001e-07},  // 100 / 1000 / 1000 / 1000
        {"", "C", "", "C", 0.0},
        {"47", "R", "47", "R", 0.0},  // no exponent: no value
        {" 1e3 ", "R", "1e3", "R", 1000.0},
        {"0L", "C", "0L", "", Config::OL},
        {"1e-9e5", "L", "1e-9e5", "L", divide1000(1.0, 3)},  // first and second part only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.val.toStdString());
        LcrData r;
        r.SaveStdValue(ShowVO(c.val, c.type));
        EXPECT_EQ(QString(r.Std), c.std);
        EXPECT_FALSE(r.Std.isNull());
        EXPECT_EQ(QString(r.Selector), c.selector);
        EXPECT_FALSE(r.Selector.isNull());
        EXPECT_EQ(r.StdStdValue, c.value);
    }
}

TEST(LcrData, SaveKeyAndSetDataKey)
{
    const QStringList displayKeys{"Module", "Cycle", "Speed", "Compare", "Args", "DianPing",
                                  "Range",  "Std",   "Model", "Bias",    "Result", "RongXian"};
    const LcrData fresh;
    for (int i = 0; i < displayKeys.size(); ++i) {
        SCOPED_TRACE(displayKeys[i].toStdString());
        LcrData r;
        // setDataKey recognises exactly these twelve case-sensitive names, and each sets just its
        // own field; the loop counts changed fields against a fresh record to prove only one
        // moved.
        r.setDataKey(displayKeys[i], "v");
        int changed = 0;
        const QStringList got = fields(r);
        for (int f = 0; f < got.size(); ++f)
            if (got[f] != fields(fresh)[f])
                ++changed;
        EXPECT_EQ(changed, 1);
        QString value;
        if (displayKeys[i] == "Module") value = r.Module;
        if (displayKeys[i] == "Cycle") value = r.Cycle;
        if (displayKeys[i] == "Speed") value = r.Speed;
        if (displayKeys[i] == "Compare") value = r.Compare;
        if (displayKeys[i] == "Args") value = r.Args;
        if (displayKeys[i] == "DianPing") value = r.DianPing;
        if (displayKeys[i] == "Range") value = r.Range;
        if (displayKeys[i] == "Std") value = r.Std;
        if (displayKeys[i] == "Model") value = r.Model;
        if (displayKeys[i] == "Bias") value = r.Bias;
        if (displayKeys[i] == "Result") value = r.Result;
        if (displayKeys[i] == "RongXian") value = r.RongXian;
        EXPECT_EQ(value, "v");
    }
    // Names outside the twelve, even ones naming real fields, a lowercase variant or a null
    // string, leave the record unchanged.
    for (const QString& other : {QString("Selector"), QString("DetModule"), QString("DetModel"), QString("module"),
                                 QString("Range_val"), QString()}) {
        LcrData r;
        r.setDataKey(other, "v");
        EXPECT_EQ(fields(r), fields(fresh)) << other.toStdString();
    }

    LogRecorder log;
    LcrData r;
    // SaveKey stores DetModule, DetModel and Cycle but not Selector; it still logs two Debug lines
    // per call, even for Selector.
    r.SaveKey("DetModule", "C");
    r.SaveKey("DetModel", "SER");
    r.SaveKey("Cycle", "1000");
    r.SaveKey("Selector", "R");
    EXPECT_EQ(QString(r.DetModule), "C");
    EXPECT_EQ(QString(r.DetModel), "SER");
    EXPECT_EQ(QString(r.Cycle), "1000");
    EXPECT_TRUE(r.Selector.isNull());
    EXPECT_EQ(log.Messages(LogLevel::Debug),
              (QStringList{"writeDB :: DetModule = C", "Emtity  DetModule ==  C", "writeDB :: DetModel = SER",
                           "Emtity  DetModel ==  SER", "writeDB :: Cycle = 1000", "Emtity  Cycle ==  1000",
                           "writeDB :: Selector = R", "Emtity  Selector ==  R"}));
}

TEST(LcrData, SaveArgsTakesOneInstant)
{
    // DateLine must lie between the whole seconds read before and after the call, and CurDateTime
    // must hold the same instant with the local offset.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    LcrData r;
    r.SaveArgs();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(r.DateLine, before);
    EXPECT_LE(r.DateLine, after);
    EXPECT_EQ(r.CurDateTime.toDateTime().toSecsSinceEpoch(), r.DateLine);
    EXPECT_EQ(r.CurDateTime.offsetSeconds, QDateTime::currentDateTime().offsetFromUtc());
    EXPECT_EQ(r.CurDateTime.toDateTime().offsetFromUtc(), r.CurDateTime.offsetSeconds);
}
