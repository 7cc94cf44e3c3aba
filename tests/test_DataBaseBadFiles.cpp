// The record store on files it did not make or cannot use: an empty file, a file that is no
// database, a table of another layout, a read-only folder, a full disk, a database held by another
// program at exit. Nothing of the operator's is changed, and every failure is shown.
#include "DataBaseTestSupport.h"
#include "MountNamespace.h"

#include <QFile>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace Velmora::Models;
using namespace Velmora::Models::TestSupport;
using Velmora::Tests::MountNamespace;

namespace {

// The store without the test support's making of a missing file.
DataBase& store() { return DataBase::Instance(StoreDir().path()); }

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void removeStoreFiles()
{
    const QString file = store().FilePath();
    QFile::remove(file);
    QFile::remove(file + QStringLiteral("-journal"));
}

void writeStoreFile(const QByteArray& bytes)
{
    removeStoreFiles();
    QFile f(store().FilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void writeForeignTable(const QStringList& dropped)
{
    removeStoreFiles();
    WriteForeignTable(store().FilePath(), dropped);
}

int foreignRowCount() { return ForeignRowCount(store().FilePath()); }

class DataBaseBadFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Store();  // the file and its table, made when missing
        store().StopWriter();
        ClearFilter();
        LcrData dropped;
        while (DataBase::WriteQueue().TryDequeue(dropped)) {
        }
        TakeLogBox();
    }
    void TearDown() override
    {
        store().StopWriter();
        ClearFilter();
        if (MountNamespace::Inside())
            ::umount2(QFile::encodeName(StoreDir().path()).constData(), MNT_DETACH);
        removeStoreFiles();
        store()._init();
    }
};

// An empty file (one `touch`) and a database without the table both get the table, so storing
// works; whatever else the database holds stays.
TEST_F(DataBaseBadFilesTest, EmptyFileOrFileWithoutTheTableGetsTheTable)
{
    writeStoreFile(QByteArray());
    EXPECT_FALSE(store()._init()) << "the file existed";
    EXPECT_EQ(RowCount(), 0);

    removeStoreFiles();
    {
        SQLite::Database db(store().FilePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('kept')");
    }
    store()._init();
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(Connect().execAndGet("SELECT t FROM notes").getString(), "kept");

    WriterThread writer(store().StartWriter());
    DataBase::Send(MakeRecord(1));
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 1; }));
}

// A file that is no database: refused with the engine's message, never overwritten. The writer
// says so in the log box once, keeps the readings, and says how many it stored once the file is
// usable again.
TEST_F(DataBaseBadFilesTest, FileThatIsNoDatabaseIsReportedAndKept)
{
    const QByteArray junk(4096, 'x');
    writeStoreFile(junk);
    try {
        store()._init();
        ADD_FAILURE() << "no error";
    } catch (const DataBaseError& e) {
        EXPECT_NE(std::string(e.what()).find(store().FilePath().toStdString()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
    }

    LogRecorder log;
    QStringList box;
    WriterThread writer(store().StartWriter());
    DataBase::Send(MakeRecord(1));
    DataBase::Send(MakeRecord(2));
    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("Readings are not stored: ")));
    ASSERT_TRUE(WaitUntil([&] { return log.Count(LogLevel::Error, QStringLiteral("write db error: ")) >= 3; }));
    box << TakeLogBox();
    EXPECT_EQ(box.filter(QStringLiteral("Readings are not stored")).size(), 1) << box.join('|').toStdString();
    EXPECT_TRUE(box.join('|').contains(QStringLiteral("file is not a database")));
    EXPECT_EQ(readBytes(store().FilePath()), junk);

    DataBase::Send(MakeRecord(3));
    removeStoreFiles();
    store()._init();
    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("Storing readings works again: 3 waiting readings stored")))
        << box.join('|').toStdString();
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{1, 2, 3}));
}

// LcrData of another layout: the operator is told which columns are missing in which file, and
// no query, delete, emptying or insert touches the table, whatever the filter.
TEST_F(DataBaseBadFilesTest, TableOfAnotherLayoutIsNeverChanged)
{
    const QStringList missingSets[] = {
        {QStringLiteral("MainStdValue")},
        {QStringLiteral("show_main")},
        {QStringLiteral("Module"), QStringLiteral("CurDateTime")},
    };
    for (const QStringList& missing : missingSets) {
        SCOPED_TRACE(missing.join(',').toStdString());
        writeForeignTable(missing);
        const QByteArray before = readBytes(store().FilePath());
        const QString named = QStringLiteral("lacks the columns ") + missing.join(QStringLiteral(", "));

        auto expectLayoutError = [&](const std::function<void()>& operation, const char* what) {
            try {
                operation();
                ADD_FAILURE() << what << ": no error";
            } catch (const DataBaseLayoutError& e) {
                const QString message = QString::fromUtf8(e.what());
                EXPECT_TRUE(message.contains(store().FilePath())) << what << ": " << e.what();
                EXPECT_TRUE(message.contains(named)) << what << ": " << e.what();
            }
        };
        expectLayoutError([] { store()._init(); }, "init");
        DataBase::SetQuery(QStringLiteral("maxMainVal"), QStringLiteral("1kR"));
        DataBase::SetQuery(QStringLiteral("Module"), QStringLiteral("5000"));
        expectLayoutError([] { DataBase::Query(1, 100); }, "query");
        expectLayoutError([] { DataBase::Delete(); }, "delete");
        ClearFilter();
        expectLayoutError([] { DataBase::Delete(); }, "delete without a filter");
        expectLayoutError([] { DataBase::TrunCate(); }, "empty");

        QStringList box;
        WriterThread writer(store().StartWriter());
        DataBase::Send(MakeRecord(1));
        ASSERT_TRUE(LogBoxShows(box, named));
        store().StopWriter();
        ASSERT_TRUE(writer.WaitEnded());

        EXPECT_EQ(foreignRowCount(), 10);
        EXPECT_EQ(readBytes(store().FilePath()), before) << "the file is left byte for byte";
        LcrData dropped;
        while (DataBase::WriteQueue().TryDequeue(dropped)) {
        }
    }
}

// A folder the program may not write: the file cannot be made; the failure names the file and
// reaches the log box. Made read-only with a read-only bind mount, which root cannot write
// either (plain permissions do not stop root).
TEST_F(DataBaseBadFilesTest, ReadOnlyFolderIsReported)
{
    VELMORA_RUN_IN_MOUNT_NAMESPACE();
    removeStoreFiles();
    const QString mountError = MountNamespace::BindReadOnly(StoreDir().path());
    ASSERT_TRUE(mountError.isEmpty()) << mountError.toStdString();
    try {
        store()._init();
        ADD_FAILURE() << "no error";
    } catch (const DataBaseError& e) {
        EXPECT_NE(std::string(e.what()).find(store().FilePath().toStdString()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(QFile::exists(store().FilePath()));

    QStringList box;
    WriterThread writer(store().StartWriter());
    DataBase::Send(MakeRecord(1));
    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("Readings are not stored: "))) << box.join('|').toStdString();
    store().StopWriter();
    ASSERT_TRUE(writer.WaitEnded());
    EXPECT_EQ(DataBase::WriteQueue().Count(), 1u) << "kept for a later writer";
}

// A full disk on a real file system: a 64 KiB tmpfs over the store's folder. The readings wait;
// once space is freed they are stored and the log box says how many.
TEST_F(DataBaseBadFilesTest, FullDiskIsReportedAndReadingsWait)
{
    VELMORA_RUN_IN_MOUNT_NAMESPACE();
    const QString mountError = MountNamespace::MountTmpfs(StoreDir().path(), 64);
    ASSERT_TRUE(mountError.isEmpty()) << mountError.toStdString();
    store()._init();
    const QString fill = StoreDir().path() + QStringLiteral("/fill");
    {
        QFile f(fill);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'f');
        while (f.write(block) == block.size()) {
        }
    }

    QStringList box;
    WriterThread writer(store().StartWriter());
    for (int i = 1; i <= 40; ++i)
        DataBase::Send(MakeRecord(i));  // more than the pages left can hold
    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("database or disk is full"))) << box.join('|').toStdString();
    const int storedBefore = RowCount();
    ASSERT_TRUE(QFile::remove(fill));
    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("Storing readings works again: "))) << box.join('|').toStdString();
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 40; }));
    EXPECT_TRUE(box.join('|').contains(QStringLiteral("works again: %1 waiting readings stored").arg(40 - storedBefore)))
        << box.join('|').toStdString();
    EXPECT_EQ(StoredDateLines().front(), 1);
}

// The same failure injected where no mount can be made: a file size limit fails the engine's
// writes as a full disk does.
TEST_F(DataBaseBadFilesTest, FailingWritesAreReportedAndReadingsWait)
{
    DataBase::TrunCate();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 512;

    QStringList box;
    WriterThread writer(store().StartWriter());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    DataBase::Send(MakeRecord(1));
    DataBase::Send(MakeRecord(2));
    const bool shown = LogBoxShows(box, QStringLiteral("Readings are not stored: "));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(shown) << box.join('|').toStdString();

    ASSERT_TRUE(LogBoxShows(box, QStringLiteral("Storing readings works again: 2 waiting readings stored")))
        << box.join('|').toStdString();
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{1, 2}));
}

// At exit, once the writer has ended: the queue gets up to the given time while another program
// holds the database; what is still not stored is counted with the engine's message.
TEST_F(DataBaseBadFilesTest, ExitStoresWhatItCanInTheTimeGiven)
{
    DataBase::TrunCate();
    DataBase::SetBusyTimeout(5000);
    {
        auto locker = Connect();
        locker.exec("BEGIN EXCLUSIVE");
        for (int i = 1; i <= 5; ++i)
            DataBase::Send(MakeRecord(i));
        const auto start = std::chrono::steady_clock::now();
        const DataBase::Unstored left = store().StoreQueuedAtExit(std::chrono::milliseconds(400));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(left.Count, 5u);
        EXPECT_TRUE(left.Error.contains(QStringLiteral("database is locked"))) << left.Error.toStdString();
        EXPECT_GE(took, std::chrono::milliseconds(400));
        EXPECT_LT(took, std::chrono::seconds(3));

        // Released while the exit waits: everything lands.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            locker.exec("COMMIT");
        });
        const DataBase::Unstored none = store().StoreQueuedAtExit(std::chrono::seconds(5));
        release.join();
        EXPECT_EQ(none.Count, 0u);
    }
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{1, 2, 3, 4, 5}));

    // A table of another layout cannot become usable by waiting: no waiting.
    writeForeignTable({QStringLiteral("show_main")});
    DataBase::Send(MakeRecord(6));
    const auto start = std::chrono::steady_clock::now();
    const DataBase::Unstored left = store().StoreQueuedAtExit(std::chrono::seconds(5));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(left.Count, 1u);
    EXPECT_TRUE(left.Error.contains(QStringLiteral("lacks the columns show_main"))) << left.Error.toStdString();
    EXPECT_EQ(foreignRowCount(), 10);
}

} // namespace
