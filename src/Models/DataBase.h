#pragma once

#include "ConcurrentQueue.h"
#include "LcrData.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Velmora::Models {

// A failure of the database engine, carrying the engine's message.
class DataBaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record store over "data.db": write queue and writer thread, filter map, query, delete.
class DataBase {
public:
    // The one store; the first call fixes the directory ("" is taken as ".").
    static DataBase& Instance(const QString& path);
    // The store if Instance has been called, else nullptr.
    static DataBase* Existing();

    // Throws DataBaseError when the file or its table cannot be created.
    bool _init();

    // Writer. The connection calls StartWriter (sets isRunning, returns this run's number) and
    // runs Run(number) on a thread of its own; StopWriter clears isRunning. A writer ends when the
    // flag is cleared or a newer run has started, after storing what is queued.
    quint64 StartWriter();
    void StopWriter();
    void Run(quint64 runNumber);
    std::atomic<bool> isRunning{true};

    static void Send(const LcrData& lcrData);
    static ConcurrentQueue<LcrData>& WriteQueue();

    static void SetQuery(const QString& name, const QString& val);
    static QMap<QString, QString> QueryCmd();  // a consistent snapshot of the filter map

    struct Filter {
        QString Where;            // "" or "WHERE ..." with ? placeholders only
        QList<QVariant> Bindings; // values bound to the placeholders, in order
    };
    static Filter runQuery();

    // Throw DataBaseError with the engine's message.
    static std::vector<LcrData> Query(int page, int size);
    static bool Delete();
    static void TrunCate();

    static bool ParseMain(const QString& str, QString& outUnit, QString& lj, QString& fval, double& ret);
    static bool ParseMainSecVal(const QString& str, QString& outResult);
    static bool ParseMainSecSQL(const QString& str, double& val);

    void Dispose();

    // How long an operation waits for another connection's lock before it fails (5000 ms).
    static void SetBusyTimeout(int milliseconds);

    QString FilePath() const;  // the directory joined with "data.db"

private:
    explicit DataBase(const QString& path);

    QString _path;
    QString _name = QStringLiteral("data.db");
    bool _disposed = false;
    std::mutex _locker;
    QString _connectString;
    std::atomic<quint64> _runNumber{0};
};

} // namespace Velmora::Models
