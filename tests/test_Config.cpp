/*
 * Tests Config, the process-wide settings store behind env.ini: loading, keys read and set from
 * any thread, and writing the file back with a byte order mark, CRLF line ends and "key = value"
 * lines. Saving is checked for atomic replacement: the new text goes to a temporary file beside
 * env.ini, is flushed, and only then takes the name, through links and with the old permissions
 * kept. Failed saves and unreadable files are checked for leaving the old file untouched. Because
 * Config is a singleton, each test points it at its own folder and loads before using keys.
 * RecordedFsync is included here so that every fsync in this test program is recorded for the
 * flush test.
 */
#include "Models/Config.h"
#include "Models/StructuredLog.h"
#include "Models/WholeFileWriter.h"
#include "MountNamespace.h"
#include "RecordedFsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velmora::Models;
using Velmora::Tests::MountNamespace;

namespace {

} // namespace

namespace {

// The UTF-8 byte order mark, which the tests expect at the start of every file Config creates or
// saves.
QByteArray bom() { return QByteArray("\xEF\xBB\xBF", 3); }

// A file that cannot be opened yields "<missing>" rather than an empty array, so a missing file
// never compares equal to an expected empty or mark-only content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Bytes are written as given, with no line-end conversion, so tests can feed LF, lone CR or no
// mark; an ASSERT failure here only leaves this helper and the test goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A fresh working directory with Config pointed at it; records the structured log's events.
class ConfigTest : public ::testing::Test {
protected:
    // The observer formats each event as "<level as integer> <message>", which is the form the
    // `info` prefix below is built to match; events is only touched under eventsMutex, here and in
    // takeEvents.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        observer = StructuredLog::AddObserver([this](LogLevel level, const QString& message) {
            std::lock_guard lock(eventsMutex);
            events << QStringLiteral("%1 %2").arg(int(level)).arg(message);
        });
    }
    // The observer's lambda captures this, so it is removed before the fixture is destroyed.
    void TearDown() override { StructuredLog::RemoveObserver(observer); }

    QString iniPath() const { return dir.path() + QStringLiteral("/env.ini"); }
    // Returns the events and empties the list, so each call sees only what was logged since the
    // previous one.
    QStringList takeEvents()
    {
        std::lock_guard lock(eventsMutex);
        return std::exchange(events, {});
    }
    // The path must be set before Load, which reads env.ini in that folder (iniPath).
    void load()
    {
        Config::Instance().SetCurPath(dir.path());
        Config::Instance().Load();
    }

    QTemporaryDir dir;
    int observer = 0;
    std::mutex eventsMutex;
    QStringList events;
};

// For example, "2 " if Information were 2; prefixed to a message it matches one recorded event
// exactly.
const QString info = QString::number(int(LogLevel::Information)) + QLatin1Char(' ');

TEST_F(ConfigTest, ConstantsAndRunningFlag)
{
    EXPECT_EQ(Config::OL, 42949677295.0);
    EXPECT_EQ(Config::Instance().GetVersion(), QStringLiteral("1.0.8"));
    EXPECT_EQ(Config::Instance().GetVersionCode(), 10008);
    EXPECT_TRUE(Config::IsRunning.load());
}

// Load of a missing file writes the mark alone at once and logs two events in this order.
TEST_F(ConfigTest, MissingFileIsCreatedAtOnceHoldingTheMarkOnly)
{
    Config::Instance().SetCurPath(dir.path());
    EXPECT_EQ(Config::Instance().getPath(), dir.path());
    EXPECT_FALSE(QFile::exists(iniPath()));
    Config::Instance().Load();
    EXPECT_EQ(readAll(iniPath()), bom());
    EXPECT_FALSE(Config::Instance().LoadFailed());
    EXPECT_EQ(takeEvents(), (QStringList{info + "set ini path", info + "load ini file"}));
}

// The new, empty settings file is made in place, and never over a file that appeared meanwhile.
TEST_F(ConfigTest, TheNewFileNeverReplacesOne)
{
    // A file already there stands for one that appeared after the load found none: CreateNew must
    // throw with the path and the system's "File exists" text, and leave its bytes alone.
    writeAll(iniPath(), "[serial]\r\n");
    std::string error;
    try {
        Velmora::Models::WholeFileWriter::CreateNew(iniPath(), bom());
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_NE(error.find(iniPath().toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find("File exists"), std::string::npos) << error;
    EXPECT_EQ(readAll(iniPath()), QByteArray("[serial]\r\n"));
}

TEST_F(ConfigTest, TouchedSectionsAreWrittenInFirstTouchOrder)
{
    // Only display gets a key, yet the GetKey calls for serial and test leave empty sections
    // behind, saved after display in the order they were first touched, with a blank line between
    // sections.
    load();
    Config::SetKey(QStringLiteral("display"), QStringLiteral("Module"), QStringLiteral("0"));
    EXPECT_EQ(Config::GetKey(QStringLiteral("serial"), QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(Config::GetKey(QStringLiteral("test"), QStringLiteral("send_cycle")), std::nullopt);
    EXPECT_EQ(Config::GetKey(QStringLiteral("display"), QStringLiteral("Module")), QStringLiteral("0"));
    EXPECT_TRUE(takeEvents().contains(info + "readd set key send_cycle"));
    Config::Instance().Save();
    EXPECT_EQ(readAll(iniPath()), bom() + "[display]\r\nModule = 0\r\n\r\n[serial]\r\n\r\n[test]\r\n");
}

TEST_F(ConfigTest, SetKeyKeepsPlacesAndCommentsAndAppendsNewOnes)
{
    // Section and key names are case-sensitive: [Serial] stays a separate section and NAME finds
    // nothing; the comment line and key order must survive, new keys go at their section's end,
    // new sections at the file's end.
    writeAll(iniPath(), "[serial]\n;port\nname=COM1\nspeed=9600\n[Serial]\nname=X\n");
    load();
    EXPECT_EQ(Config::GetKey(QStringLiteral("serial"), QStringLiteral("name")), QStringLiteral("COM1"));
    EXPECT_EQ(Config::GetKey(QStringLiteral("serial"), QStringLiteral("NAME")), std::nullopt);
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QStringLiteral("/dev/ttyUSB0"));
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("extra"), QStringLiteral("1"));
    Config::SetKey(QStringLiteral("new"), QStringLiteral("k"), QStringLiteral("v"));
    Config::Instance().Save();
    EXPECT_EQ(readAll(iniPath()), bom() +
                                      "[serial]\r\n\r\n;port\r\nname = /dev/ttyUSB0\r\nspeed = 9600\r\nextra = 1\r\n"
                                      "\r\n[Serial]\r\nname = X\r\n"
                                      "\r\n[new]\r\nk = v\r\n");
    // Written through a temporary file beside it: nothing else is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("env.ini")});

    // A settings file that is a link keeps being one; its target gets the new text.
    ASSERT_TRUE(QFile::rename(iniPath(), dir.path() + QStringLiteral("/real.ini")));
    // A relative link, as an operator would make; Save must write into real.ini and leave env.ini
    // a link.
    ASSERT_TRUE(QFile::link(QStringLiteral("real.ini"), iniPath()));
    Config::Instance().Save();
    EXPECT_TRUE(QFileInfo(iniPath()).isSymLink());
    EXPECT_TRUE(readAll(dir.path() + QStringLiteral("/real.ini")).contains("name = /dev/ttyUSB0"));
}

// A settings file that is a link to no file yet is written through, as a link to a file is: the
// first start makes the file the link names, the exit writes there, and the link stays a link.
TEST_F(ConfigTest, ALinkToNoFileYetIsWrittenThrough)
{
    // env.ini links to settings/real.ini before it exists; load must create real.ini through the
    // link, and no temporary files may be left in either folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("settings")));
    const QString real = dir.path() + QStringLiteral("/settings/real.ini");
    ASSERT_TRUE(QFile::link(QStringLiteral("settings/real.ini"), iniPath()));
    load();
    EXPECT_EQ(readAll(real), bom());
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QStringLiteral("/dev/ttyUSB0"));
    Config::Instance().Save();
    EXPECT_TRUE(QFileInfo(iniPath()).isSymLink());
    EXPECT_EQ(readAll(real), bom() + "[serial]\r\nname = /dev/ttyUSB0\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("env.ini"), QStringLiteral("settings")}));
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/settings")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("real.ini")});
}

TEST_F(ConfigTest, UnreadableFormatFailsTheLoadAndLeavesAnEmptyDocument)
{
    // Set before the load: a failed load must drop it, leaving no sections at all.
    Config::SetKey(QStringLiteral("old"), QStringLiteral("k"), QStringLiteral("v"));
    writeAll(iniPath(), "[serial]\nname=COM1\nnot a setting\n");
    Config::Instance().SetCurPath(dir.path());
    try {
        Config::Instance().Load();
        FAIL() << "loaded";
    } catch (const IniParseError& e) {
        EXPECT_EQ(e.File, iniPath());
        // LineNumber counts from 1: "not a setting" is the third line.
        EXPECT_EQ(e.LineNumber, 3);
        EXPECT_EQ(e.LineText, QStringLiteral("not a setting"));
    }
    EXPECT_TRUE(Config::Instance().LoadFailed());
    EXPECT_TRUE(Config::Instance().Document().Sections.isEmpty());
    EXPECT_EQ(readAll(iniPath()), QByteArray("[serial]\nname=COM1\nnot a setting\n"));

    // A later successful load clears the failure.
    writeAll(iniPath(), "[serial]\nname=COM1\n");
    Config::Instance().Load();
    EXPECT_FALSE(Config::Instance().LoadFailed());
}

TEST_F(ConfigTest, FileThatCannotBeOpenedFailsTheLoad)
{
    // A directory at env.ini's path cannot be opened as a file, and that fails the load with the
    // same error type as bad text.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("env.ini")));  // a directory in its place
    Config::Instance().SetCurPath(dir.path());
    EXPECT_THROW(Config::Instance().Load(), IniParseError);
    EXPECT_TRUE(Config::Instance().LoadFailed());
}

TEST_F(ConfigTest, SaveFailureNamesTheFile)
{
    load();
    // Pointing the path at a missing folder after the load makes the temporary file impossible to
    // create; the error must carry the full env.ini path.
    Config::Instance().SetCurPath(dir.path() + QStringLiteral("/no/such/dir"));
    try {
        Config::Instance().Save();
        FAIL() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/no/such/dir/env.ini"), std::string::npos) << e.what();
    }
}

// Editors write UTF-8 without a mark: its text survives a run, also with lone CR line ends.
TEST_F(ConfigTest, Utf8WithoutMarkAndLoneCrSurviveARun)
{
    // The literal is split after \xBC because a hex escape would otherwise also take the following
    // f as a digit.
    writeAll(iniPath(), "[serial]\rname=/dev/pr\xC3\xBC""f\r[test]\rsend_cycle=200\r");
    load();
    EXPECT_EQ(Config::GetKey(QStringLiteral("serial"), QStringLiteral("name")), QStringLiteral("/dev/prüf"));
    EXPECT_EQ(Config::GetKey(QStringLiteral("test"), QStringLiteral("send_cycle")), QStringLiteral("200"));
    Config::Instance().Save();
    EXPECT_EQ(readAll(iniPath()), bom() + "[serial]\r\nname = /dev/pr\xC3\xBC""f\r\n\r\n[test]\r\nsend_cycle = 200\r\n");
}

// Hidden files are listed too, so a dot-named temporary file left behind would show up.
QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

// The file system refuses the write part-way (here: a file size limit, which fails a write with
// EFBIG as a full disk fails it with ENOSPC): the old file stays and the error says why.
TEST_F(ConfigTest, FailedWriteLeavesTheOldFile)
{
    const QByteArray old = bom() + "[serial]\r\nname = /dev/ttyUSB0\r\n";
    writeAll(iniPath(), old);
    load();
    // A 4096-character value makes the new file far larger than the 1024-byte limit set below,
    // while the old file fits under it.
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QString(4096, QLatin1Char('p')));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes an over-limit write fail with EFBIG instead of ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // No ASSERT stands between setting the small limit and restoring it, so a failure cannot
    // return with the limit and the handler still in place.
    std::string error;
    try {
        Config::Instance().Save();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_NE(error.find(iniPath().toStdString()), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(readAll(iniPath()), old);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("env.ini")}) << "the partial file is removed";
}

// The same on a real full disk: a 64 KiB tmpfs, mounted in a mount namespace of a child process.
TEST(ConfigFullDisk, SaveOnAFullDiskLeavesTheOldFile)
{
    // The rest runs in a child process in its own mount namespace, so the tmpfs is never seen
    // outside it.
    VELMORA_RUN_IN_MOUNT_NAMESPACE();
    const QString mounted = MountNamespace::Scratch();
    const QString mountError = MountNamespace::MountTmpfs(mounted, 64);
    ASSERT_TRUE(mountError.isEmpty()) << mountError.toStdString();

    const QString ini = mounted + QStringLiteral("/env.ini");
    const QByteArray old = bom() + "[serial]\r\nname = /dev/ttyUSB0\r\n";
    writeAll(ini, old);
    Config::Instance().SetCurPath(mounted);
    Config::Instance().Load();
    // The 100-character value makes the new text larger than the old, which needs at least one
    // more block than is left.
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QString(100, QLatin1Char('p')));
    {
        // Unbuffered 512-byte writes go on until one is short, so the tmpfs is full before Save
        // starts.
        QFile fill(mounted + QStringLiteral("/fill"));
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'f');
        while (fill.write(block) == block.size()) {
        }
    }
    try {
        Config::Instance().Save();
        // ADD_FAILURE rather than FAIL, so the file checks below still run after an unexpected
        // success.
        ADD_FAILURE() << "saved on a full disk";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(ini), old);
    EXPECT_EQ(filesIn(mounted), (QStringList{QStringLiteral("env.ini"), QStringLiteral("fill")}));
}

// The new text is on the disk before it takes env.ini's name: the file that becomes env.ini was
// flushed whole while it still had its temporary name, so a crash leaves the old file or the new.
TEST_F(ConfigTest, SaveFlushesTheNewFileBeforeItTakesTheName)
{
    writeAll(iniPath(), bom() + "[serial]\r\nname = /dev/ttyUSB0\r\n");
    load();
    Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QStringLiteral("/dev/ttyUSB1"));
    // Discards the flushes made by writeAll and load, so only Save's remain.
    Velmora::Tests::TakeSynced();
    Config::Instance().Save();
    ASSERT_TRUE(readAll(iniPath()).contains("name = /dev/ttyUSB1"));
    // FlushOf matches by device and inode of whatever env.ini names now, i.e. the file that took
    // the name; its recorded size must be the final size and its name at flush time the temporary
    // one.
    const std::optional<Velmora::Tests::SyncedFile> it = Velmora::Tests::FlushOf(iniPath());
    ASSERT_TRUE(it) << "env.ini's content was never flushed";
    EXPECT_EQ(it->size, QFileInfo(iniPath()).size());
    // The recorded path is read from /proc/self/fd, which shows a resolved path, so it is compared
    // against the canonical path plus the dot that starts the temporary suffix.
    const QString temporaryName = QFileInfo(iniPath()).canonicalFilePath() + QLatin1Char('.');
    EXPECT_TRUE(it->path.startsWith(temporaryName)) << it->path.toStdString();
}

// env.ini is the operator's file: a rewrite keeps its permissions, whatever the process's umask.
TEST_F(ConfigTest, SaveKeepsThePermissionsOfTheOldFile)
{
    const struct {
        mode_t mode;
        mode_t umask;
    } cases[] = {{0600, 022}, {0640, 022}, {0664, 022}, {0644, 077}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("mode %1, umask %2").arg(c.mode, 0, 8).arg(c.umask, 3, 8, QLatin1Char('0')).toStdString());
        writeAll(iniPath(), bom() + "[serial]\r\nname = /dev/ttyUSB0\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(iniPath()).constData(), c.mode), 0);
        load();
        Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), QStringLiteral("/dev/ttyUSB1"));
        const mode_t previous = ::umask(c.umask);
        Config::Instance().Save();
        ::umask(previous);
        struct stat saved {};
        ASSERT_EQ(::stat(QFile::encodeName(iniPath()).constData(), &saved), 0);
        // Both sides are compared as octal strings, so a failure prints readable modes; 07777
        // drops the file-type bits.
        EXPECT_EQ(QString::number(saved.st_mode & 07777, 8), QString::number(c.mode, 8));
        EXPECT_TRUE(readAll(iniPath()).contains("name = /dev/ttyUSB1"));
    }
}

TEST_F(ConfigTest, KeysFromManyThreads)
{
    load();
    std::vector<std::thread> threads;
    // Four threads, 200 rounds each: SetKey touches s0 to s4, GetKey s0 to s6 (i % 7 reaches 6),
    // so seven sections exist, and s4 holds one key per thread, k0 to k3.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Config::SetKey(QStringLiteral("s%1").arg(i % 5), QStringLiteral("k%1").arg(t), QString::number(i));
                Config::GetKey(QStringLiteral("s%1").arg(i % 7), QStringLiteral("k%1").arg(t));
            }
        });
    for (auto& th : threads)
        th.join();
    Config::Instance().Save();
    const IniDocument doc = Config::Instance().Document();
    EXPECT_EQ(doc.Sections.size(), 7);
    EXPECT_EQ(doc.FindSection(QStringLiteral("s4"))->Keys.size(), 4);
}

} // namespace
