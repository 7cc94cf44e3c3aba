#pragma once

// Shared by the MainWindowViewModel tests: a working directory for the whole test program (the
// record store keeps the directory of its first use), log capture and waiting helpers.

#include "LogRecorder.h"
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/Logs.h"
#include "Models/StructuredLog.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace Velmora::Tests {

class WorkDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Dir() = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(Dir()->isValid());
        Models::StructuredLog::SetConsoleEnabled(false);
        Models::Config::Instance().SetCurPath(Dir()->path());
        Models::Config::Instance().Load();
        Models::Data::InitData();
        Models::Logs::Instance();
    }
    void TearDown() override { Dir().reset(); }

    static std::unique_ptr<QTemporaryDir>& Dir()
    {
        static std::unique_ptr<QTemporaryDir> dir;
        return dir;
    }
};

// Polls `condition` until it holds or `timeoutMs` has passed. The default is met by the sanitizer
// build on a loaded machine; a test that holds pays nothing for it.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using EventRecorder = LogRecorder;

// Where each connection test starts: a run log of its own, the program running, polls every
// `sendCycle` ms, and an empty record store with nothing queued for it.
inline void StartWithAnEmptyStore(const char* sendCycle)
{
    Models::Logs::Instance();
    Models::Config::IsRunning = true;
    Models::Config::SetKey("test", "send_cycle", sendCycle);
    Models::DataBase::Instance(WorkDirEnvironment::Dir()->path())._init();
    Models::DataBase::TrunCate();
    Models::LcrData stale;
    while (Models::DataBase::WriteQueue().TryDequeue(stale)) {
    }
}

// A port path that no device has, of this test program alone. The serial-port service locks a port
// through a file named after its path, in a folder that every program shares: two suites opening
// one missing path at once would fail on that lock, not on the missing device.
inline QString MissingPort() { return WorkDirEnvironment::Dir()->filePath(QStringLiteral("no-such-port")); }

// A reading whose main value is `number`: a meter that numbers its replies so shows which poll
// each stored row answered.
inline QByteArray NumberedReply(int number)
{
    return QByteArray::number(number) + ",0.0123,R,R,Q,AUTO,SER,FAST,AUTO,1000,300,0,1,R,47,10,1";
}

// The log box text with each "yyyy-MM-dd HH:mm:ss [LEVEL] " entry head shortened to "[LEVEL] ".
inline QString WithoutTimes(const QString& logBox)
{
    static const QRegularExpression head(QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\[(INFO|DEBUG)\] ))"));
    QString out = logBox;
    out.replace(head, QStringLiteral("\\1"));
    return out;
}

// The lines of the log box (with or without times) that hold a second entry after their own: the
// entry before it lacked its line end, and the two run on as one.
inline QStringList GluedLines(const QString& logBox)
{
    static const QRegularExpression ownHead(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?\[(INFO|DEBUG)\] )"));
    static const QRegularExpression head(QStringLiteral(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?\[(INFO|DEBUG)\] )"));
    QStringList glued;
    for (const QString& line : logBox.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch own = ownHead.match(line);
        if (line.mid(own.hasMatch() ? own.capturedEnd() : 0).contains(head))
            glued.append(line);
    }
    return glued;
}

} // namespace Velmora::Tests
