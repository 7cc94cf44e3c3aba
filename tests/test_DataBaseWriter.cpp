#include "DataBaseTestSupport.h"

#include <QFile>

using namespace Velmora::Models;
using namespace Velmora::Models::TestSupport;

namespace {

std::vector<qint64> Sequence(qint64 from, qint64 count)
{
    std::vector<qint64> out;
    for (qint64 i = 0; i < count; ++i)
        out.push_back(from + i);
    return out;
}

void SendSequence(qint64 from, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        DataBase::Send(MakeRecord(from + i));
}

class DataBaseWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataBase& store = Store();
        store.StopWriter();
        DataBase::SetBusyTimeout(5000);
        if (!QFile::exists(store.FilePath()))
            store._init();
        DataBase::TrunCate();
        LcrData dropped;
        while (DataBase::WriteQueue().TryDequeue(dropped)) {
        }
    }
    void TearDown() override
    {
        Store().StopWriter();
        DataBase::SetBusyTimeout(5000);
        DataBase::SetRunRows(4096);
    }
};

TEST_F(DataBaseWriterTest, StoresQueuedRecordsInOrderAndLogsEach)
{
    LogRecorder log;
    WriterThread writer(Store().StartWriter());
    EXPECT_TRUE(Store().isRunning);
    SendSequence(1, 30);
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 30; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 30));

    const QStringList debug = log.Messages(LogLevel::Debug);
    const qsizetype first = debug.indexOf("dataModule == R");
    ASSERT_GE(first, 0);
    EXPECT_EQ(debug.mid(first, 5), (QStringList{"dataModule == R", "dataDetModule == Ls", "dataDetModel == PAR",
                                                "dataModel == SER", "write --------- db"}));

    Store().StopWriter();
    EXPECT_FALSE(Store().isRunning);
    ASSERT_TRUE(writer.WaitEnded());
    EXPECT_TRUE(log.Messages(LogLevel::Information).contains("database Thread stoped"));
}

// Records queued while no writer runs (before a connection, or left by the previous one) are
// stored by the next writer, ahead of newer ones.
TEST_F(DataBaseWriterTest, WriterKeepsRecordsQueuedBeforeItStarted)
{
    SendSequence(1, 5);
    const quint64 run = Store().StartWriter();
    SendSequence(6, 5);
    WriterThread writer(run);
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 10; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 10));
}

// Disconnecting stores what is queued before the writer ends.
TEST_F(DataBaseWriterTest, StoppedWriterFinishesTheQueueFirst)
{
    const quint64 run = Store().StartWriter();
    SendSequence(1, 200);
    Store().StopWriter();  // before the thread even looked at the queue
    WriterThread writer(run);
    ASSERT_TRUE(writer.WaitEnded());
    EXPECT_EQ(StoredDateLines(), Sequence(1, 200));
    EXPECT_TRUE(DataBase::WriteQueue().IsEmpty());

    // And the same while it is busy writing.
    WriterThread second(Store().StartWriter());
    SendSequence(201, 100);
    Store().StopWriter();
    ASSERT_TRUE(second.WaitEnded());
    EXPECT_EQ(StoredDateLines(), Sequence(1, 300));
}

// Another connection holds the file locked: inserts fail, are logged with the engine's message
// and retried; once the lock is released every record lands, in order.
TEST_F(DataBaseWriterTest, LockedDatabaseDelaysButLosesNothing)
{
    DataBase::SetBusyTimeout(50);
    LogRecorder log;
    auto locker = Connect();
    locker.exec("BEGIN EXCLUSIVE");

    WriterThread writer(Store().StartWriter());
    SendSequence(1, 20);
    ASSERT_TRUE(WaitUntil([&] { return log.Messages(LogLevel::Error).size() >= 2; }));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "database is locked"));
    EXPECT_FALSE(writer.Ended()) << "a failed insert does not end the writer";
    SendSequence(21, 5);
    locker.exec("COMMIT");

    ASSERT_TRUE(WaitUntil([] { return RowCount() == 25; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 25));
    Store().StopWriter();
    ASSERT_TRUE(writer.WaitEnded());
}

// A writer told to stop while the file stays locked ends promptly, keeping the records queued
// for the next writer.
TEST_F(DataBaseWriterTest, StopWhileLockedEndsPromptlyAndKeepsTheQueue)
{
    auto locker = Connect();
    locker.exec("BEGIN EXCLUSIVE");
    LogRecorder log;
    WriterThread writer(Store().StartWriter());  // default busy timeout of 5 s
    SendSequence(1, 10);
    ASSERT_TRUE(WaitUntil([] { return DataBase::WriteQueue().Count() < 10; }));  // one is being tried

    const auto stopAt = std::chrono::steady_clock::now();
    Store().StopWriter();
    ASSERT_TRUE(writer.WaitEnded());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(3));
    EXPECT_EQ(DataBase::WriteQueue().Count(), 10u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "database is locked"));
    locker.exec("COMMIT");

    WriterThread next(Store().StartWriter());
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 10; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 10));
}

// The file vanishes while connected: the insert fails with the engine's message and the record
// waits until the file is there again.
TEST_F(DataBaseWriterTest, RemovedFileKeepsRecordsUntilItIsBack)
{
    DataBase& store = Store();
    LogRecorder log;
    ASSERT_TRUE(QFile::remove(store.FilePath()));
    WriterThread writer(store.StartWriter());
    SendSequence(1, 3);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(LogLevel::Error, "unable to open database file"); }));
    EXPECT_FALSE(QFile::exists(store.FilePath())) << "the writer must not make an empty file";
    EXPECT_EQ(DataBase::WriteQueue().Count(), 3u);

    store._init();
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 3; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 3));
}

// A Query of many rows never keeps the writer out for longer than one run: a reading that
// arrives while it counts or reads is stored before its next run begins. The Query lists every
// row there was when it began, and none stored since.
TEST_F(DataBaseWriterTest, ReadingsAreStoredWhileAQueryOfManyRowsRuns)
{
    constexpr qint64 kRows = 2000, kRun = 250;
    FillRecords(kRows);
    DataBase::SetRunRows(kRun);
    WriterThread writer(Store().StartWriter());
    qint64 sent = 0;
    bool stored = true;
    const auto rows = DataBase::Query(1, 100, QMap<QString, QString>(), [&] {
        DataBase::Send(MakeRecord(kRows + ++sent));
        stored = WaitUntil([&] { return RowCount() == kRows + sent; }, 10000);
        return !stored;
    });
    EXPECT_TRUE(stored) << "reading " << sent << " waited for the Query";
    EXPECT_EQ(sent, 2 * kRows / kRun);
    ASSERT_EQ(rows.size(), size_t(kRows));
    EXPECT_EQ(rows.front().DateLine, 1);
    EXPECT_EQ(rows.back().DateLine, kRows);
}

// A new connection starts a writer before the old one noticed its stop: the old one ends and
// the new one alone stores the records.
TEST_F(DataBaseWriterTest, WriterEndsWithItsConnection)
{
    DataBase& store = Store();
    WriterThread old(store.StartWriter());
    store.StopWriter();
    const quint64 run = store.StartWriter();  // flag set again at once
    ASSERT_TRUE(old.WaitEnded()) << "an earlier writer must not carry on";

    SendSequence(1, 5);
    EXPECT_TRUE(WaitUntil([] { return RowCount() == 0 && DataBase::WriteQueue().Count() == 5; }, 200))
        << "no writer runs yet";
    WriterThread current(run);
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 5; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 5));

    // Starting yet another writer without a stop supersedes the running one as well.
    const quint64 third = store.StartWriter();
    ASSERT_TRUE(current.WaitEnded());
    WriterThread last(third);
    SendSequence(6, 2);
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 7; }));
    EXPECT_EQ(StoredDateLines(), Sequence(1, 7));
}

} // namespace
