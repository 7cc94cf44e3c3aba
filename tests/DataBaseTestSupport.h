#pragma once

// Shared by the record store's tests: one store per test process on a temporary folder, a direct
// connection for arranging rows, a log recorder and waiting helpers.

#include "LogRecorder.h"
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LcrDataTable.h"
#include "Models/Logs.h"
#include "Models/StructuredLog.h"
#include "SampleRecord.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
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

// Settings and the store on this process's temporary folder, made once before any test runs.
class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Config::Instance().SetCurPath(StoreDir().path());
        Data::InitData();
        Store();
    }
};

inline SQLite::Database Connect(int busyTimeoutMs = 5000)
{
    return SQLite::Database(Store().FilePath().toStdString(), SQLite::OPEN_READWRITE, busyTimeoutMs);
}

// A complete record; `n` goes into DateLine so that row order can be checked. Every text column
// holds a value of its own, so a filter or a mapping that reads the wrong column shows.
inline LcrData MakeRecord(qint64 n, const QString& module = QStringLiteral("R"))
{
    LcrData r = Velmora::Tests::SampleRecord();
    r.Module = module;
    r.DetModule = QStringLiteral("Ls");
    r.Cycle = QStringLiteral("1000");
    r.Compare = QStringLiteral("1");
    r.Selector = QStringLiteral("Cs");
    r.DetModel = QStringLiteral("PAR");
    r.show_sec_unit = QStringLiteral("Xs");
    r.DianPing = QStringLiteral("1.0");
    r.Result = QStringLiteral("PASS");
    r.MainVal = QStringLiteral("1.2345e3");
    r.SecVal = QStringLiteral("0.5e0");
    r.MainStdValue = 1234.5;
    r.SecStdValue = 0.5;
    r.DateLine = n;
    r.show_main = QStringLiteral("1.2345k");
    r.show_sec = QStringLiteral("0.5000");
    r.show_main_unit = QStringLiteral("Rs");
    r.CurDateTime = ZonedTime::FromDateTime(
        QDateTime::fromSecsSinceEpoch(1735700000 + n, Qt::OffsetFromUTC, 8 * 3600));
    return r;
}

inline void InsertDirect(const std::vector<LcrData>& records, int busyTimeoutMs = 5000)
{
    auto db = Connect(busyTimeoutMs);
    SQLite::Statement insert(db, LcrDataTable::InsertSql());
    for (const auto& r : records) {
        insert.reset();
        LcrDataTable::BindInsert(insert, r);
        insert.exec();
    }
}

// Records 1 to `count` (MakeRecord's DateLine) in one transaction.
inline void FillRecords(qint64 count)
{
    auto db = Connect();
    SQLite::Transaction fill(db);
    SQLite::Statement insert(db, LcrDataTable::InsertSql());
    for (qint64 n = 1; n <= count; ++n) {
        insert.reset();
        LcrDataTable::BindInsert(insert, MakeRecord(n));
        insert.exec();
    }
    fill.commit();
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

// A "data.db" of another program or an older layout at `file`: LcrData without the columns
// `dropped`, holding ten rows with a number in every column.
inline void WriteForeignTable(const QString& file, const QStringList& dropped)
{
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    QStringList columns, names, marks;
    for (const auto& c : LcrDataTable::Columns()) {
        const QString name = QString::fromLatin1(c.Name);
        if (dropped.contains(name))
            continue;
        columns << QStringLiteral("\"%1\" %2").arg(name, QString::fromLatin1(c.Type))
                       + (name == QLatin1String("Id") ? QStringLiteral(" PRIMARY KEY AUTOINCREMENT") : QString());
        if (name != QLatin1String("Id")) {
            names << QStringLiteral("\"%1\"").arg(name);
            marks << QStringLiteral("?");
        }
    }
    db.exec(QStringLiteral("CREATE TABLE \"LcrData\"(%1)").arg(columns.join(QLatin1Char(','))).toStdString());
    SQLite::Statement insert(db, QStringLiteral("INSERT INTO \"LcrData\"(%1) VALUES(%2)")
                                     .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                     .toStdString());
    for (int row = 1; row <= 10; ++row) {
        insert.reset();
        for (int i = 1; i <= int(marks.size()); ++i)
            insert.bind(i, row * 1000.0);
        insert.exec();
    }
}

inline int ForeignRowCount(const QString& file)
{
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM LcrData").getInt();
}

// Texts queued for the main window's log box since the last call.
inline QStringList TakeLogBox()
{
    QStringList texts;
    QString text;
    while (Logs::getQueue().TryDequeue(text))
        texts << text;
    return texts;
}

inline bool LogBoxShows(QStringList& seen, const QString& part, int timeoutMs = 20000)
{
    return WaitUntil(
        [&] {
            seen << TakeLogBox();
            for (const QString& text : seen)
                if (text.contains(part))
                    return true;
            return false;
        },
        timeoutMs);
}

using LogRecorder = Velmora::Tests::LogRecorder;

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
