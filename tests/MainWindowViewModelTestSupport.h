#pragma once

// Shared by the MainWindowViewModel tests: a working directory for the whole test program (the
// record store keeps the directory of its first use), log capture and waiting helpers.

#include "Models/Config.h"
#include "Models/Data.h"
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

// Polls `condition` until it holds or `timeoutMs` has passed.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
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

// Records the structured log's events while alive.
class EventRecorder {
public:
    EventRecorder()
    {
        _id = Models::StructuredLog::AddObserver([this](Models::LogLevel level, const QString& message) {
            std::lock_guard lock(_mutex);
            _events.push_back({level, message});
        });
    }
    ~EventRecorder() { Models::StructuredLog::RemoveObserver(_id); }

    struct Event {
        Models::LogLevel level;
        QString message;
    };
    std::vector<Event> Events() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }
    int Count(Models::LogLevel level, const QString& startsWith) const
    {
        int n = 0;
        for (const Event& e : Events())
            n += (e.level == level && e.message.startsWith(startsWith)) ? 1 : 0;
        return n;
    }
    QStringList Messages(Models::LogLevel level) const
    {
        QStringList out;
        for (const Event& e : Events())
            if (e.level == level)
                out.append(e.message);
        return out;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Event> _events;
    int _id = 0;
};

// The log box text with each "yyyy-MM-dd HH:mm:ss [LEVEL] " entry head shortened to "[LEVEL] ".
inline QString WithoutTimes(const QString& logBox)
{
    static const QRegularExpression head(QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\[(INFO|DEBUG)\] ))"));
    QString out = logBox;
    out.replace(head, QStringLiteral("\\1"));
    return out;
}

} // namespace Velmora::Tests
