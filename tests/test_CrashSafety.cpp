// Crash safety of the record store: the program killed with SIGKILL while it stores readings
// leaves a sound "data.db" that holds every reading taken up to a second before the kill.
//
// The program under test is this test executable started again with the child test below: it
// builds the program's own pieces (settings, tables, run log, main view model), connects to the
// simulated meter through the connect button's command and stores readings until it is killed.

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/Logs.h"
#include "Models/StructuredLog.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/SQLiteCpp.h>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Velmora;
using Models::LogLevel;
using Models::StructuredLog;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char kChildDirVariable[] = "VELMORA_CRASH_CHILD_DIR";
constexpr char kChildTest[] = "CrashSafetyChild.DISABLED_StoreReadingsUntilKilled";
// Lines the child prints on its standard output.
constexpr char kQueuedLine[] = "crash-child: queued";
constexpr char kWriterLine[] = "crash-child: writer started";
constexpr char kStoredLine[] = "crash-child: stored";

// The child: runs only when started by CrashSafety below, in the directory it names.
TEST(CrashSafetyChild, DISABLED_StoreReadingsUntilKilled)
{
    const QString dir = qEnvironmentVariable(kChildDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "started by CrashSafety only";

    StructuredLog::SetConsoleEnabled(false);
    // Each reading the parser hands to the record store, the writer's start and each record the
    // writer has stored, reported at once (observers are called one event at a time).
    StructuredLog::AddObserver([](LogLevel level, const QString& message) {
        const char* line = nullptr;
        if (level == LogLevel::Information && message.startsWith(QStringLiteral("begin wwrite db to queue")))
            line = kQueuedLine;
        else if (level == LogLevel::Debug && message == QStringLiteral("startDB thread over"))
            line = kWriterLine;
        else if (level == LogLevel::Debug && message == QStringLiteral("write --------- db"))
            line = kStoredLine;
        if (line) {
            std::fprintf(stdout, "%s\n", line);
            std::fflush(stdout);
        }
    });
    Models::Config::Instance().SetCurPath(dir);
    Models::Config::Instance().Load();
    Models::Data::InitData();
    Models::Logs::Instance();

    ViewModels::MainWindowViewModel vm;
    vm.serialBtnClick(1);
    // Stores until killed; a parent that has gone away never kills, so give up after a minute.
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    std::fflush(nullptr);
    ::_exit(3);
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString sim = QStringLiteral(VELMORA_BINARY_DIR "/tools/instrument-sim/instrument-sim");
        if (!QFileInfo::exists(sim))
            GTEST_SKIP() << "instrument-sim not built";
        ASSERT_TRUE(_dir.isValid());
        const QString link = _dir.filePath(QStringLiteral("meter"));
        _sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _sim.start(sim, {QStringLiteral("--link"), link});
        ASSERT_TRUE(_sim.waitForStarted(30000));
        ASSERT_TRUE(_sim.waitForReadyRead(30000));
        ASSERT_TRUE(QFileInfo(link).isSymLink());
    }

    void TearDown() override
    {
        if (_sim.state() != QProcess::NotRunning) {
            _sim.kill();
            _sim.waitForFinished(5000);
        }
    }

    QString DbPath() const { return _dir.filePath(QStringLiteral("data.db")); }

    // Opened for writing, as the next start of the program would: a journal left by the kill is
    // rolled back here.
    std::string IntegrityCheck() const
    {
        SQLite::Database db(DbPath().toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        return db.execAndGet("PRAGMA integrity_check").getString();
    }

    int Rows() const
    {
        if (!QFileInfo::exists(DbPath()))
            return 0;
        SQLite::Database db(DbPath().toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(5000);
        return db.execAndGet("SELECT COUNT(*) FROM \"LcrData\"").getInt();
    }

    // What one run of the child reported, each line stamped when it was read here (never before
    // the child wrote it).
    struct Run {
        std::vector<Clock::time_point> queued;
        size_t queuedBeforeWriter = 0;
        bool writerStarted = false;
        int storedReports = 0;  // all printed before the kill, so all committed before it
        Clock::time_point killed;
    };

    static void ReadLines(QProcess& child, Run& run)
    {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == kWriterLine) {
                run.writerStarted = true;
                run.queuedBeforeWriter = run.queued.size();
            } else if (line == kQueuedLine) {
                run.queued.push_back(Clock::now());
            } else if (line == kStoredLine) {
                ++run.storedReports;
            }
        }
    }

    // Starts the child polling every `pollMs`, lets it store `minimum` readings and then for
    // `runOn` more, kills it; with `inWrite`, at the first moment after that when the database's
    // rollback journal exists (a write in progress), or after two more seconds.
    Run StoreAndKill(int pollMs, size_t minimum, std::chrono::milliseconds runOn, bool inWrite = false)
    {
        Run run;
        QFile ini(_dir.filePath(QStringLiteral("env.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[serial]\nname = %1\n\n[test]\nsend_cycle = %2\n")
                      .arg(_dir.filePath(QStringLiteral("meter")))
                      .arg(pollMs)
                      .toUtf8());
        ini.close();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildDirVariable), _dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(_dir.path());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(kChildTest),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(child.waitForStarted(30000));

        const auto giveUp = Clock::now() + 60s;
        std::optional<Clock::time_point> killAt;
        while (child.state() == QProcess::Running && _sim.state() == QProcess::Running && Clock::now() < giveUp) {
            child.waitForReadyRead(5);
            ReadLines(child, run);
            if (!killAt && run.writerStarted && run.queued.size() >= run.queuedBeforeWriter + minimum)
                killAt = Clock::now() + runOn;
            if (killAt && Clock::now() >= *killAt)
                break;
        }
        if (inWrite) {
            const std::string journal = (DbPath() + QStringLiteral("-journal")).toStdString();
            const auto latest = Clock::now() + 2s;
            struct stat info;
            // Spins: a write lasts a millisecond or so.
            while (::stat(journal.c_str(), &info) != 0 && Clock::now() < latest) {
            }
        }
        child.kill();  // SIGKILL
        run.killed = Clock::now();
        EXPECT_TRUE(child.waitForFinished(5000));
        EXPECT_EQ(_sim.state(), QProcess::Running) << "the simulated meter has ended";
        EXPECT_TRUE(killAt.has_value()) << "the child stored too few readings in time";
        ReadLines(child, run);  // what was still in the pipe counts as written after the kill
        return run;
    }

    QTemporaryDir _dir;
    QProcess _sim;
};

// A kill loses no reading the writer has stored; and at a poll rate the writer keeps up with (25
// readings a second, more than a meter at 9600 baud can send), at most the readings of its last
// second.
TEST_F(CrashSafety, KilledWhileStoringLosesAtMostTheLastSecond)
{
    // Three kills at different moments into one database; each later run starts on what the
    // previous kill left behind.
    const std::chrono::milliseconds runOn[] = {1100ms, 1237ms, 1391ms};
    for (const auto stretch : runOn) {
        const int rowsBefore = Rows();
        const Run run = StoreAndKill(40, 30, stretch);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(run.writerStarted);

        ASSERT_TRUE(QFileInfo::exists(DbPath()));
        const bool journalLeft = QFileInfo::exists(DbPath() + QStringLiteral("-journal"));
        EXPECT_EQ(IntegrityCheck(), "ok");

        // The store keeps readings queued before its writer starts, so every reading counts.
        const int stored = Rows() - rowsBefore;
        const auto safeBefore = run.killed - 1s;
        int safe = 0;
        for (const Clock::time_point queued : run.queued)
            safe += queued <= safeBefore ? 1 : 0;
        const int queued = int(run.queued.size());
        std::printf("killed after %d readings%s: %d rows stored (%d reported), %d readings taken over a second "
                    "before the kill\n",
                    queued, journalLeft ? " inside a write" : "", stored, run.storedReports, safe);
        EXPECT_GE(stored, run.storedReports) << "readings the writer had stored are missing";
        EXPECT_LE(stored, queued) << "more rows than readings";
        EXPECT_GE(safe, 1);
#ifndef __SANITIZE_ADDRESS__
        // The sanitizer build stores several times slower: on a loaded machine it falls behind 25
        // readings a second, and only the check of what it stored holds there.
        EXPECT_GE(stored, safe) << "readings taken more than a second before the kill are missing";
#endif
    }
}

// Killed while a write is in progress (its rollback journal exists), the database is still sound
// and keeps what was stored before.
TEST_F(CrashSafety, KilledInsideWritesLeavesASoundDatabase)
{
    const std::chrono::milliseconds runOn[] = {300ms, 411ms, 523ms};
    int insideWrites = 0;
    for (const auto stretch : runOn) {
        const int rowsBefore = Rows();
        const Run run = StoreAndKill(10, 30, stretch, true);
        ASSERT_FALSE(HasFailure());

        ASSERT_TRUE(QFileInfo::exists(DbPath()));
        insideWrites += QFileInfo::exists(DbPath() + QStringLiteral("-journal")) ? 1 : 0;
        EXPECT_EQ(IntegrityCheck(), "ok");
        const int stored = Rows() - rowsBefore;
        EXPECT_GT(stored, 0);
        EXPECT_LE(stored, int(run.queued.size())) << "more rows than readings";
    }
    std::printf("%d of %d kills landed inside a write\n", insideWrites, int(std::size(runOn)));
}

} // namespace
