/*
 * Keeps an in-memory copy of structured-log events for a test's assertions. The constructor
 * registers an observer that appends each event under a mutex, and the destructor unregisters it
 * by the id it was given. The queries filter a snapshot taken through Events(), so they may run
 * while events keep arriving.
 */
#pragma once

#include "Models/StructuredLog.h"

#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace Velmora::Tests {

// Records every structured-log event while it lives.
class LogRecorder {
public:
    struct Event {
        Models::LogLevel level;
        QString message;
    };

    LogRecorder()
    {
        // The observer captures this, which is why copying is deleted and the observer is removed
        // in the destructor.
        _id = Models::StructuredLog::AddObserver([this](Models::LogLevel level, const QString& message) {
            std::lock_guard lock(_mutex);
            _events.push_back({level, message});
        });
    }
    ~LogRecorder() { Models::StructuredLog::RemoveObserver(_id); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Returns a copy, so callers iterate it without holding the lock.
    std::vector<Event> Events() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }
    QStringList Messages(Models::LogLevel level) const
    {
        QStringList out;
        for (const Event& e : Events())
            if (e.level == level)
                out << e.message;
        return out;
    }
    bool Contains(Models::LogLevel level, const QString& part) const
    {
        for (const Event& e : Events())
            if (e.level == level && e.message.contains(part))
                return true;
        return false;
    }
    int Count(Models::LogLevel level, const QString& startsWith) const
    {
        int n = 0;
        for (const Event& e : Events())
            n += (e.level == level && e.message.startsWith(startsWith)) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Event> _events;
    int _id = 0;
};

} // namespace Velmora::Tests
