// The poll reply parser and the parameter captions of MainWindowViewModel.

#include "MainWindowViewModelTestSupport.h"

#include "Models/Config.h"
#include "Models/ControlText.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LcrData.h"
#include "Models/SerialDataVo.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace Velmora;
using Models::Config;
using Models::Data;
using Models::DataBase;
using Models::LcrData;
using Models::LogLevel;
using Models::SerialDataVo;
using Models::StructuredLog;
using ViewModels::MainWindowViewModel;

namespace {

// Registers the shared working-directory environment for the whole test binary; gtest owns the
// object and runs its SetUp before the first test, and the constant exists only so the
// registration runs during static initialization.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Tests::WorkDirEnvironment);

// The twenty caption properties read through GetPropertyValue; Captions() snapshots all of them,
// so a refused reply can be checked to change none.
const QStringList kProperties = {
    "MainLeftUnitName", "SecLeftUnitName", "MainBwName", "SecBwName", "MainUnitName", "SecUnitName",
    "MainRetName", "SecRetName", "ModuleName", "ArgsName", "ModelName", "CycleName", "DianPingName",
    "BiasName", "SpeedName", "RangeName", "ResultName", "CompareName", "StdName", "RongXianName"};

// The 17-field reply used as the known state. Fields by index: 0 main reading, 1 secondary
// reading, 2 module, 3 detected module, 4 args, 5 model, 6 detected model, 7 speed, 8 range, 9
// frequency code, 10 level, 11 bias, 12 comparator, 13 selector, 14 nominal, 15 tolerance, 16
// result.
const QString kWorkedExample =
    QStringLiteral("1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100");

class ParserTest : public ::testing::Test {
protected:
    // DataBase::WriteQueue() is shared by every test, so records left by an earlier test are
    // drained first; otherwise Parse would take one of them as this reply's record.
    void SetUp() override { DrainRecords(); }

    // Hands `reply` to the parser as the worker does; returns the record it queued, if any.
    std::optional<LcrData> Parse(const QString& reply)
    {
        // Builds the same FETCh? query the worker sends, so the parser sees the request it would
        // see at run time.
        SerialDataVo request(QStringLiteral("FETCh?"), QStringLiteral("defaultFunc"), QStringLiteral("query"));
        request.Value = reply + QStringLiteral(",,,");
        // The parser runs synchronously on this thread, so any record it queues is already in the
        // write queue on the next line.
        vm.callbackSet(request);
        // The copy is kept after the call because the tests read Type, SecType and Model back from
        // the request the parser was given.
        lastRequest = request;
        std::optional<LcrData> record;
        LcrData r;
        // Only one record is taken; the check below turns a second queued record into a failure
        // instead of leaving it for the next Parse.
        if (DataBase::WriteQueue().TryDequeue(r))
            record = r;
        EXPECT_TRUE(DataBase::WriteQueue().IsEmpty()) << "one reply gave more than one record";
        return record;
    }

    // Returns a map keyed by property name, so an inequality in EXPECT_EQ prints every caption
    // that changed.
    QMap<QString, QString> Captions() const
    {
        QMap<QString, QString> out;
        for (const QString& name : kProperties)
            out.insert(name, vm.GetPropertyValue(name).toString());
        return out;
    }

    // These are Data's four kept texts; their order must match the QStringList literals the tests
    // compare against.
    static QStringList DataTexts()
    {
        return {Data::Selector, Data::StdName, Data::StdUnitName, Data::RongXianName};
    }

    // TryDequeue pops until the queue reports empty; the loop body has nothing left to do.
    static void DrainRecords()
    {
        LcrData r;
        while (DataBase::WriteQueue().TryDequeue(r)) {
        }
    }

    // gtest builds a new fixture for each test, so each test gets its own view-model. Data's
    // static texts and the write queue still carry over between tests.
    MainWindowViewModel vm;
    SerialDataVo lastRequest;
};

TEST_F(ParserTest, WorkedExampleFromReplyToCaptionsDataAndRecord)
{
    Tests::EventRecorder events;
    // before and after bracket the parse in whole seconds, which limits the DateLine the record
    // may carry.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const std::optional<LcrData> record = Parse(kWorkedExample);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(record);

    // Traced from the reply: main "1.2345e-9" with module C shows "1.2345" with unit "nF", and
    // nominal "100.00e-9" becomes "100.00nF". Tolerance "10" gains "%", and the secondary "0.0123"
    // without exponent has no unit. All twenty captions are listed, so any unexpected caption
    // fails.
    const QMap<QString, QString> expected = {
        {"ModuleName", "Capacitor"}, {"ArgsName", "Loss"}, {"ModelName", "Auto"}, {"SpeedName", "Fast"},
        {"RangeName", "Auto"}, {"CycleName", "1kHz"}, {"DianPingName", "0.3v"}, {"BiasName", "0v"},
        {"CompareName", "Open"}, {"StdName", "100.00nF"}, {"RongXianName", "10%"}, {"ResultName", "100"},
        {"MainLeftUnitName", "Cs"}, {"MainBwName", "："}, {"MainRetName", "1.2345"}, {"MainUnitName", "nF"},
        {"SecLeftUnitName", "D"}, {"SecBwName", "："}, {"SecRetName", "0.0123"}, {"SecUnitName", ""}};
    EXPECT_EQ(Captions(), expected);
    // The separator caption is the full-width colon U+FF1A, not an ASCII colon; the map above
    // cannot show the difference.
    EXPECT_EQ(vm.MainBwName(), QString(QChar(0xFF1A)));

    // The nominal caption "100.00nF" is kept split into its number "100.00" and unit "nF", beside
    // the selector and the bare tolerance.
    EXPECT_EQ(DataTexts(), (QStringList{"C", "100.00", "nF", "10"}));
    EXPECT_EQ(lastRequest.Type, "C");
    EXPECT_EQ(lastRequest.SecType, "D");
    EXPECT_EQ(lastRequest.Model, "SER");

    const LcrData& r = *record;
    EXPECT_EQ(r.Id, 0);
    EXPECT_EQ(QString(r.Module), "C");
    EXPECT_EQ(QString(r.DetModule), "C");
    EXPECT_EQ(QString(r.Args), "D");
    EXPECT_EQ(QString(r.Model), "AUTO");
    EXPECT_EQ(QString(r.DetModel), "SER");
    EXPECT_EQ(QString(r.Speed), "FAST");
    EXPECT_EQ(QString(r.Range), "AUTO");
    EXPECT_EQ(QString(r.Cycle), "1000");
    EXPECT_EQ(QString(r.DianPing), "300");
    EXPECT_EQ(QString(r.Bias), "0");
    EXPECT_EQ(QString(r.Compare), "1");
    EXPECT_EQ(QString(r.Selector), "C");
    EXPECT_EQ(QString(r.Std), "100.00e-9");
    EXPECT_EQ(QString(r.RongXian), "10");
    EXPECT_EQ(QString(r.Result), "100");
    EXPECT_EQ(QString(r.MainVal), "1.2345e-9");
    // A secondary reading with no exponent is stored with "e0" appended, as "0.0123e0".
    EXPECT_EQ(QString(r.SecVal), "0.0123e0");
    // The doubles are compared exactly, so the expected values carry the parser's own rounding.
    // StdStdValue is 1.0000000000000001e-07, not 1e-07, and any change in how the value is
    // computed fails here.
    EXPECT_EQ(r.MainStdValue, 1.2345e-09);
    EXPECT_EQ(r.SecStdValue, 0.0123);
    EXPECT_EQ(r.StdStdValue, 1.0000000000000001e-07);
    EXPECT_EQ(QString(r.show_main), "1.2345nF");
    EXPECT_EQ(QString(r.show_sec), "0.0123");
    EXPECT_EQ(QString(r.show_std), "100.00nF");
    EXPECT_EQ(QString(r.show_main_unit), "Cs");
    EXPECT_EQ(QString(r.show_sec_unit), "D");
    // DateLine is seconds since the epoch, taken during the parse; CurDateTime must agree with it
    // to the second.
    EXPECT_GE(r.DateLine, before);
    EXPECT_LE(r.DateLine, after);
    EXPECT_EQ(r.CurDateTime.toDateTime().toSecsSinceEpoch(), r.DateLine);

    // The event texts the log file carries for one reply.
    const QStringList debug = events.Messages(LogLevel::Debug);
    EXPECT_TRUE(debug.contains("date init parse ::Module ::: C"));
    EXPECT_TRUE(debug.contains("date init parse ::Std ::: 100.00e-9"));
    EXPECT_TRUE(debug.contains("date init parse ::Result ::: 100"));
    EXPECT_TRUE(debug.contains("display  ::name=Std,val=100.00nF"));
    EXPECT_TRUE(debug.contains("display  ::name=RongXian,val=10%"));
    const QStringList info = events.Messages(LogLevel::Information);
    // The reply is logged with its ",,," padding, and with type and secTType still empty at that
    // point, although the request's Type reads "C" after the parse.
    EXPECT_TRUE(info.contains("send FETCh? recv:" + kWorkedExample + ",,,,type=,secTType="));
    EXPECT_TRUE(info.contains("secStr==,type=D"));
    EXPECT_TRUE(info.contains("begin wwrite db to queue  dtDetModule::C"));
    // A reply that decodes fully must raise no Error event at all.
    EXPECT_EQ(events.Messages(LogLevel::Error), QStringList());
}

TEST_F(ParserTest, RepliesThatAreIgnoredChangeNothing)
{
    // The worked example is parsed first, so a baseline of captions and kept texts exists for the
    // ignored replies to leave untouched.
    ASSERT_TRUE(Parse(kWorkedExample));
    const auto captions = Captions();
    const auto texts = DataTexts();
    for (const QString& reply : {
             // 13 fields (16 after padding), a lower-case or empty module code, text with no
             // commas, and an empty reply: each must give no record and change nothing.
             QStringLiteral("1,2,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1"),  // 13 fields
             QStringLiteral("1.2345e-9,0.0123,auto,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100"),
             QStringLiteral("1.2345e-9,0.0123,,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100"),
             QStringLiteral("garbage ??? no commas"),
             QStringLiteral(""),
         }) {
        SCOPED_TRACE(reply.toStdString());
        EXPECT_FALSE(Parse(reply));
        EXPECT_EQ(Captions(), captions);
        EXPECT_EQ(DataTexts(), texts);
    }
}

TEST_F(ParserTest, FourteenFieldsPassWithEmptyNominalToleranceAndResult)
{
    ASSERT_TRUE(Parse(kWorkedExample));
    // 14 fields plus the padding leave nominal, tolerance and result empty. The reply is still
    // stored, with an empty Std, a StdStdValue of 0, and show_std holding only the unit "F".
    const std::optional<LcrData> r = Parse("1.5,0.1,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C");
    ASSERT_TRUE(r);
    // An empty nominal keeps both the previous nominal caption and its split texts. The tolerance
    // caption drops to the bare "%", and its kept text becomes empty.
    EXPECT_EQ(vm.StdName(), "100.00nF");  // kept
    EXPECT_EQ(Data::StdName.get(), "100.00");
    EXPECT_EQ(Data::StdUnitName.get(), "nF");
    EXPECT_EQ(vm.RongXianName(), "%");
    EXPECT_EQ(Data::RongXianName.get(), "");
    EXPECT_EQ(vm.ResultName(), "");
    EXPECT_EQ(QString(r->show_std), "F");
    EXPECT_EQ(QString(r->Std), "");
    EXPECT_EQ(r->StdStdValue, 0.0);
}

// One accepted reply per row: the reply (17 fields of its own), then what must hold.
struct EdgeCase {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char* name;
    QString reply;
    // Only the captions listed here are checked; all others may take any value.
    QMap<QString, QString> captions;
    // nullptr means no check on the record.
    std::function<void(const LcrData&)> record;
};

// Fills all 17 fields: the arguments set indexes 0, 1, 3, 4, 6, 9, 13 and 14, and the rest are
// fixed at the worked example's values (module C, level 300, tolerance 10, result 100).
QString Reply(const QString& main, const QString& sec, const QString& detModule, const QString& args,
              const QString& detModel, const QString& selector = "C", const QString& nominal = "100.00e-9",
              const QString& cycle = "1000")
{
    return QStringList{main, sec, "C", detModule, args, "AUTO", detModel, "FAST", "AUTO", cycle, "300", "0", "1",
                       selector, nominal, "10", "100"}
        .join(',');
}

TEST_F(ParserTest, AcceptedEdgeCases)
{
    // The unit the R and X symbols show, alone or after a prefix such as "k".
    const QString ohm = QStringLiteral("Ω");
    const std::vector<EdgeCase> cases = {
        {"main OL shows alone and stores the overload",
         Reply("OL", "0.0123", "C", "D", "SER"),
         {{"MainRetName", "OL"}, {"MainUnitName", ""}},
         [](const LcrData& r) {
             // Field 0 is not NaN here: "OL" (letter O) is stored as text and as Config::OL, and
             // it shows with no unit.
             EXPECT_EQ(QString(r.MainVal), "OL");
             EXPECT_EQ(r.MainStdValue, Config::OL);
             EXPECT_EQ(QString(r.show_main), "OL");
         }},
        {"secondary OL (letter O) shows alone and stores the overload",
         Reply("1.5", "OL", "R", "X", "SER"),
         {{"SecRetName", "OL"}, {"SecUnitName", ""}},
         [](const LcrData& r) {
             EXPECT_EQ(QString(r.SecVal), "OL");
             EXPECT_EQ(r.SecStdValue, Config::OL);
         }},
        {"secondary 0L (digit zero) keeps its unit, stored as the overload",
         Reply("1.5", "0L", "R", "X", "SER"),
         {{"SecRetName", "0L"}, {"SecUnitName", ohm}},
         [](const LcrData& r) {
             // In field 1, "0L" with a digit zero is taken as an overload like "OL", but it keeps
             // the Ω unit. The same "0L" in field 0 is refused, as the undecodable cases show.
             EXPECT_EQ(QString(r.SecVal), "0L");
             EXPECT_EQ(r.SecStdValue, Config::OL);
         }},
        {"exponent -10 shows p and stores -12",
         Reply("2.5e-10", "0.1", "C", "D", "SER"),
         {{"MainRetName", "2.5"}, {"MainUnitName", "pF"}},
         [](const LcrData& r) {
             EXPECT_EQ(QString(r.MainVal), "2.5e-12");
             EXPECT_EQ(r.MainStdValue, 2.5000000000000003e-12);  // 2.5 / 1000 / 1000 / 1000 / 1000
             EXPECT_EQ(QString(r.show_main), "2.5pF");
         }},
        {"no exponent: no prefix, stored with e0",
         Reply("12.5", "0.1", "R", "Q", "SER"),
         {{"MainRetName", "12.5"}, {"MainUnitName", ohm}, {"MainLeftUnitName", "Rs"}},
         [](const LcrData& r) {
             // With no exponent there is no prefix; the stored text gains "e0" and the value is
             // the plain number.
             EXPECT_EQ(QString(r.MainVal), "12.5e0");
             EXPECT_EQ(r.MainStdValue, 12.5);
         }},
        {"leading space without exponent is removed",
         Reply(" 12.5", "0.1", "R", "Q", "SER"),
         {{"MainRetName", "12.5"}},
         [](const LcrData& r) { EXPECT_EQ(QString(r.MainVal), "12.5e0"); }},
        {"leading space with exponent is kept",
         Reply(" 12.5e3", "0.1", "R", "Q", "SER"),
         {{"MainRetName", " 12.5"}, {"MainUnitName", "k" + ohm}},
         [](const LcrData& r) {
             // Only a reading without an exponent loses its leading space. Here " 12.5e3" keeps it
             // in both the caption and the stored text, while the value 12500.0 still decodes.
             EXPECT_EQ(QString(r.MainVal), " 12.5e3");
             EXPECT_EQ(r.MainStdValue, 12500.0);
         }},
        {"L with PAR shows Lp", Reply("1e-3", "0.1", "L", "Q", "PAR"),
         {{"MainLeftUnitName", "Lp"}, {"MainUnitName", "mH"}},
         [](const LcrData& r) { EXPECT_EQ(QString(r.show_main_unit), "Lp"); }},
        {"Z never takes a suffix", Reply("1", "0.1", "Z", "Q", "SER"), {{"MainLeftUnitName", "Z"}}, nullptr},
        {"C with AUTO circuit shows C", Reply("1", "0.1", "C", "Q", "AUTO"), {{"MainLeftUnitName", "C"}}, nullptr},
        {"phase shows theta with degrees",
         Reply("1", "12.3", "Z", "P", "SER"),
         {{"SecLeftUnitName", "θ"}, {"SecUnitName", QString::fromUtf8("\u00B0\u200C")}},
         [](const LcrData& r) { EXPECT_EQ(QString(r.show_sec_unit), "θ"); }},
        {"empty main symbol: the prefix alone", Reply("1.5e-3", "0.1", "", "Q", "SER"),
         {{"MainLeftUnitName", ""}, {"MainUnitName", "m"}}, nullptr},
        {"nominal 0L",
         Reply("1", "0.1", "C", "D", "SER", "C", "0L"),
         {{"StdName", "0L"}},
         [](const LcrData& r) {
             // A nominal of "0L" clears the stored selector and stores the overload. The kept
             // texts split it into "0" and "L".
             EXPECT_EQ(QString(r.Std), "0L");
             EXPECT_EQ(QString(r.Selector), "");
             EXPECT_EQ(r.StdStdValue, Config::OL);
             EXPECT_EQ(Data::StdName.get(), "0");
             EXPECT_EQ(Data::StdUnitName.get(), "L");
         }},
        {"frequency code outside its table",
         Reply("1", "0.1", "C", "D", "SER", "C", "100.00e-9", "200"),
         {{"CycleName", ""}},
         [](const LcrData& r) { EXPECT_EQ(QString(r.Cycle), "200"); }},
        {"exponent -17 and 11 are the ends of the prefix table",
         Reply("1e-17", "2e11", "C", "X", "SER"),
         {{"MainUnitName", "F"}, {"SecUnitName", "G" + ohm}},
         [](const LcrData& r) {
             // The lowest and highest exponents accepted; the next ones out, -18 and 12, are
             // refused in the undecodable cases below.
             EXPECT_EQ(QString(r.MainVal), "1e-15");
             EXPECT_EQ(QString(r.SecVal), "2e9");
         }},
        {"a one-character nominal caption leaves the kept nominal",
         Reply("1", "0.1", "C", "D", "SER", "", "5"),
         {{"StdName", "5"}},
         [](const LcrData& r) {
             // A one-character caption is shown and stored as it is, but it does not replace the
             // kept split nominal "100.00" / "nF".
             EXPECT_EQ(QString(r.show_std), "5");
             EXPECT_EQ(Data::StdName.get(), "100.00");
             EXPECT_EQ(Data::StdUnitName.get(), "nF");
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT_TRUE aborts the whole test on the first failed case, so later rows run only from
        // a good baseline.
        ASSERT_TRUE(Parse(kWorkedExample));  // a known state before each case
        const std::optional<LcrData> record = Parse(c.reply);
        ASSERT_TRUE(record);
        for (auto it = c.captions.cbegin(); it != c.captions.cend(); ++it)
            EXPECT_EQ(vm.GetPropertyValue(it.key()).toString(), it.value()) << it.key().toStdString();
        if (c.record)
            c.record(*record);
    }
}

TEST_F(ParserTest, UndecodableRepliesAreReportedAndNotStored)
{
    struct Case {
        const char* name;
        QString reply;
        QString field;         // named by the Error event
        QString mainRet;       // MainRetName afterwards
    };
    // The field named in each row is the index of the field that failed. For example, field 14 is
    // the nominal and field 1 the secondary reading.
    const std::vector<Case> cases = {
        {"main symbol outside the unit table", Reply("1.5", "0.1", "Q", "D", "SER"), "field 3", "1.5"},
        {"secondary symbol outside the unit table", Reply("1.5", "0.1", "C", "Z", "SER"), "field 4", "1.5"},
        {"main exponent not an integer", Reply("1.5ex", "0.1", "C", "D", "SER"), "field 0", "1.5"},
        {"main exponent below -17", Reply("1.5e-18", "0.1", "C", "D", "SER"), "field 0", "1.5"},
        {"main exponent above 11", Reply("1.5e12", "0.1", "C", "D", "SER"), "field 0", "1.5"},
        {"main exponent beyond 32 bits", Reply("1.5e2147483647", "0.1", "C", "D", "SER"), "field 0", "1.5"},
        {"secondary exponent not an integer", Reply("1.5", "0.1e1.5", "C", "D", "SER"), "field 1", "1.5"},
        {"nominal exponent outside -17 to 11", Reply("1.5", "0.1", "C", "D", "SER", "C", "1e-20"), "field 14",
         "1.2345"},
        // Readings that are not numbers: never stored as a value of 0.
        {"main NaN", Reply("NaN", "0.1", "C", "D", "SER"), "field 0", "NaN"},
        {"main Infinity", Reply("Infinity", "0.1", "C", "D", "SER"), "field 0", "Infinity"},
        {"main inf", Reply("inf", "0.1", "C", "D", "SER"), "field 0", "inf"},
        {"main -inf with exponent", Reply("-inf e-9", "0.1", "C", "D", "SER"), "field 0", "-inf "},
        {"main 12abc", Reply("12abc", "0.1", "C", "D", "SER"), "field 0", "12abc"},
        {"main hexadecimal", Reply("0x1p3", "0.1", "C", "D", "SER"), "field 0", "0x1p3"},
        {"main beyond the double range", Reply("1E400", "0.1", "C", "D", "SER"), "field 0", "1E400"},
        {"main digit-zero 0L", Reply("0L", "0.1", "C", "D", "SER"), "field 0", "0L"},
        {"main empty", Reply("", "0.1", "C", "D", "SER"), "field 0", ""},
        {"secondary NaN", Reply("1.5", "NaN", "C", "D", "SER"), "field 1", "1.5"},
        {"secondary 12abc with exponent", Reply("1.5", "12abce-3", "C", "D", "SER"), "field 1", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse(kWorkedExample));
        // The recorder is created after the baseline parse, so it holds only this reply's events.
        Tests::EventRecorder events;
        EXPECT_FALSE(Parse(c.reply));
        const QStringList errors = events.Messages(LogLevel::Error);
        ASSERT_FALSE(errors.isEmpty());
        // Only the last Error is checked; the reply must appear in it exactly as sent, with the
        // padding added.
        EXPECT_TRUE(errors.last().contains(c.field)) << errors.last().toStdString();
        EXPECT_TRUE(errors.last().contains(c.reply)) << errors.last().toStdString();  // the reply as sent
        // The steps before the failure took effect; the nominal caption is never half-updated.
        EXPECT_EQ(vm.MainRetName(), c.mainRet);
        EXPECT_EQ(vm.StdName(), "100.00nF");
    }
    // A good reply afterwards is parsed and stored as ever.
    EXPECT_TRUE(Parse(kWorkedExample));
}

// The worked example with field `index` replaced by `value`.
QString WorkedExampleWith(int index, const QString& value)
{
    // The index must be below 17. A value that holds a comma would add fields instead of replacing
    // one.
    QStringList fields = kWorkedExample.split(u',');
    fields[index] = value;
    return fields.join(u',');
}

// No value the meter sends holds a control byte (C0 or DEL; the line's own CR and LF never reach
// the parser) or a byte above 0x7F: such a reply is refused whole, before any caption or kept text
// changes, with an Error line that names the field and shows the byte escaped.
TEST_F(ParserTest, ReplyWithAControlByteIsRefusedWhole)
{
    struct Case {
        const char* name;
        QString reply;
        QString field;    // named by the Error event
        QString escaped;  // the field as the event shows it
        // The default reason; only the rows for bytes above 0x7F pass aboveAscii instead.
        QString why = QStringLiteral("a control byte");
    };
    const QString aboveAscii = QStringLiteral("a byte above 0x7F");
    // NUL bytes need fromLatin1 with an explicit length, because a literal stops at its NUL.
    // Literals are split after "\0" and "\x1B" so the following digits are not read into an octal
    // or hex escape. fromLatin1 maps each byte 0x80 to 0xFF to the character of the same value.
    const std::vector<Case> cases = {
        {"NUL ending the result", WorkedExampleWith(16, QString::fromLatin1("100\0", 4)), "field 16", "100\\0"},
        {"NUL inside the main reading", WorkedExampleWith(0, QString::fromLatin1("1.5\0" "3", 5)), "field 0",
         "1.5\\03"},
        {"NUL before the main exponent", WorkedExampleWith(0, QString::fromLatin1("1.5\0e-9", 7)), "field 0",
         "1.5\\0e-9"},
        {"tab ending the secondary reading", WorkedExampleWith(1, "0.0123\t"), "field 1", "0.0123\\t"},
        {"tab inside the frequency code", WorkedExampleWith(9, "10\t00"), "field 9", "10\\t00"},
        {"DEL ending the result", WorkedExampleWith(16, "100\x7F"), "field 16", "100\\x7F"},
        {"escape before the nominal", WorkedExampleWith(14, "\x1B" "100.00e-9"), "field 14", "\\x1B100.00e-9"},
        {"unit separator in the tolerance", WorkedExampleWith(15, "1\x1F" "0"), "field 15", "1\\x1F0"},
        {"control byte in a field past the parser's seventeen", kWorkedExample + ",\x01", "field 17", "\\x01"},
        {"byte above 0x7F in the comparator state", WorkedExampleWith(12, QString::fromLatin1("1\xB5")), "field 12",
         "1\\xB5", aboveAscii},
        {"byte above 0x7F inside the result", WorkedExampleWith(16, QString::fromLatin1("1\xFF" "00")), "field 16",
         "1\\xFF00", aboveAscii},
        {"C1 byte in the main reading", WorkedExampleWith(0, QString::fromLatin1("1.2\x85" "345e-9")), "field 0",
         "1.2\\x85345e-9", aboveAscii},
        {"the lowest byte above 0x7F in the comparator state", WorkedExampleWith(12, QString::fromLatin1("1\x80")),
         "field 12", "1\\x80", aboveAscii},
        {"byte above 0x7F first in the result", WorkedExampleWith(16, QString::fromLatin1("\xFF" "100")), "field 16",
         "\\xFF100", aboveAscii},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse(kWorkedExample));  // a known state before each case
        const auto captions = Captions();
        const auto texts = DataTexts();
        Tests::EventRecorder events;
        EXPECT_FALSE(Parse(c.reply));
        EXPECT_EQ(Captions(), captions);
        EXPECT_EQ(DataTexts(), texts);
        const QStringList errors = events.Messages(LogLevel::Error);
        // Exactly one Error line: the refusal, with no second report for the same bad byte.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(c.field + ": \"" + c.escaped + "\" holds " + c.why)) << errors[0].toStdString();
        // Even the Error text must carry only the escaped form, with no byte above 0x7F.
        EXPECT_EQ(Models::ControlText::IndexOfHighByte(errors[0]), -1) << errors[0].toStdString();
        // Every event is checked, not only the Error, since the Info and Debug lines also repeat
        // the reply.
        for (const auto& event : events.Events())
            EXPECT_EQ(Models::ControlText::IndexOfControl(event.message), -1) << event.message.toStdString();
    }
    EXPECT_TRUE(Parse(kWorkedExample));  // a good reply afterwards is stored as ever
}

// A lost line end joins two readings into one line: the first one's values with its last field
// glued to the second's first. Such a line is refused whole, with one Error line; a reading with
// more fields of its own than the parser reads is no join and is stored as ever.
TEST_F(ParserTest, LineHoldingMoreThanOneReadingIsRefusedWhole)
{
    // Fields 0 to 13 of the worked example.
    const QString fourteen = kWorkedExample.section(u',', 0, 13);
    struct Case {
        const char* name;
        QString reply;
        int secondAt;  // the field named: the second reading's function code; -1: stored
    };
    // The named field is where the second reading's function code lands. For two full readings,
    // field 16 becomes "1001.2345e-9", 17 the second secondary, and 18 its module "C". For two
    // 14-field readings it is field 15. Extra fields after the seventeenth, even codes like R, C
    // and L, are stored as they are.
    const std::vector<Case> cases = {
        {"two readings", kWorkedExample + kWorkedExample, 18},
        {"three readings", kWorkedExample + kWorkedExample + kWorkedExample, 18},
        {"two readings of fourteen fields", fourteen + fourteen, 15},
        {"a reading of fourteen fields and one of seventeen", fourteen + kWorkedExample, 15},
        {"a reading and a status line", kWorkedExample + ",STAT:IDLE", -1},
        {"a reading with three more fields of its own", kWorkedExample + ",1,2,3", -1},
        {"a reading whose extra fields hold codes", kWorkedExample + ",R,C,L,AUTO", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse(kWorkedExample));
        const auto captions = Captions();
        const auto texts = DataTexts();
        Tests::EventRecorder events;
        const std::optional<LcrData> record = Parse(c.reply);
        const QStringList errors = events.Messages(LogLevel::Error);
        // A negative secondAt marks a reply that must be stored with no Error.
        if (c.secondAt < 0) {
            EXPECT_TRUE(record);
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
            continue;
        }
        EXPECT_FALSE(record);
        EXPECT_EQ(Captions(), captions);
        EXPECT_EQ(DataTexts(), texts);
        ASSERT_EQ(errors.size(), 1);
        // The message is matched in full, including the field number worked out in the table
        // above.
        EXPECT_TRUE(errors[0].contains(QStringLiteral("field %1: a second reading's function code: the line holds "
                                                      "more than one reading")
                                           .arg(c.secondAt)))
            << errors[0].toStdString();
    }
}

// The day's log file, where the reply, its fields and the refusal are written: every byte of meter
// text shows as text, and each event is one line.
TEST_F(ParserTest, RefusedReplyReachesTheDaysLogEscaped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Logs go to a temporary directory so the file read below holds only this test's events.
    StructuredLog::Configure(dir.path());
    // The result field holds NUL, tab, DEL and ESC; the explicit length keeps the NUL.
    const QString result = QString::fromLatin1("100\0\t\x7F\x1B", 7);
    EXPECT_FALSE(Parse(WorkedExampleWith(16, result)));
    StructuredLog::Configure(Tests::WorkDirEnvironment::Dir()->path());  // lets go of the file

    QByteArray text;
    // Every file under logs is read, since the day's file name is not fixed here.
    for (const QFileInfo& file : QDir(dir.path() + "/logs").entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        text += f.readAll();
    }
    ASSERT_FALSE(text.isEmpty());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above may appear, since the file holds UTF-8 text; only C0 bytes other
        // than the line feed, and DEL, are refused.
        ASSERT_TRUE((byte >= 0x20 && byte != 0x7F) || byte == '\n') << "raw byte " << int(byte) << " at " << i;
    }
    const QByteArray escaped = "100\\0\\t\\x7F\\x1B";
    EXPECT_TRUE(text.contains("[ERR] reply not stored, field 16: \"" + escaped + "\" holds a control byte; reply: "))
        << text.toStdString();
    // The received-line event shows the reply up to field 16 as sent, followed by the escaped
    // result.
    EXPECT_TRUE(text.contains("recv:" + WorkedExampleWith(16, "").toUtf8() + escaped)) << text.toStdString();
}

// No fixture: only a new view-model is built here, and it shows the captions from the defaults.
TEST(ParserDisplay, InitDisplayShowsSavedNamesAndSetDisplaySplitsTheNominal)
{
    MainWindowViewModel vm;  // runs InitDisplay with no [display] indexes saved
    EXPECT_EQ(vm.ModuleName(), "Auto");
    EXPECT_EQ(vm.CycleName(), "100Hz");
    EXPECT_EQ(vm.StdName(), "100nF");
    EXPECT_EQ(vm.ResultName(), QStringLiteral("100Ω"));
    EXPECT_EQ(vm.RongXianName(), "-10%");
    EXPECT_EQ(Data::StdName.get(), "100");
    EXPECT_EQ(Data::StdUnitName.get(), "nF");
    EXPECT_EQ(Data::RongXianName.get(), "-10");
    // After construction, the [display] Module key reads "0".
    EXPECT_EQ(Config::GetKey("display", "Module").value_or("missing"), "0");

    // SetDisplay of "Std" splits the caption into number and unit text. "10.0F" gives "10.0" and
    // "F", and "4.7kΩ" gives "4.7" and "kΩ".
    vm.SetDisplay("Std", "10.0F");
    EXPECT_EQ(Data::StdName.get(), "10.0");
    EXPECT_EQ(Data::StdUnitName.get(), "F");
    vm.SetDisplay("Std", QStringLiteral("4.7kΩ"));
    EXPECT_EQ(Data::StdName.get(), "4.7");
    EXPECT_EQ(Data::StdUnitName.get(), QStringLiteral("kΩ"));
    // Neither name has a caption, so StdName still shows the last nominal set.
    vm.SetDisplay("Selector", "C");  // no caption of its own
    vm.SetDisplay("Unknown", "x");
    EXPECT_EQ(vm.StdName(), QStringLiteral("4.7kΩ"));
}

} // namespace
