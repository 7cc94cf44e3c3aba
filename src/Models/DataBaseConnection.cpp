#include "DataBaseConnection.h"

#include "DataBase.h"
#include "LcrDataTable.h"
#include "RawStatement.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <atomic>

namespace Velmora::Models::DataBaseConnection {

namespace {

std::atomic<int> g_busyTimeoutMs{5000};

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

} // namespace

int BusyTimeoutMs()
{
    return g_busyTimeoutMs.load();
}

void SetBusyTimeoutMs(int milliseconds)
{
    g_busyTimeoutMs.store(milliseconds);
}

// A double-quoted name that names no column must be an error: read as a text literal it would
// turn a filter on a missing column into a condition that every row meets.
SQLite::Database Open(const QString& file, int flags, int busyTimeoutMs)
{
    SQLite::Database db(QFile::encodeName(file).toStdString(), flags,
                        busyTimeoutMs < 0 ? g_busyTimeoutMs.load() : busyTimeoutMs);
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
    sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr));
    return db;
}

void RequireLayout(SQLite::Database& db, const QString& file)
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

} // namespace Velmora::Models::DataBaseConnection
