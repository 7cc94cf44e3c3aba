/*
 * Tests two thread helpers and how each reports an escaping exception to StructuredLog.
 * ForegroundThreads starts named threads that JoinAll waits for, and BackgroundTask runs a body
 * off the caller's thread. Events subscribes to the log's observers for its lifetime and returns
 * snapshots of entries written as level number plus message, so tests can poll for a logged
 * failure. The file check then reads the current day's run log under the configured directory.
 */
#include "Models/BackgroundTask.h"
#include "Models/ForegroundThreads.h"
#include "Models/StructuredLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

using namespace Velmora::Models;

namespace {

// Polls the condition every millisecond without running an event loop, and returns false once
// timeoutMs has passed.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// Records the structured log's events.
struct Events {
    Events()
    {
        // The observer may run on any logging thread, so every access to list is guarded by the
        // mutex.
        id = StructuredLog::AddObserver([this](LogLevel level, const QString& message) {
            std::lock_guard lock(mutex);
            list << QString::number(int(level)) + QLatin1Char(' ') + message;
        });
    }
    // Removing the observer in the destructor stops the callback from touching a destroyed Events.
    ~Events() { StructuredLog::RemoveObserver(id); }
    QStringList Take()
    {
        std::lock_guard lock(mutex);
        return list;
    }
    int id;
    std::mutex mutex;
    QStringList list;
};

TEST(ForegroundThreads, JoinAllWaitsForEveryThreadIncludingOnesStartedMeanwhile)
{
    std::atomic<bool> release{false};
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i)
        ForegroundThreads::Start(QStringLiteral("worker"), [&, i] {
            while (!release.load())
                QThread::msleep(1);
            if (i == 0)  // starts another one while the exit path already waits
                ForegroundThreads::Start(QStringLiteral("late"), [&] {
                    QThread::msleep(50);
                    ++ended;
                });
            ++ended;
        });
    // All three workers are still blocked on release, so none has ended yet.
    EXPECT_EQ(ForegroundThreads::Running(), 3);
    std::thread releaser([&] {
        QThread::msleep(50);
        release = true;
    });
    // JoinAll is entered before release is set. It still covers the late thread that worker 0
    // starts, so four bodies have ended when it returns.
    ForegroundThreads::JoinAll();
    EXPECT_EQ(ended.load(), 4);
    EXPECT_EQ(ForegroundThreads::Running(), 0);
    releaser.join();
}

TEST(ForegroundThreads, EscapingExceptionIsLoggedAndTheProcessCarriesOn)
{
    QTemporaryDir dir;
    StructuredLog::Configure(dir.path());
    Events events;
    ForegroundThreads::Start(QStringLiteral("thrower"), [] { throw std::runtime_error("port gone"); });
    ForegroundThreads::JoinAll();
    // The observer's entry is exactly level 2 plus the short text. The exception's type and
    // message appear only in the file, on the line after [ERR].
    EXPECT_TRUE(events.Take().contains(QStringLiteral("2 Unhandled exception")));

    BackgroundTask::Run([] { throw std::logic_error("no table"); });
    ASSERT_TRUE(waitUntil([&] { return events.Take().contains(QStringLiteral("2 Uunobservedd task exception")); }));
    // Waits until no background task is counted as running, so none is left over for later tests.
    ASSERT_TRUE(waitUntil([] { return BackgroundTask::Running() == 0; }));

    // The log file is named after the current date, under logs/ in the configured directory.
    const QString file = dir.path() + QStringLiteral("/logs/run%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[ERR] Unhandled exception\nstd::runtime_error: port gone\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[ERR] Uunobservedd task exception\nstd::logic_error: no table\n")))
        << text.toStdString();
}

TEST(BackgroundTask, RunsBesideTheCaller)
{
    std::atomic<bool> release{false}, done{false};
    BackgroundTask::Run([&] {
        while (!release.load())
            QThread::msleep(1);
        done = true;
    });
    EXPECT_EQ(BackgroundTask::Running(), 1);  // Run returned while the body still waits
    release = true;
    ASSERT_TRUE(waitUntil([&] { return done.load() && BackgroundTask::Running() == 0; }));
}

} // namespace
