#pragma once

// Shared by the record store's tests: one store per test process on a temporary folder, a direct
// connection for arranging rows, a log recorder and waiting helpers.

#include "Models/DataBase.h"
#include "Models/LcrDataTable.h"
#include "Models/StructuredLog.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Velmora::Models::TestSupport {

inline QTemporaryDir& StoreDir()
{
    static auto* dir = new QTemporaryDir;
    return *dir;
}

// The process-wide store on this process's temporary folder, with its file and table made.
inline DataBase& Store()
{
    DataBase& store = DataBase::Instance(StoreDir().path());
    if (!QFile::exists(store.FilePath()))
        store._init();
    return store;
}

inline SQLite::Database Connect()
{
    return SQLite::Database(Store().FilePath().toStdString(), SQLite::OPEN_READWRITE, 5000);
}

// A complete record; `n` goes into DateLine so that row order can be checked.
inline LcrData MakeRecord(qint64 n, const QString& module = QStringLiteral("R"))
{
    LcrData r;
    r.Module = module;
    r.DetModule = QStringLiteral("R");
    r.Cycle = QStringLiteral("1000");
    r.Speed = QStringLiteral("FAST");
    r.Compare = QStringLiteral("0");
    r.Args = QStringLiteral("X");
    r.DianPing = QStringLiteral("1.0");
    r.Range = QStringLiteral("AUTO");
    r.Std = QStringLiteral("100.00e-9");
    r.Selector = QStringLiteral("C");
    r.Model = QStringLiteral("SER");
    r.DetModel = QStringLiteral("SER");
    r.Bias = QStringLiteral("0");
    r.Result = QStringLiteral("PASS");
    r.RongXian = QStringLiteral("10");
    r.MainVal = QStringLiteral("1.2345e3");
    r.SecVal = QStringLiteral("0.5e0");
    r.MainStdValue = 1234.5;
    r.SecStdValue = 0.5;
    r.StdStdValue = 1e-7;
    r.DateLine = n;
    r.show_std = QStringLiteral("100.00nF");
    r.show_main = QStringLiteral("1.2345k");
    r.show_sec = QStringLiteral("0.5000");
    r.show_main_unit = QStringLiteral("Rs");
    r.show_sec_unit = QStringLiteral("X");
    r.CurDateTime = ZonedTime::FromDateTime(
        QDateTime::fromSecsSinceEpoch(1735700000 + n, Qt::OffsetFromUTC, 8 * 3600));
    return r;
}

inline void InsertDirect(const std::vector<LcrData>& records)
{
    auto db = Connect();
    SQLite::Statement insert(db, LcrDataTable::InsertSql());
    for (const auto& r : records) {
        insert.reset();
        LcrDataTable::BindInsert(insert, r);
        insert.exec();
    }
}

inline std::vector<qint64> StoredDateLines()
{
    auto db = Connect();
    SQLite::Statement q(db, "SELECT DateLine FROM LcrData ORDER BY Id");
    std::vector<qint64> out;
    while (q.executeStep())
        out.push_back(q.getColumn(0).getInt64());
    return out;
}

inline int RowCount()
{
    auto db = Connect();
    return db.execAndGet("SELECT COUNT(*) FROM LcrData").getInt();
}

inline void ClearFilter()
{
    for (const auto& [key, value] : DataBase::QueryCmd().toStdMap()) {
        Q_UNUSED(value);
        DataBase::SetQuery(key, QString());
    }
}

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Records every structured-log event while it lives.
class LogRecorder {
public:
    struct Event {
        LogLevel level;
        QString message;
    };
    LogRecorder()
    {
        _id = StructuredLog::AddObserver([this](LogLevel level, const QString& message) {
            std::lock_guard lock(_mutex);
            _events.push_back({level, message});
        });
    }
    ~LogRecorder() { StructuredLog::RemoveObserver(_id); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Event> Events() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }
    QStringList Messages(LogLevel level) const
    {
        QStringList out;
        for (const auto& e : Events())
            if (e.level == level)
                out << e.message;
        return out;
    }
    bool Contains(LogLevel level, const QString& part) const
    {
        for (const auto& e : Events())
            if (e.level == level && e.message.contains(part))
                return true;
        return false;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Event> _events;
    int _id = 0;
};

// A writer thread as the connection runs one; the destructor makes sure it has ended.
class WriterThread {
public:
    explicit WriterThread(quint64 run) : _store(*DataBase::Existing()), _run(run)
    {
        _thread = std::thread([this] {
            _store.Run(_run);
            _ended = true;
        });
    }
    ~WriterThread()
    {
        if (!_ended) {
            _store.StopWriter();
            WaitEnded(30000);
        }
        if (_thread.joinable())
            _thread.join();
    }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    bool Ended() const { return _ended; }
    bool WaitEnded(int timeoutMs = 20000)
    {
        return WaitUntil([this] { return _ended.load(); }, timeoutMs);
    }

private:
    DataBase& _store;
    quint64 _run;
    std::atomic<bool> _ended{false};
    std::thread _thread;
};

} // namespace Velmora::Models::TestSupport
