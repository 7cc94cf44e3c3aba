#include "DataBaseTestSupport.h"

#include "Models/Config.h"
#include "Models/ShowVO.h"

#include <algorithm>

using namespace Velmora::Models;
using namespace Velmora::Models::TestSupport;

namespace {

constexpr qint64 T = 1735689600;  // 2025-01-01 00:00:00 UTC

// The parameter tables too: the nominal list's codes are read from them.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

class DataBaseFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Store();
        DataBase::TrunCate();
        ClearFilter();
    }
    void TearDown() override { ClearFilter(); }

    // DateLines of the rows that Query returns, sorted.
    static std::vector<qint64> Matching()
    {
        std::vector<qint64> out;
        for (const auto& r : DataBase::Query(1, 100))
            out.push_back(r.DateLine);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DataBaseFilterTest, ListKeysMatchTheirColumnExactly)
{
    std::vector<LcrData> rows;
    rows.push_back(MakeRecord(1, "R"));
    rows.push_back(MakeRecord(2, "C"));
    rows.push_back(MakeRecord(3, "C"));
    rows[2].Range = QStringLiteral("10");
    rows[2].Cycle = QStringLiteral("100K");
    rows.push_back(MakeRecord(4, "c"));
    InsertDirect(rows);

    struct Case {
        std::vector<std::pair<QString, QString>> filter;
        std::vector<qint64> expected;
    };
    const Case cases[] = {
        {{}, {1, 2, 3, 4}},
        {{{"Module", "C"}}, {2, 3}},
        {{{"Module", "c"}}, {4}},  // case-sensitive
        {{{"Range", "10"}}, {3}},  // Range lives in Range_val
        {{{"Module", "C"}, {"Cycle", "1000"}}, {2}},
        {{{"Module", "C"}, {"Module", ""}}, {1, 2, 3, 4}},  // "" removes the condition
        {{{"Module", "C"}, {"Range", "10"}, {"Range", ""}}, {2, 3}},
        {{{"Bias", "0"}, {"Speed", "FAST"}, {"Result", "PASS"}, {"Compare", "1"}, {"Std", "100.00e-9"},
          {"DianPing", "1.0"}, {"Args", "X"}, {"Model", "SER"}},
         {1, 2, 3, 4}},
        {{{"Model", "PAR"}}, {}},  // the value of DetModel, not of Model
        {{{"Compare", "0"}}, {}},  // the value of Bias, not of Compare
        {{{"Selector", "nothing"}, {"NoSuchKey", "x"}}, {1, 2, 3, 4}},  // other keys are ignored
    };
    for (const auto& c : cases) {
        ClearFilter();
        QStringList shown;
        for (const auto& [key, value] : c.filter) {
            DataBase::SetQuery(key, value);
            shown << key + "=" + value;
        }
        EXPECT_EQ(Matching(), c.expected) << shown.join(", ").toStdString();
    }
}

// Each list key filters on its own column: two rows differ in that column alone, and each of
// its two values finds its own row.
TEST_F(DataBaseFilterTest, EachListKeyReadsItsOwnColumn)
{
    const struct {
        const char* key;
        Code LcrData::*field;
    } keys[] = {
        {"Module", &LcrData::Module},   {"Args", &LcrData::Args},       {"Model", &LcrData::Model},
        {"Cycle", &LcrData::Cycle},     {"Bias", &LcrData::Bias},       {"Speed", &LcrData::Speed},
        {"Range", &LcrData::Range},     {"Result", &LcrData::Result},   {"Compare", &LcrData::Compare},
        {"Std", &LcrData::Std},         {"DianPing", &LcrData::DianPing},
    };
    for (const auto& k : keys) {
        DataBase::TrunCate();
        ClearFilter();
        LcrData a = MakeRecord(1);
        LcrData b = MakeRecord(2);
        b.*k.field = QStringLiteral("other");
        InsertDirect({a, b});
        DataBase::SetQuery(k.key, QString(a.*k.field));
        EXPECT_EQ(Matching(), (std::vector<qint64>{1})) << k.key;
        DataBase::SetQuery(k.key, QStringLiteral("other"));
        EXPECT_EQ(Matching(), (std::vector<qint64>{2})) << k.key;
    }
}

TEST_F(DataBaseFilterTest, TimeBoundsIncludeStartExcludeEnd)
{
    InsertDirect({MakeRecord(T - 1), MakeRecord(T), MakeRecord(T + 59), MakeRecord(T + 60)});
    const QString t = QString::number(T);
    const QString t60 = QString::number(T + 60);

    struct Case {
        QString start, end;
        std::vector<qint64> expected;
    };
    const Case cases[] = {
        {t, t60, {T, T + 59}},
        {" +" + t + "\t", "", {T, T + 59, T + 60}},  // white space and sign allowed
        {"", t60, {T - 1, T, T + 59}},
        // Every number is a time, the epoch and before it too: an end there leaves no row.
        {"", "0", {}},
        {"-5", "-1800", {}},
        {"-1800", t60, {T - 1, T, T + 59}},
        {"abc", "1.5", {T - 1, T, T + 59, T + 60}},
        {"2147483648", "", {}},                           // beyond 32 bits: still a time
        {"", "2208988800", {T - 1, T, T + 59, T + 60}},   // before 2040-01-01
        {"9223372036854775808", "", {T - 1, T, T + 59, T + 60}},  // beyond 64 bits: no number
        {"1,000", "", {T - 1, T, T + 59, T + 60}},
    };
    for (const auto& c : cases) {
        DataBase::SetQuery("StartTime", c.start);
        DataBase::SetQuery("EndTime", c.end);
        EXPECT_EQ(Matching(), c.expected) << c.start.toStdString() << " .. " << c.end.toStdString();
    }

    LogRecorder log;
    DataBase::SetQuery("StartTime", "-5");
    DataBase::SetQuery("EndTime", "abc");
    DataBase::runQuery();
    const QStringList info = log.Messages(LogLevel::Information);
    EXPECT_TRUE(info.contains("key==StartTime,value=-5"));
    EXPECT_TRUE(info.contains("stime=-5")) << "logged whenever it reads as a number";
    EXPECT_TRUE(info.contains("key==EndTime,value=abc"));
    EXPECT_FALSE(log.Contains(LogLevel::Information, "endtime="));
}

TEST_F(DataBaseFilterTest, ValueBounds)
{
    auto row = [](qint64 n, double main, double sec) {
        LcrData r = MakeRecord(n);
        r.MainStdValue = main;
        r.SecStdValue = sec;
        return r;
    };
    InsertDirect({row(1, 9999.0, -1.0), row(2, 10000.0, 0.0), row(3, 10001.0, 0.5), row(4, Config::OL, Config::OL),
                  row(5, 100.0 / 1000 / 1000 / 1000, 1e-7)});

    struct Case {
        const char* key;
        const char* value;
        std::vector<qint64> expected;
    };
    const Case cases[] = {
        {"minMainVal", "10kΩ", {2, 3, 4}},
        {"maxMainVal", "10kΩ", {1, 5}},
        {"maxMainVal", "10kR", {1, 5}},
        {"maxMainVal", "OL", {1, 2, 3, 5}},
        {"minMainVal", "ol", {4}},
        {"minSecVal", "0R", {2, 3, 4, 5}},
        {"maxSecVal", "0.5Ω", {1, 2, 5}},
        {"minSecVal", "oL", {4}},
        // A bound is scaled in the steps of a reading: 100nF is the stored 100 nF to the bit.
        {"minMainVal", "100nF", {1, 2, 3, 4, 5}},
        {"maxMainVal", "100nF", {}},
        // Bounds that do not read set no condition.
        {"minMainVal", "10 F", {1, 2, 3, 4, 5}},
        {"maxMainVal", "10kF", {1, 2, 3, 4, 5}},
        {"minSecVal", "0L", {1, 2, 3, 4, 5}},
        {"maxSecVal", "", {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        ClearFilter();
        DataBase::SetQuery(c.key, QString::fromUtf8(c.value));
        EXPECT_EQ(Matching(), c.expected) << c.key << "=" << c.value;
    }

    ClearFilter();
    DataBase::SetQuery("minMainVal", "9.9999kR");
    DataBase::SetQuery("maxMainVal", "10.001kR");
    DataBase::SetQuery("maxSecVal", "0.1R");
    EXPECT_EQ(Matching(), (std::vector<qint64>{2}));
}

// Readings of common part values, stored as the reply parser stores them, against bounds typed
// with the same text: the lower bound keeps the reading, the upper bound drops it, and a Delete
// with that upper bound leaves it in place.
TEST_F(DataBaseFilterTest, BoundOfTheSameTextAsTheReading)
{
    const struct {
        const char* mantissa;
        const char* exponent;
        const char* bound;
    } parts[] = {
        {"1.80000", "-6", "1.8uF"}, {"6.80000", "-6", "6.8uF"}, {"15.0000", "-6", "15uF"},
        {"1.00000", "-9", "1nF"},   {"18.0000", "-9", "18nF"},  {"390.000", "-9", "390nF"},
        {"1.00000", "-12", "1pF"},  {"4.70000", "-12", "4.7pF"}, {"22.0000", "-12", "22pF"},
        {"10.0000", "3", "10kR"},
    };
    for (const auto& p : parts) {
        DataBase::TrunCate();
        ClearFilter();
        LcrData reading = MakeRecord(1);
        reading.SaveMainValue(p.mantissa, p.exponent);
        reading.SaveSecValue(p.mantissa, p.exponent);
        InsertDirect({reading});
        const QString bound = QString::fromUtf8(p.bound);
        for (const auto& [key, kept] : std::vector<std::pair<QString, bool>>{
                 {"minMainVal", true}, {"maxMainVal", false}, {"minSecVal", true}, {"maxSecVal", false}}) {
            ClearFilter();
            DataBase::SetQuery(key, bound);
            EXPECT_EQ(Matching().size(), kept ? 1u : 0u) << key.toStdString() << " " << p.bound;
        }
        ClearFilter();
        DataBase::SetQuery("maxMainVal", bound);
        EXPECT_FALSE(DataBase::Delete()) << p.bound;
        EXPECT_EQ(RowCount(), 1) << p.bound;
    }
}

// The nominal list's code "100" ("100nF") finds the nominals that the meter reports as 100 nF,
// whatever their text, stored as the reply parser stores them; a Delete removes the same rows.
TEST_F(DataBaseFilterTest, NominalChoiceComparesTheNumber)
{
    const struct {
        const char* text;
        bool is100nF;
    } nominals[] = {
        {"100.00e-9", true}, {"100e-9", true},      {"100.000e-9", true}, {"+100.00e-9", true},
        {"100.00e-12", false}, {"100.00e-6", false}, {"10.00e-9", false},  {"100.01e-9", false},
        {"0L", false},
    };
    std::vector<LcrData> rows;
    std::vector<qint64> expected;
    for (const auto& n : nominals) {
        LcrData r = MakeRecord(qint64(rows.size()) + 1);
        r.SaveStdValue(ShowVO(QString::fromLatin1(n.text), QStringLiteral("C")));
        rows.push_back(r);
        if (n.is100nF)
            expected.push_back(r.DateLine);
    }
    InsertDirect(rows);

    DataBase::SetQuery("Std", "100");
    const DataBase::Filter filter = DataBase::runQuery();
    EXPECT_EQ(filter.Where, "WHERE \"StdStdValue\" = ?");
    EXPECT_EQ(Matching(), expected);

    // A value that is no code of the list is still the stored text.
    DataBase::SetQuery("Std", "100.00e-12");
    EXPECT_EQ(Matching(), (std::vector<qint64>{5}));

    DataBase::SetQuery("Std", "100");
    EXPECT_TRUE(DataBase::Delete());
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{5, 6, 7, 8, 9}));
}

TEST_F(DataBaseFilterTest, ValuesNeverBecomeSqlText)
{
    const QString injected = "x' OR '1'='1";
    InsertDirect({MakeRecord(1, "R"), MakeRecord(2, injected), MakeRecord(3, "x\" OR \"1\"=\"1")});

    DataBase::SetQuery("Module", injected);
    const DataBase::Filter filter = DataBase::runQuery();
    EXPECT_EQ(filter.Where, "WHERE \"Module\" = ?");
    ASSERT_EQ(filter.Bindings.size(), 1);
    EXPECT_EQ(filter.Bindings[0].toString(), injected);
    EXPECT_EQ(Matching(), (std::vector<qint64>{2}));

    DataBase::SetQuery("Module", "'; DROP TABLE LcrData; --");
    EXPECT_EQ(Matching(), (std::vector<qint64>{}));
    EXPECT_FALSE(DataBase::Delete());
    EXPECT_EQ(RowCount(), 3);

    // An unknown key never names a column either.
    ClearFilter();
    DataBase::SetQuery("Module\" = \"R\" OR 1=1 --", "x");
    EXPECT_EQ(DataBase::runQuery().Where, "");
}

TEST_F(DataBaseFilterTest, DeleteRemovesOnlyMatchingRows)
{
    InsertDirect({MakeRecord(T, "R"), MakeRecord(T + 1, "C"), MakeRecord(T + 100, "C")});
    DataBase::SetQuery("Module", "C");
    DataBase::SetQuery("EndTime", QString::number(T + 100));
    EXPECT_TRUE(DataBase::Delete());
    EXPECT_FALSE(DataBase::Delete());
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{T, T + 100}));
}

TEST_F(DataBaseFilterTest, FilterMapPersistsAndLogsEveryEntry)
{
    DataBase::SetQuery("Module", "R");
    DataBase::SetQuery("Module", "C");  // replaces
    EXPECT_EQ(DataBase::QueryCmd().value("Module"), "C");

    LogRecorder log;
    const DataBase::Filter f = DataBase::runQuery();
    EXPECT_TRUE(log.Messages(LogLevel::Information).contains("key==Module,value=C"));
    EXPECT_EQ(f.Where, "WHERE \"Module\" = ?");
}

TEST_F(DataBaseFilterTest, MapChangesWhileQueriesRun)
{
    InsertDirect({MakeRecord(1, "R"), MakeRecord(2, "C")});
    DataBase::SetQuery("Module", "C");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            DataBase::SetQuery("Module", i % 2 ? "R" : "C");
            DataBase::SetQuery("Key" + QString::number(i % 50), "v");
        }
    });
    for (int i = 0; i < 200; ++i) {
        const auto rows = DataBase::Query(1, 100);
        ASSERT_EQ(rows.size(), 1u);  // one consistent map: exactly one module at a time
    }
    done = true;
    writer.join();
}

} // namespace
