/*
 * Exercises the DataBase store that keeps readings in the LcrData table of a single SQLite file.
 * It covers creating the file and table, the exact column layout, reading every field back through
 * Query, emptying with Delete and TrunCate, the text form of CurDateTime, nulls and foreign
 * values, errors thrown as DataBaseError, and how Query and QueryEach read in runs of rows. Each
 * fixture test starts from the shared store truncated and with no filter, and afterwards restores
 * the run size to 4096. Rows go in through InsertDirect and are checked both through the store and
 * through a separate connection from Connect.
 */
#include "DataBaseTestSupport.h"

#include "Models/ClockTimeText.h"
#include "Models/Config.h"

#include <QFile>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Velmora::Models;
using namespace Velmora::Models::TestSupport;

namespace {

class DataBaseTest : public ::testing::Test {
protected:
    // TrunCate empties the table and restarts numbering, so each test's first row has Id 1;
    // ClearFilter drops any filter a previous test set.
    void SetUp() override
    {
        Store();
        DataBase::TrunCate();
        ClearFilter();
    }
    // Tests that shrink the run size get it put back here, so every later test reads in runs of
    // 4096 rows.
    void TearDown() override { DataBase::SetRunRows(4096); }
};

TEST_F(DataBaseTest, InitCreatesFileAndTableOnceAndLogs)
{
    DataBase& store = Store();
    ASSERT_TRUE(QFile::remove(store.FilePath()));
    LogRecorder log;

    // _init returns true only when it had to create the file; the second call finds the file and
    // returns false.
    EXPECT_TRUE(store._init());
    EXPECT_FALSE(store._init());

    const QString path = QDir::toNativeSeparators(QDir(StoreDir().path()).filePath("data.db"));
    EXPECT_EQ(store.FilePath(), path);
    // Each _init first logs the path with two leading spaces, then either the three creation steps
    // or "file exists".
    EXPECT_EQ(log.Messages(LogLevel::Information),
              (QStringList{"  " + path, "init db create dbfile", "init db create over", "init db create table",
                           "  " + path, "init db file exists"}));
    EXPECT_EQ(RowCount(), 0);
}

TEST_F(DataBaseTest, InitCreatesMissingFolder)
{
    // A second store cannot be made in this process, so the folder case is checked on the file's
    // own folder: removing it and initialising again must bring both back.
    DataBase& store = Store();
    ASSERT_TRUE(QFile::remove(store.FilePath()));
    ASSERT_TRUE(QDir(StoreDir().path()).removeRecursively());
    EXPECT_TRUE(store._init());
    EXPECT_TRUE(QFile::exists(store.FilePath()));
    EXPECT_EQ(RowCount(), 0);
}

TEST_F(DataBaseTest, TableLayout)
{
    struct Expected {
        const char* name;
        const char* type;
        int pk;
    };
    // Every column is NOT NULL with no default, and only Id is the primary key; the column for
    // Range is named Range_val.
    const Expected columns[] = {
        {"Id", "integer", 1},          {"Module", "varchar(255)", 0},   {"DetModule", "varchar(255)", 0},
        {"Cycle", "varchar(255)", 0},  {"Speed", "varchar(255)", 0},    {"Compare", "varchar(255)", 0},
        {"Args", "varchar(255)", 0},   {"DianPing", "varchar(255)", 0}, {"Range_val", "varchar(255)", 0},
        {"Std", "varchar(255)", 0},    {"Selector", "varchar(255)", 0}, {"Model", "varchar(255)", 0},
        {"DetModel", "varchar(255)", 0}, {"Bias", "varchar(255)", 0},   {"Result", "varchar(255)", 0},
        {"RongXian", "varchar(255)", 0}, {"MainVal", "varchar(255)", 0}, {"SecVal", "varchar(255)", 0},
        {"MainStdValue", "real", 0},   {"SecStdValue", "real", 0},      {"StdStdValue", "real", 0},
        {"DateLine", "bigint", 0},     {"show_std", "varchar(255)", 0}, {"show_main", "varchar(255)", 0},
        {"show_sec", "varchar(255)", 0}, {"show_main_unit", "varchar(255)", 0},
        {"show_sec_unit", "varchar(255)", 0}, {"CurDateTime", "datetime", 0},
    };

    auto db = Connect();
    // Each result row describes one column: 1 is the name, 2 the declared type, 3 the not-null
    // flag, 4 the default and 5 the primary-key position.
    SQLite::Statement info(db, "PRAGMA table_info(\"LcrData\")");
    size_t i = 0;
    while (info.executeStep()) {
        ASSERT_LT(i, std::size(columns));
        EXPECT_EQ(info.getColumn(1).getString(), columns[i].name);
        // The engine reports the standard type names in capitals; the file keeps them as declared.
        EXPECT_EQ(QString::fromStdString(info.getColumn(2).getString()).toLower(), columns[i].type)
            << columns[i].name;
        EXPECT_EQ(info.getColumn(3).getInt(), 1) << columns[i].name << " NOT NULL";
        EXPECT_TRUE(info.getColumn(4).isNull()) << columns[i].name << " has no default";
        EXPECT_EQ(info.getColumn(5).getInt(), columns[i].pk) << columns[i].name;
        ++i;
    }
    EXPECT_EQ(i, std::size(columns));

    // The stored CREATE text keeps the declared spelling, so these substrings pin the quoting,
    // AUTOINCREMENT, and the closing parenthesis right after the last column.
    const std::string sql = db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'LcrData'").getString();
    EXPECT_NE(sql.find("\"Id\" integer NOT NULL PRIMARY KEY AUTOINCREMENT"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"Range_val\" varchar(255) NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"MainStdValue\" real NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"DateLine\" bigint NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"CurDateTime\" datetime NOT NULL)"), std::string::npos) << sql;
    // Nothing but the table and the engine's own counter table.
    EXPECT_EQ(db.execAndGet("SELECT group_concat(name) FROM sqlite_master").getString(), "LcrData,sqlite_sequence");
}

TEST_F(DataBaseTest, QueryReturnsEveryColumnAndDeleteEmptiesWithoutFilter)
{
    // One record carries a non-ASCII unit, the OL value and a long text, so each is checked on the
    // way back.
    LcrData original = MakeRecord(42);
    original.show_main_unit = QString::fromUtf8("Ω");
    original.MainVal = QStringLiteral("OL");
    original.MainStdValue = Config::OL;
    original.show_main = QStringLiteral("a reading text longer than sixteen bytes");
    InsertDirect({original, MakeRecord(43)});

    LogRecorder log;
    // The arguments 1 and 100 do not cap the result, as the 250-row test below shows; the
    // information log carries the row count.
    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(log.Contains(LogLevel::Information, "query 2"));
    const LcrData& r = rows[0];
    // Ids start at 1 because SetUp truncated the table.
    EXPECT_EQ(r.Id, 1);
    EXPECT_EQ(rows[1].Id, 2);
    for (const auto& [got, want] : std::vector<std::pair<QString, QString>>{
             {r.Module, original.Module},   {r.DetModule, original.DetModule}, {r.Cycle, original.Cycle},
             {r.Speed, original.Speed},     {r.Compare, original.Compare},     {r.Args, original.Args},
             {r.DianPing, original.DianPing}, {r.Range, original.Range},       {r.Std, original.Std},
             {r.Selector, original.Selector}, {r.Model, original.Model},       {r.DetModel, original.DetModel},
             {r.Bias, original.Bias},       {r.Result, original.Result},       {r.RongXian, original.RongXian},
             {r.MainVal, original.MainVal}, {r.SecVal, original.SecVal},       {r.show_std, original.show_std},
             {r.show_main, original.show_main}, {r.show_sec, original.show_sec},
             {r.show_main_unit, original.show_main_unit}, {r.show_sec_unit, original.show_sec_unit}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(r.MainStdValue, Config::OL);
    EXPECT_EQ(r.SecStdValue, original.SecStdValue);
    EXPECT_EQ(r.StdStdValue, original.StdStdValue);
    EXPECT_EQ(r.DateLine, 42);
    // Only whole seconds are compared here; fractions are covered by the CurDateTime test.
    EXPECT_EQ(r.CurDateTime.toDateTime().toString("yyyy-MM-dd HH:mm:ss"),
              original.CurDateTime.toDateTime().toString("yyyy-MM-dd HH:mm:ss"));

    // Texts are UTF-8 in the file.
    auto db = Connect();
    EXPECT_EQ(db.execAndGet("SELECT hex(show_main_unit) FROM LcrData WHERE Id = 1").getString(), "CEA9");

    // Delete reports whether it removed anything: true with rows present, false on an empty table.
    EXPECT_TRUE(DataBase::Delete());
    EXPECT_EQ(RowCount(), 0);
    EXPECT_FALSE(DataBase::Delete());
}

TEST_F(DataBaseTest, TrunCateRestartsNumbering)
{
    // After Delete the next Id is 4, and after TrunCate it is 1 again, so TrunCate also resets the
    // AUTOINCREMENT counter that Delete leaves alone.
    InsertDirect({MakeRecord(1), MakeRecord(2), MakeRecord(3)});
    ASSERT_TRUE(DataBase::Delete());
    InsertDirect({MakeRecord(4)});
    EXPECT_EQ(DataBase::Query(1, 100).at(0).Id, 4) << "deleted numbers are not reused";

    DataBase::TrunCate();
    EXPECT_EQ(RowCount(), 0);
    InsertDirect({MakeRecord(5)});
    EXPECT_EQ(DataBase::Query(1, 100).at(0).Id, 1);
}

TEST_F(DataBaseTest, CurDateTimeStoredAsClockTimeAndReadBackAsLocal)
{
    struct Case {
        QDateTime time;
        const char* stored;
    };
    // The stored text is the clock time, with the fraction of a second stripped of trailing zeros.
    // 250 ms becomes .25, 7 ms becomes .007, 100 ms becomes .1, and whole seconds get no fraction
    // at all.
    const Case cases[] = {
        {QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 250), Qt::LocalTime), "2025-01-02 03:04:05.25"},
        {QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::LocalTime), "2025-01-02 03:04:05"},
        {QDateTime(QDate(2024, 7, 31), QTime(23, 59, 59, 7), Qt::LocalTime), "2024-07-31 23:59:59.007"},
        {QDateTime(QDate(2024, 2, 29), QTime(12, 0, 0, 100), Qt::LocalTime), "2024-02-29 12:00:00.1"},
        // Another offset than the machine's: the clock time is what is kept.
        {QDateTime(QDate(2025, 6, 1), QTime(8, 30, 0, 500), Qt::OffsetFromUTC, -5 * 3600), "2025-06-01 08:30:00.5"},
    };
    std::vector<LcrData> records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        records.push_back(MakeRecord(qint64(i)));
        records.back().CurDateTime = ZonedTime::FromDateTime(cases[i].time);
    }
    InsertDirect(records);

    auto db = Connect();
    SQLite::Statement stored(db, "SELECT CurDateTime, typeof(CurDateTime) FROM LcrData ORDER BY Id");
    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(stored.executeStep());
        EXPECT_EQ(stored.getColumn(0).getString(), cases[i].stored);
        EXPECT_EQ(stored.getColumn(1).getString(), "text");
        const QDateTime back = rows[i].CurDateTime.toDateTime();
        EXPECT_EQ(back.toString("yyyy-MM-dd HH:mm:ss.zzz"), cases[i].time.toString("yyyy-MM-dd HH:mm:ss.zzz"));
        const QDateTime asLocal(cases[i].time.date(), cases[i].time.time(), Qt::LocalTime);
        // On reading, the offset is the machine's local offset for that clock time, so the -5 hour
        // case comes back with the local offset, not -18000 seconds.
        EXPECT_EQ(rows[i].CurDateTime.offsetSeconds, asLocal.offsetFromUtc());
        // Only local times round-trip exactly, because any other offset is replaced on reading.
        if (cases[i].time.timeSpec() == Qt::LocalTime) {
            EXPECT_EQ(rows[i].CurDateTime, ZonedTime::FromDateTime(cases[i].time)) << "exact round trip";
        }
    }
}

TEST(ClockTimeText, FormatAndParse)
{
    // A default ZonedTime formats as the year-1 zero time, and parsing that text gives kZeroMsecs
    // back.
    EXPECT_EQ(ClockTimeText::Format(ZonedTime{}), "0001-01-01 00:00:00");
    EXPECT_EQ(ClockTimeText::ParseClockMsecs("0001-01-01 00:00:00"), ZonedTime::kZeroMsecs);
    // Digits past milliseconds are cut, not rounded, so .2345678 gives 1234 ms. A T separator is
    // accepted, and times before 1970 come out negative.
    EXPECT_EQ(ClockTimeText::ParseClockMsecs("1970-01-01 00:00:01.2345678"), 1234);
    EXPECT_EQ(ClockTimeText::ParseClockMsecs("1970-01-01T00:00:00.5"), 500);
    EXPECT_EQ(ClockTimeText::ParseClockMsecs("1969-12-31 23:59:59"), -1000);
    // Rejected in turn: no time, month 13, February 29 in a non-leap year, hour 24, a dangling
    // dot, a zone suffix, and slashes in the date.
    for (const char* bad : {"", "2025-01-02", "2025-13-01 00:00:00", "2025-02-29 00:00:00", "2025-01-02 24:00:00",
                            "2025-01-02 03:04:05.", "2025-01-02 03:04:05Z", "2025/01/02 03:04:05"})
        EXPECT_FALSE(ClockTimeText::ParseClockMsecs(bad).has_value()) << bad;
}

TEST_F(DataBaseTest, NullTextsAreStoredAsEmptyTexts)
{
    LcrData blank;  // every text null, as a new record
    LcrData empty = MakeRecord(1);
    empty.Module = QStringLiteral("");
    empty.MainVal = QStringLiteral("");
    InsertDirect({blank, empty});

    auto db = Connect();
    // Both rows match '', so a null text is written as an empty text, not as NULL.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM LcrData WHERE Module = '' AND MainVal = ''").getInt(), 2);
    // A default record's CurDateTime is written as the zero date-time text.
    EXPECT_EQ(db.execAndGet("SELECT typeof(show_sec_unit) || '|' || CurDateTime FROM LcrData WHERE Id = 1")
                  .getString(),
              "text|0001-01-01 00:00:00");

    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_FALSE(QString(r.Module).isNull());
        EXPECT_TRUE(QString(r.Module).isEmpty());
        EXPECT_FALSE(r.MainVal.isNull());
        EXPECT_TRUE(QString(r.MainVal).isEmpty());
    }
    EXPECT_EQ(rows[0].CurDateTime.toDateTime().toString("yyyy-MM-dd HH:mm:ss"), "0001-01-01 00:00:00");
}

// A file made by another program may hold NULLs and values of other storage classes in the
// columns: NULL reads as the null text (or 0, or the zero date-time), any other value as its text.
TEST_F(DataBaseTest, ForeignValuesReadAsTheirTextsAndNullsAsNull)
{
    // The destructor drops whatever table the test left and calls _init to rebuild the standard
    // one, so later tests get the normal layout even if an assertion ends this test early.
    struct RestoreTable {
        ~RestoreTable()
        {
            Connect().exec("DROP TABLE IF EXISTS LcrData");
            Store()._init();
        }
    } restore;
    Connect().exec("DROP TABLE LcrData");
    WriteForeignTable(Store().FilePath(), {});  // every column, none NOT NULL
    auto db = Connect();
    db.exec("DELETE FROM LcrData");
    // Row 1 has NULL in every column except Id.
    db.exec("INSERT INTO LcrData(Id) VALUES(1)");
    // Row 2 puts integers, reals, blobs and texts into text columns, and texts into the numeric
    // and date columns.
    db.exec("INSERT INTO LcrData(Id, Module, Cycle, MainVal, SecVal, show_main, show_sec, show_main_unit, "
            "MainStdValue, DateLine, CurDateTime) VALUES(2, 5, 1.5, 2.25, x'', x'414243', '', x'CEA9', '12.5', "
            "'77', '2025-01-02 03:04:05')");

    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), 2u);
    const LcrData& nulls = rows[0];
    // Both text types must report null, not empty, for a NULL column.
    for (const Code* code : {&nulls.Module, &nulls.DetModule, &nulls.Cycle, &nulls.Speed, &nulls.Compare,
                             &nulls.Args, &nulls.DianPing, &nulls.Range, &nulls.Std, &nulls.Selector, &nulls.Model,
                             &nulls.DetModel, &nulls.Bias, &nulls.Result, &nulls.RongXian, &nulls.show_std,
                             &nulls.show_main_unit, &nulls.show_sec_unit})
        EXPECT_TRUE(code->isNull());
    for (const ShortText* text : {&nulls.MainVal, &nulls.SecVal, &nulls.show_main, &nulls.show_sec})
        EXPECT_TRUE(text->isNull());
    EXPECT_EQ(nulls.MainStdValue, 0.0);
    EXPECT_EQ(nulls.DateLine, 0);
    EXPECT_EQ(nulls.CurDateTime, ZonedTime{});

    const LcrData& other = rows[1];
    EXPECT_EQ(QString(other.Module), "5");
    EXPECT_EQ(QString(other.Cycle), "1.5");
    EXPECT_EQ(QString(other.MainVal), "2.25");
    EXPECT_FALSE(other.SecVal.isNull()) << "an empty blob is an empty text";
    EXPECT_EQ(QString(other.SecVal), "");
    EXPECT_EQ(QString(other.show_main), "ABC");
    EXPECT_FALSE(other.show_sec.isNull());
    EXPECT_EQ(QString(other.show_sec), "");
    EXPECT_EQ(QString(other.show_main_unit), QString::fromUtf8("Ω"));
    // Speed was not set in row 2, so it stays NULL and reads as null.
    EXPECT_TRUE(other.Speed.isNull());
    EXPECT_EQ(other.MainStdValue, 12.5);
    EXPECT_EQ(other.DateLine, 77);
    EXPECT_EQ(other.CurDateTime.toDateTime().toString("yyyy-MM-dd HH:mm:ss"), "2025-01-02 03:04:05");
}

TEST_F(DataBaseTest, EngineErrorsReachTheCaller)
{
    {
        // The inner scope closes this connection before the store operations run.
        auto db = Connect();
        db.exec("DROP TABLE LcrData");
    }
    // Each of the three operations must throw DataBaseError carrying the engine's message about
    // the missing table.
    for (const auto& operation : std::vector<std::function<void()>>{
             [] { DataBase::Query(1, 100); }, [] { DataBase::Delete(); }, [] { DataBase::TrunCate(); }}) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const DataBaseError& e) {
            EXPECT_NE(std::string(e.what()).find("no such table: LcrData"), std::string::npos) << e.what();
        }
    }
    // A file that is no database at all.
    ASSERT_TRUE(QFile::remove(Store().FilePath()));
    {
        QFile junk(Store().FilePath());
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' make a file that is not a SQLite database.
        junk.write(QByteArray(4096, 'x'));
    }
    EXPECT_THROW(Store()._init(), DataBaseError) << "an existing file is never replaced";
    EXPECT_THROW(DataBase::Query(1, 100), DataBaseError);
    // Removing the junk and initialising again leaves a working table for later tests.
    ASSERT_TRUE(QFile::remove(Store().FilePath()));
    Store()._init();
}

TEST_F(DataBaseTest, QueryUsesNoPagingAndRowCodesShareInternedTexts)
{
    std::vector<LcrData> records;
    for (int i = 0; i < 250; ++i)
        records.push_back(MakeRecord(i, i % 2 ? QStringLiteral("C") : QStringLiteral("R")));
    InsertDirect(records);
    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), 250u);
    EXPECT_EQ(rows[0].Module, Code("R"));
    EXPECT_EQ(rows[1].Module, Code("C"));
    EXPECT_EQ(rows[2].Module, rows[0].Module);
    EXPECT_EQ(rows[249].DateLine, 249);
}

// Codes that come back in any order and from more texts than a column's recent ones.
TEST_F(DataBaseTest, RowCodesMatchTheirTextsInAnyOrder)
{
    std::vector<LcrData> records;
    for (int i = 0; i < 120; ++i) {
        // Because 7 and 23 share no factor, i * 7 % 23 visits all 23 codes out of order: i = 0, 1,
        // 2, 3, 4 give M0, M7, M14, M21, M5. Cycle holds a distinct number on every third row and
        // 1000 on the others.
        records.push_back(MakeRecord(i, QStringLiteral("M%1").arg(i * 7 % 23)));
        records.back().Cycle = QString::number(i % 3 == 0 ? i : 1000);
    }
    InsertDirect(records);
    const auto rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Module, records[i].Module) << i;
        EXPECT_EQ(rows[i].Cycle, records[i].Cycle) << i;
        EXPECT_EQ(rows[i].DetModule, records[i].DetModule) << i;
    }
}

// A Query reads in runs of table rows, matching or not: it counts the matching rows run by run,
// then reads the runs that hold them. It asks before each run whether to go on; told to stop, it
// lists nothing.
TEST_F(DataBaseTest, QueryReadsInRunsOfTableRowsAndStopsBetweenThem)
{
    FillRecords(1000);
    {
        auto db = Connect();
        db.exec("UPDATE LcrData SET Module = 'C' WHERE DateLine IN (50, 450, 950)");
        // Numbers far apart, past 2^31: a run is so many rows, whatever their numbers.
        db.exec("UPDATE LcrData SET Id = Id + 3000000000 WHERE Id > 500");
    }
    // With runs of 100 rows, the 1000 rows form ten runs.
    DataBase::SetRunRows(100);
    std::vector<qint64> all;
    for (qint64 n = 1; n <= 1000; ++n)
        all.push_back(n);
    const QMap<QString, QString> none;
    const QMap<QString, QString> sparse{{QStringLiteral("Module"), QStringLiteral("C")}};
    struct Case {
        const char* what;
        QMap<QString, QString> filter;
        int stopAt;  // the question answered with stop; 0: none
        int asked;
        std::vector<qint64> rows;
    };
    // Every row: ten count questions plus ten read questions make 20. Three matches in three runs:
    // 10 + 3 = 13. Stopping at the 1st question comes before the count, at the 4th during it, at
    // the 11th before the read, and at the 15th during the read.
    const Case cases[] = {
        {"every row: ten runs counted, ten read", none, 0, 20, all},
        {"three matches far apart: ten runs counted, three read", sparse, 0, 13, {50, 450, 950}},
        {"stopped before the count", none, 1, 1, {}},
        {"stopped while counting", none, 4, 4, {}},
        {"stopped before the read", none, 11, 11, {}},
        {"stopped while reading", none, 15, 15, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        // The callback counts each question and returns true, meaning stop, only on the stopAt-th
        // one.
        const auto rows = DataBase::Query(1, 100, c.filter, [&] { return ++asked == c.stopAt; });
        EXPECT_EQ(asked, c.asked);
        std::vector<qint64> dateLines;
        for (const LcrData& r : rows)
            dateLines.push_back(r.DateLine);
        EXPECT_EQ(dateLines, c.rows);
    }
}

} // namespace

// A streamed query reads in short runs: a reading stored while it runs waits for the end of a run,
// not for the whole read, and stays out of it; the count is what was there when the read began.
TEST_F(DataBaseTest, StreamedQueryLetsStoringGoOnAndKeepsToTheRowsItCounted)
{
    // With runs of 4096 rows, 12000 rows take three runs.
    constexpr qint64 kRows = 12000;  // three runs
    FillRecords(kRows);
    qint64 counted = 0;
    std::vector<qint64> seen;
    std::atomic<qint64> rowsSeen{0}, seenWhenStored{-1};
    std::thread writer;
    // The first argument selects DateLine as column 0. The count callback gets the total before
    // any row and returns true to go on, and the row callback gets each row's statement.
    DataBase::QueryEach(
        "\"DateLine\"",
        [&](qint64 n) {
            counted = n;
            return true;
        },
        [&](sqlite3_stmt* row) {
            seen.push_back(sqlite3_column_int64(row, 0));
            // After the 100th row, a writer thread stores one more record while the read is still
            // in its first run.
            if (++rowsSeen == 100) {
                writer = std::thread([&] {
                    // How long it waits is what the test measures, in rows read meanwhile: on a
                    // loaded machine one run of the slow sheet may take longer than the usual
                    // lock wait, so the wait itself must not fail.
                    InsertDirect({MakeRecord(kRows + 1)}, 120000);
                    // Records how many rows had been read by the time the insert returned.
                    seenWhenStored = rowsSeen.load();
                });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // a slow sheet
        },
        DataBase::QueryCmd());
    writer.join();
    EXPECT_EQ(counted, kRows);
    EXPECT_GE(seenWhenStored.load(), 100);
    // The insert must return after the 100th row but more than 1000 rows before the end, which
    // shows it waited only for a run, not the whole read.
    EXPECT_LT(seenWhenStored.load(), kRows - 1000) << "storing waited for the whole read";
    std::vector<qint64> expected;
    for (qint64 n = 1; n <= kRows; ++n)
        expected.push_back(n);
    // The record stored mid-read, DateLine 12001, is not among the rows seen, and the count stays
    // 12000.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(RowCount(), kRows + 1);
}
