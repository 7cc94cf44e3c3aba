#pragma once

#include "ConcurrentQueue.h"
#include "LcrData.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace Velmora::Models {

// A failure of the database engine, carrying the engine's message.
class DataBaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "data.db" holds a table LcrData that lacks columns of the program's layout: the store neither
// writes to, deletes from nor alters it. The message names the file and the missing columns.
class DataBaseLayoutError : public DataBaseError {
public:
    using DataBaseError::DataBaseError;
};

// The record store over "data.db": write queue and writer thread, filter map, query, delete.
class DataBase {
public:
    // The one store; the first call fixes the directory ("" is taken as ".").
    static DataBase& Instance(const QString& path);
    // The store if Instance has been called, else nullptr.
    static DataBase* Existing();

    // Creates the file when it is missing and the table when the file lacks it; true when the file
    // was created. Throws DataBaseError naming the file when it cannot be opened or made, and
    // DataBaseLayoutError when its table lacks columns.
    bool _init();

    // Writer. The connection calls StartWriter (sets isRunning, returns this run's number) and
    // runs Run(number) on a thread of its own; StopWriter clears isRunning. A writer ends when the
    // flag is cleared or a newer run has started, after storing what is queued.
    quint64 StartWriter();
    void StopWriter();
    void Run(quint64 runNumber);
    std::atomic<bool> isRunning{true};

    // At exit, once no writer runs: stores what is still queued, trying for up to `limit`.
    struct Unstored {
        size_t Count = 0;
        QString Error;  // the engine's message of the last failure
    };
    Unstored StoreQueuedAtExit(std::chrono::milliseconds limit);

    static void Send(const LcrData& lcrData);
    static ConcurrentQueue<LcrData>& WriteQueue();

    static void SetQuery(const QString& name, const QString& val);
    static QMap<QString, QString> QueryCmd();  // a consistent snapshot of the filter map
    // Sets every entry of `entries` at once and returns the whole map as it then stands, so an
    // action can act on exactly what it wrote whatever other windows write meanwhile.
    static QMap<QString, QString> SetQueries(const QMap<QString, QString>& entries);

    struct Filter {
        QString Where;            // "" or "WHERE ..." with ? placeholders only
        QList<QVariant> Bindings; // values bound to the placeholders, in order
        // `head` with these conditions and, when given, one more that the rows must meet too
        // (placeholders after the Bindings').
        std::string Sql(const std::string& head, const char* andAlso = nullptr) const;
    };
    // The filter map as it stands unless a map is given, here and below.
    static Filter runQuery(const QMap<QString, QString>& queryCmd = QueryCmd());

    // Throw DataBaseError with the engine's message.
    // Query reads as QueryEach does. `stopped`, when given, is asked between runs: once it says
    // true the read ends there and the list is empty.
    static std::vector<LcrData> Query(int page, int size, const QMap<QString, QString>& queryCmd = QueryCmd(),
                                      const std::function<bool()>& stopped = {});
    // A Delete that the program has ended without (RunningDeletes::Abandon) rolls back and
    // returns false.
    static bool Delete(const QMap<QString, QString>& queryCmd = QueryCmd());
    static void TrunCate();
    // The rows Query lists, without holding them: `counted` gets the number of matching rows
    // (false ends the read there), then `row` gets each of those rows, in Id order, as
    // "SELECT <columns> FROM LcrData" steps. The rows are counted and read in short runs, each
    // its own read of the file, so the writer is never kept waiting long; rows stored after the
    // read began are left out, rows deleted meanwhile are missed. `stopped`, when given, is asked
    // before each run. True when read to the end. Throws DataBaseError with the engine's message;
    // what the callbacks throw passes through.
    static bool QueryEach(const std::string& columns, const std::function<bool(qint64 count)>& counted,
                          const std::function<void(sqlite3_stmt* row)>& row,
                          const QMap<QString, QString>& queryCmd, const std::function<bool()>& stopped = {});

    static bool ParseMain(const QString& str, QString& outUnit, QString& lj, QString& fval, double& ret);
    static bool ParseMainSecVal(const QString& str, QString& outResult);
    static bool ParseMainSecSQL(const QString& str, double& val);

    void Dispose();

    // How long an operation waits for another connection's lock before it fails (5000 ms).
    static void SetBusyTimeout(int milliseconds);
    // Table rows that one run of Query and QueryEach visits at most (4,096).
    static void SetRunRows(qint64 rows);

    QString FilePath() const;  // the directory joined with "data.db"

private:
    explicit DataBase(const QString& path);

    QString _path;
    QString _name = QStringLiteral("data.db");
    bool _disposed = false;
    std::mutex _locker;
    QString _connectString;
    std::atomic<quint64> _runNumber{0};

    // Whether storing fails, told to the operator once per failure and once on recovery; guarded
    // by the writers' lock.
    void noteFailure(const QString& error);
    void noteStored(size_t waiting);
    bool _failing = false;
    std::atomic<bool> _announceAgain{false};  // a new connection tells of a failure again
    qint64 _backlogLeft = -1;  // waiting readings still to store after recovery; -1 before it
    qint64 _storedSinceFailure = 0;
    QString _lastError;
};

} // namespace Velmora::Models
