#include "DataBase.h"

#include "Config.h"
#include "DataBaseConnection.h"
#include "LcrDataTable.h"
#include "Logs.h"
#include "StructuredLog.h"

#include <QDir>
#include <QFileInfo>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace Velmora::Models {

namespace {

using namespace std::chrono_literals;

// Once told to stop, the writer waits at most this long for another connection's lock.
constexpr int kStopGraceMs = 250;
constexpr int kMaxBackoffMs = 1000;

std::atomic<DataBase*> g_instance{nullptr};

std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}

// Two first users (a connection and a records window) may race to create the file.
std::mutex& initMutex()
{
    static std::mutex m;
    return m;
}

// Only one writer inserts at a time, so queue order is the row order even while an old writer
// of an earlier connection has not yet seen that a newer one started.
std::mutex& writerMutex()
{
    static std::mutex m;
    return m;
}

// The writer waits for other connections' locks through this handler, so that it can give up
// early when it is told to stop or a newer writer has started.
struct BusyWait {
    std::chrono::steady_clock::time_point start;
    const std::function<bool(int)>* keepWaiting;
};

int writerBusyHandler(void* context, int count)
{
    auto* wait = static_cast<BusyWait*>(context);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - wait->start);
    if (!(*wait->keepWaiting)(int(elapsed.count())))
        return 0;
    std::this_thread::sleep_for(count < 20 ? 1ms : 5ms);
    return 1;
}

enum class Insert { Stored, Failed, WrongLayout };

Insert insertRecord(const QString& file, const LcrData& record, const std::function<bool(int)>& keepWaiting,
                    QString& error)
{
    BusyWait wait{std::chrono::steady_clock::now(), &keepWaiting};
    try {
        SQLite::Database db = DataBaseConnection::Open(file, DataBaseConnection::kFlags, 0);
        sqlite3_busy_handler(db.getHandle(), writerBusyHandler, &wait);
        DataBaseConnection::RequireLayout(db, file);
        SQLite::Statement insert(db, LcrDataTable::InsertSql());
        LcrDataTable::BindInsert(insert, record);
        insert.exec();
        return Insert::Stored;
    } catch (const DataBaseLayoutError& e) {
        error = QString::fromUtf8(e.what());
        return Insert::WrongLayout;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return Insert::Failed;
    }
}

} // namespace

// --- the store -------------------------------------------------------------------------------

DataBase::DataBase(const QString& path) : _path(path.isEmpty() ? QStringLiteral(".") : path)
{
    _connectString = QStringLiteral("datasource=") + FilePath();
    StructuredLog::Information(QStringLiteral("connectstr = ") + _connectString);
}

DataBase& DataBase::Instance(const QString& path)
{
    std::lock_guard lock(instanceMutex());
    DataBase* store = g_instance.load();
    if (!store) {
        store = new DataBase(path);  // lives until the process ends
        g_instance.store(store);
    }
    return *store;
}

DataBase* DataBase::Existing()
{
    return g_instance.load();
}

QString DataBase::FilePath() const
{
    return QDir::toNativeSeparators(QDir(_path).filePath(_name));
}

void DataBase::SetBusyTimeout(int milliseconds)
{
    DataBaseConnection::SetBusyTimeoutMs(std::max(0, milliseconds));
}

bool DataBase::_init()
{
    std::lock_guard lock(initMutex());
    const QString file = FilePath();
    StructuredLog::Information(QStringLiteral("  ") + file);
    const bool exists = QFileInfo::exists(file);
    auto failure = [&](const QString& why) {
        return DataBaseError(QStringLiteral("Couldn't open the record store \"%1\": %2").arg(file, why).toStdString());
    };
    if (exists) {
        StructuredLog::Information(QStringLiteral("init db file exists"));
    } else {
        StructuredLog::Information(QStringLiteral("init db create dbfile"));
        if (!QDir().mkpath(_path))
            throw failure(QStringLiteral("cannot create the folder %1").arg(_path));
    }
    try {
        if (!exists) {
            DataBaseConnection::Open(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            StructuredLog::Information(QStringLiteral("init db create over"));
        }
        // Also in an existing file: an empty one (0 bytes) or one without the table gets it, so
        // storing can work; a table that is there is left as it is.
        SQLite::Database db = DataBaseConnection::Open(file);
        db.exec(LcrDataTable::CreateSql());
        if (!exists)
            StructuredLog::Information(QStringLiteral("init db create table"));
        DataBaseConnection::RequireLayout(db, file);
    } catch (const SQLite::Exception& e) {
        throw failure(QString::fromUtf8(e.what()));
    }
    return !exists;
}

void DataBase::Dispose()
{
    // Connections live for one operation each: nothing stays open to close.
    std::lock_guard lock(_locker);
    _disposed = true;
}

// --- the writer ------------------------------------------------------------------------------

ConcurrentQueue<LcrData>& DataBase::WriteQueue()
{
    static auto* queue = new ConcurrentQueue<LcrData>;
    return *queue;
}

void DataBase::Send(const LcrData& lcrData)
{
    WriteQueue().Enqueue(lcrData);
}

quint64 DataBase::StartWriter()
{
    // The number first: an earlier writer that sees the flag set again must also see it is stale.
    const quint64 run = ++_runNumber;
    _announceAgain.store(true);
    isRunning.store(true);
    return run;
}

void DataBase::StopWriter()
{
    isRunning.store(false);
}

void DataBase::Run(quint64 runNumber)
{
    auto& queue = WriteQueue();
    const QString file = FilePath();
    const auto superseded = [&] { return _runNumber.load() != runNumber; };
    const std::function<bool(int)> keepWaiting = [&](int elapsedMs) {
        if (superseded())
            return false;
        const int timeout = DataBaseConnection::BusyTimeoutMs();
        return elapsedMs < (isRunning.load() ? timeout : std::min(timeout, kStopGraceMs));
    };

    bool stopping = false;
    size_t drainLeft = 0;  // records queued when the stop was seen: stored before ending
    int backoffMs = 0;
    for (;;) {
        if (superseded())
            break;  // the newer writer owns the queue now
        if (!stopping && !isRunning.load()) {
            stopping = true;
            drainLeft = queue.Count();
        }
        if (stopping && drainLeft == 0)
            break;

        std::unique_lock lock(writerMutex());
        if (superseded())
            break;
        LcrData record;
        if (!queue.TryDequeue(record)) {
            lock.unlock();
            if (stopping)
                break;
            // Up to 50 ms; a record arriving ends the wait, so it is stored at once.
            queue.WaitNotEmpty(50ms);
            continue;
        }
        QString error;
        if (insertRecord(file, record, keepWaiting, error) == Insert::Stored) {
            noteStored(queue.Count());
            lock.unlock();
            backoffMs = 0;
            if (stopping)
                --drainLeft;
            StructuredLog::Debug(QStringLiteral("dataModule == ") + QString(record.Module));
            StructuredLog::Debug(QStringLiteral("dataDetModule == ") + QString(record.DetModule));
            StructuredLog::Debug(QStringLiteral("dataDetModel == ") + QString(record.DetModel));
            StructuredLog::Debug(QStringLiteral("dataModel == ") + QString(record.Model));
            StructuredLog::Debug(QStringLiteral("write --------- db"));
            continue;
        }

        // Not stored: back to the head of the queue, so order holds and nothing is lost.
        queue.Requeue(std::move(record));
        if (superseded())
            break;
        noteFailure(error);
        lock.unlock();
        if (stopping || !isRunning.load())
            break;  // what is not stored stays queued for the next writer
        backoffMs = backoffMs == 0 ? 50 : std::min(backoffMs * 2, kMaxBackoffMs);
        for (int slept = 0; slept < backoffMs && isRunning.load() && !superseded(); slept += 10)
            std::this_thread::sleep_for(10ms);
    }
    StructuredLog::Information(QStringLiteral("database Thread stoped"));
}

void DataBase::noteFailure(const QString& error)
{
    StructuredLog::Error(QStringLiteral("write db error: ") + error);
    _lastError = error;
    _backlogLeft = -1;
    const bool newConnection = _announceAgain.exchange(false);
    if (_failing && !newConnection)
        return;
    if (!_failing)
        _storedSinceFailure = 0;
    _failing = true;
    Logs::AddInfo(QStringLiteral("Readings are not stored: %1\n").arg(error));
}

void DataBase::noteStored(size_t waiting)
{
    if (!_failing)
        return;
    ++_storedSinceFailure;
    // The readings queued at the first success after a failure are the ones that waited.
    _backlogLeft = _backlogLeft < 0 ? qint64(waiting) : _backlogLeft - 1;
    if (_backlogLeft > 0)
        return;
    _failing = false;
    Logs::AddInfo(QStringLiteral("Storing readings works again: %1 waiting readings stored\n").arg(_storedSinceFailure));
}

DataBase::Unstored DataBase::StoreQueuedAtExit(std::chrono::milliseconds limit)
{
    auto& queue = WriteQueue();
    const QString file = FilePath();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::function<bool(int)> keepWaiting = [&](int) { return std::chrono::steady_clock::now() < deadline; };

    std::lock_guard lock(writerMutex());
    QString lastError;
    LcrData record;
    while (queue.TryDequeue(record)) {
        QString error;
        const Insert result = insertRecord(file, record, keepWaiting, error);
        if (result == Insert::Stored) {
            noteStored(queue.Count());
            continue;
        }
        queue.Requeue(std::move(record));
        noteFailure(error);
        lastError = error;
        // A table of another layout stays so: waiting cannot help.
        if (result == Insert::WrongLayout || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            100ms, deadline - std::chrono::steady_clock::now()));
    }
    return Unstored{queue.Count(), lastError};
}

} // namespace Velmora::Models
