#include "DataBase.h"

#include "Config.h"
#include "Data.h"
#include "LcrDataRowReader.h"
#include "LcrDataTable.h"
#include "Logs.h"
#include "NumberText.h"
#include "StructuredLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace Velmora::Models {

namespace {

using namespace std::chrono_literals;

// Once told to stop, the writer waits at most this long for another connection's lock.
constexpr int kStopGraceMs = 250;
constexpr int kMaxBackoffMs = 1000;

std::atomic<int> g_busyTimeoutMs{5000};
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

struct FilterMap {
    std::mutex mutex;
    QMap<QString, QString> map;
};

// Both live from the first use of the class to the end of the process (never destroyed: writer
// threads may still run during static teardown).
FilterMap& filterMap()
{
    static auto* m = new FilterMap;
    return *m;
}

std::string encodePath(const QString& file)
{
    return QFile::encodeName(file).toStdString();
}

DataBase& requireStore()
{
    DataBase* store = DataBase::Existing();
    if (!store)
        throw DataBaseError("the record store has not been opened");
    return *store;
}

// Each connection serves one operation on one thread: no per-call locking inside the engine
// (it would take a mutex on every column read of a large query).
constexpr int kConnectionFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// Rows of one read of a streamed query: about a tenth of a second of export work, so the writer
// waits at most that long for its turn.
constexpr qint64 kExportRun = 4096;

// A double-quoted name that names no column must be an error: read as a text literal it would
// turn a filter on a missing column into a condition that every row meets.
SQLite::Database openConnection(const QString& file, int flags = kConnectionFlags, int busyTimeoutMs = -1)
{
    SQLite::Database db(encodePath(file), flags, busyTimeoutMs < 0 ? g_busyTimeoutMs.load() : busyTimeoutMs);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr));
    return db;
}

class RawStatement {
public:
    RawStatement(SQLite::Database& db, const std::string& sql) : _db(db.getHandle())
    {
        const int rc = sqlite3_prepare_v2(_db, sql.c_str(), int(sql.size()), &_stmt, nullptr);
        if (rc != SQLITE_OK)
            throw SQLite::Exception(_db, rc);
    }
    ~RawStatement() { sqlite3_finalize(_stmt); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    void Bind(const QList<QVariant>& values)
    {
        int index = 1;
        for (const QVariant& v : values) {
            int rc = SQLITE_OK;
            switch (v.typeId()) {
            case QMetaType::Double:
                rc = sqlite3_bind_double(_stmt, index, v.toDouble());
                break;
            case QMetaType::LongLong:
            case QMetaType::Int:
                rc = sqlite3_bind_int64(_stmt, index, v.toLongLong());
                break;
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text(_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            }
            if (rc != SQLITE_OK)
                throw SQLite::Exception(_db, rc);
            ++index;
        }
    }

    // True with a row, false when done.
    bool Step()
    {
        const int rc = sqlite3_step(_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw SQLite::Exception(_db, rc);
    }

    sqlite3_stmt* get() const { return _stmt; }

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

// Columns of the program's layout that the file's LcrData lacks; none when the table is complete
// or absent (an absent table is the engine's error to report).
QStringList missingColumns(SQLite::Database& db)
{
    RawStatement info(db, "PRAGMA table_info(\"LcrData\")");
    QSet<QString> present;
    while (info.Step())
        present.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))).toLower());
    QStringList missing;
    if (present.isEmpty())
        return missing;
    for (const auto& column : LcrDataTable::Columns())
        if (!present.contains(QString::fromLatin1(column.Name).toLower()))
            missing << QString::fromLatin1(column.Name);
    return missing;
}

void requireLayout(SQLite::Database& db, const QString& file)
{
    const QStringList missing = missingColumns(db);
    if (missing.isEmpty())
        return;
    throw DataBaseLayoutError(
        QStringLiteral("The table LcrData in \"%1\" lacks the columns %2. Nothing is stored in it, changed or "
                       "deleted; the file is left as it is.")
            .arg(file, missing.join(QStringLiteral(", ")))
            .toStdString());
}

// `head` with the filter's conditions and, when given, one more condition that they all must meet
// too (the filter joins its own with AND alone, so none needs parentheses).
std::string withFilter(const std::string& head, const DataBase::Filter& filter, const char* andAlso = nullptr)
{
    std::string sql = head;
    if (!filter.Where.isEmpty())
        sql += " " + filter.Where.toStdString();
    if (andAlso)
        sql += (filter.Where.isEmpty() ? " WHERE " : " AND ") + std::string(andAlso);
    return sql;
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
        SQLite::Database db = openConnection(file, kConnectionFlags, 0);
        sqlite3_busy_handler(db.getHandle(), writerBusyHandler, &wait);
        requireLayout(db, file);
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

struct Prefix {
    QChar unit;
    QChar prefix;
    int steps;  // powers of 1000
};

constexpr QChar kOhm(u'\u03A9');

const Prefix kPrefixes[] = {
    {kOhm, u'm', -1}, {kOhm, u'k', 1}, {kOhm, u'M', 2}, {kOhm, u'G', 3},
    {u'F', u'p', -4}, {u'F', u'n', -3}, {u'F', u'u', -2}, {u'F', u'm', -1},
    {u'H', u'n', -3}, {u'H', u'u', -2}, {u'H', u'm', -1},
};

// The number that a nominal-list code stands for: its display name read as a value bound, which
// scales as a stored nominal of the same text does, so the two compare equal to the bit. None
// for a code that the list does not hold.
std::optional<double> nominalOfCode(const QString& code)
{
    double number = 0.0;
    const QString name = Data::GetNameByKey(QStringLiteral("Std"), QString(), code);
    if (name.isEmpty() || !DataBase::ParseMainSecSQL(name, number))
        return std::nullopt;
    return number;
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
    g_busyTimeoutMs.store(std::max(0, milliseconds));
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
            openConnection(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            StructuredLog::Information(QStringLiteral("init db create over"));
        }
        // Also in an existing file: an empty one (0 bytes) or one without the table gets it, so
        // storing can work; a table that is there is left as it is.
        SQLite::Database db = openConnection(file);
        db.exec(LcrDataTable::CreateSql());
        if (!exists)
            StructuredLog::Information(QStringLiteral("init db create table"));
        requireLayout(db, file);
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
        const int timeout = g_busyTimeoutMs.load();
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

// --- the filter ------------------------------------------------------------------------------

void DataBase::SetQuery(const QString& name, const QString& val)
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    f.map.insert(name, val);
}

QMap<QString, QString> DataBase::QueryCmd()
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    return f.map;
}

QMap<QString, QString> DataBase::SetQueries(const QMap<QString, QString>& entries)
{
    auto& f = filterMap();
    std::lock_guard lock(f.mutex);
    f.map.insert(entries);
    return f.map;
}

DataBase::Filter DataBase::runQuery(const QMap<QString, QString>& cmd)
{
    static const QHash<QString, QString> listColumns = {
        {QStringLiteral("Module"), QStringLiteral("Module")},
        {QStringLiteral("Args"), QStringLiteral("Args")},
        {QStringLiteral("Model"), QStringLiteral("Model")},
        {QStringLiteral("Cycle"), QStringLiteral("Cycle")},
        {QStringLiteral("Bias"), QStringLiteral("Bias")},
        {QStringLiteral("Speed"), QStringLiteral("Speed")},
        {QStringLiteral("Range"), QStringLiteral("Range_val")},
        {QStringLiteral("Result"), QStringLiteral("Result")},
        {QStringLiteral("Compare"), QStringLiteral("Compare")},
        {QStringLiteral("Std"), QStringLiteral("Std")},
        {QStringLiteral("DianPing"), QStringLiteral("DianPing")},
    };
    struct Bound {
        const char* key;
        const char* condition;
    };
    static const Bound bounds[] = {
        {"minMainVal", "\"MainStdValue\" >= ?"},
        {"maxMainVal", "\"MainStdValue\" < ?"},
        {"minSecVal", "\"SecStdValue\" >= ?"},
        {"maxSecVal", "\"SecStdValue\" < ?"},
    };

    QStringList conditions;
    Filter filter;
    for (auto it = cmd.cbegin(); it != cmd.cend(); ++it) {
        const QString& key = it.key();
        const QString& value = it.value();
        StructuredLog::Information(QStringLiteral("key==%1,value=%2").arg(key, value));

        if (auto column = listColumns.constFind(key); column != listColumns.cend()) {
            if (value.isEmpty())
                continue;
            // A nominal is stored as the meter's text ("100.00e-9"), the list's code is "100":
            // compare the numbers.
            if (key == QLatin1String("Std")) {
                if (const auto nominal = nominalOfCode(value)) {
                    conditions << QStringLiteral("\"StdStdValue\" = ?");
                    filter.Bindings << QVariant(*nominal);
                    continue;
                }
            }
            conditions << QStringLiteral("\"%1\" = ?").arg(column.value());
            filter.Bindings << QVariant(value);
            continue;
        }
        const bool start = key == QLatin1String("StartTime");
        if (start || key == QLatin1String("EndTime")) {
            if (const auto seconds = NumberText::ParseInt32(value)) {
                StructuredLog::Information((start ? QStringLiteral("stime=%1") : QStringLiteral("endtime=%1"))
                                               .arg(*seconds));
                if (*seconds > 0) {
                    conditions << (start ? QStringLiteral("\"DateLine\" >= ?") : QStringLiteral("\"DateLine\" < ?"));
                    filter.Bindings << QVariant(qint64(*seconds));
                }
            }
            continue;
        }
        for (const Bound& bound : bounds) {
            if (key != QLatin1String(bound.key))
                continue;
            double number = 0.0;
            if (ParseMainSecSQL(value, number)) {
                conditions << QString::fromLatin1(bound.condition);
                filter.Bindings << QVariant(number);
            }
            break;
        }
    }
    if (!conditions.isEmpty())
        filter.Where = QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    return filter;
}

// --- query, delete, empty --------------------------------------------------------------------

std::vector<LcrData> DataBase::Query(int /*page*/, int /*size*/, const QMap<QString, QString>& queryCmd)
{
    const QString file = requireStore().FilePath();
    const Filter filter = runQuery(queryCmd);
    try {
        SQLite::Database db = openConnection(file);
        SQLite::Transaction read(db);  // the count and the rows from one state of the file
        requireLayout(db, file);

        RawStatement count(db, withFilter("SELECT COUNT(*) FROM \"LcrData\"", filter));
        count.Bind(filter.Bindings);
        const qint64 total = count.Step() ? sqlite3_column_int64(count.get(), 0) : 0;
        StructuredLog::Information(QStringLiteral("query %1").arg(total));

        std::vector<LcrData> rows;
        rows.reserve(size_t(total));
        RawStatement select(db, withFilter(LcrDataTable::SelectSql(), filter));
        select.Bind(filter.Bindings);
        LcrDataRowReader reader;
        while (select.Step()) {
            rows.emplace_back();
            reader.Read(select.get(), rows.back());
        }
        read.commit();
        return rows;
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

void DataBase::QueryEach(const std::string& columns, const std::function<bool(qint64)>& counted,
                         const std::function<void(sqlite3_stmt*)>& row, const QMap<QString, QString>& queryCmd)
{
    const QString file = requireStore().FilePath();
    const Filter filter = runQuery(queryCmd);
    try {
        SQLite::Database db = openConnection(file);
        // The count and the highest matching Id come from one state of the file. The rows are
        // then read in short runs by Id up to that Id, each run its own read: one read held over
        // a whole export (seconds at a million rows) would keep the writer from storing
        // readings for as long. Rows stored since the count have higher Ids and stay out.
        qint64 total = 0, lastId = 0;
        {
            SQLite::Transaction read(db);
            requireLayout(db, file);
            RawStatement count(db, withFilter("SELECT COUNT(*), MAX(\"Id\") FROM \"LcrData\"", filter));
            count.Bind(filter.Bindings);
            if (count.Step()) {
                total = sqlite3_column_int64(count.get(), 0);
                lastId = sqlite3_column_int64(count.get(), 1);
            }
            read.commit();
        }
        StructuredLog::Information(QStringLiteral("query %1").arg(total));
        if (!counted(total))
            return;

        RawStatement select(db, withFilter("SELECT " + columns + ", \"Id\" FROM \"LcrData\"", filter,
                                           "\"Id\" > ? AND \"Id\" <= ?") +
                                    " ORDER BY \"Id\" LIMIT " + std::to_string(kExportRun));
        select.Bind(filter.Bindings);
        const int afterIndex = int(filter.Bindings.size()) + 1;
        sqlite3_bind_int64(select.get(), afterIndex + 1, lastId);
        const int idColumn = sqlite3_column_count(select.get()) - 1;
        qint64 read = 0, after = std::numeric_limits<qint64>::min();
        // Stops at the count: a table emptied and filled again meanwhile numbers from 1 anew.
        while (read < total) {
            // Resetting ends the run's read; the filter's values stay bound.
            sqlite3_reset(select.get());
            sqlite3_bind_int64(select.get(), afterIndex, after);
            qint64 inRun = 0;
            while (read < total && select.Step()) {
                after = sqlite3_column_int64(select.get(), idColumn);
                row(select.get());
                ++read;
                ++inRun;
            }
            if (inRun < kExportRun)
                break;  // no more rows up to the counted Id: some were deleted meanwhile
        }
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

bool DataBase::Delete(const QMap<QString, QString>& queryCmd)
{
    const QString file = requireStore().FilePath();
    const Filter filter = runQuery(queryCmd);
    try {
        SQLite::Database db = openConnection(file);
        // The layout checked is the layout the rows are deleted from.
        SQLite::Transaction change(db, SQLite::TransactionBehavior::IMMEDIATE);
        requireLayout(db, file);
        RawStatement remove(db, withFilter("DELETE FROM \"LcrData\"", filter));
        remove.Bind(filter.Bindings);
        remove.Step();
        const bool deleted = sqlite3_changes(db.getHandle()) > 0;
        change.commit();
        return deleted;
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

void DataBase::TrunCate()
{
    const QString file = requireStore().FilePath();
    try {
        SQLite::Database db = openConnection(file);
        requireLayout(db, file);
        db.exec("DELETE FROM \"LcrData\"");
        try {
            SQLite::Statement reset(db, "UPDATE sqlite_sequence SET seq = 0 WHERE name = ?");
            reset.bind(1, "LcrData");
            reset.exec();
        } catch (const SQLite::Exception&) {
            // The rows are gone; a counter that cannot be reset only keeps numbering on.
        }
    } catch (const SQLite::Exception& e) {
        throw DataBaseError(e.what());
    }
}

// --- value bounds ----------------------------------------------------------------------------

bool DataBase::ParseMain(const QString& str, QString& outUnit, QString& lj, QString& fval, double& ret)
{
    outUnit = QStringLiteral("");
    lj = QStringLiteral("");
    fval = QStringLiteral("");
    ret = 0.0;
    if (str.isEmpty())
        return false;
    if (str.toLower() == QLatin1String("ol")) {
        fval = QStringLiteral("OL");
        ret = Config::OL;
        return true;
    }
    if (str.size() == 1)
        return false;

    QChar unit = str.back().toUpper();
    if (unit == u'R')
        unit = kOhm;
    if (unit != kOhm && unit != u'F' && unit != u'H')
        return false;

    const QChar candidate = str.at(str.size() - 2);
    const Prefix* prefix = nullptr;
    QString numberText;
    if (candidate >= u'0' && candidate <= u'9') {
        numberText = str.left(str.size() - 1);
    } else {
        for (const Prefix& p : kPrefixes) {
            if (p.unit == unit && p.prefix == candidate)
                prefix = &p;
        }
        if (!prefix)
            return false;
        numberText = str.left(str.size() - 2);
    }

    const auto number = NumberText::ParseDouble(numberText);
    if (!number)
        return false;

    // Scaled in the steps of a stored reading, so a bound and a reading of the same text are equal.
    ret = NumberText::ScaleByThousands(*number, prefix ? prefix->steps : 0);
    outUnit = QString(unit);
    lj = prefix ? QString(prefix->prefix) : QStringLiteral("");
    fval = numberText + lj + outUnit;
    StructuredLog::Information(QStringLiteral("src=%1,unit=%2,lj=%3").arg(str, outUnit, lj));
    return true;
}

bool DataBase::ParseMainSecVal(const QString& str, QString& outResult)
{
    QString unit, lj;
    double ret = 0.0;
    return ParseMain(str, unit, lj, outResult, ret);
}

bool DataBase::ParseMainSecSQL(const QString& str, double& val)
{
    QString unit, lj, fval;
    return ParseMain(str, unit, lj, fval, val);
}

} // namespace Velmora::Models
