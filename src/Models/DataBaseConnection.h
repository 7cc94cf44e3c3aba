#pragma once

#include <QString>
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

// How every operation of the record store, the writer's and the queries', opens and checks its
// own short-lived connection to "data.db".
namespace Velmora::Models::DataBaseConnection {

// Each connection serves one operation on one thread: no per-call locking inside the engine
// (it would take a mutex on every column read of a large query).
constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// How long an operation waits for another connection's lock (DataBase::SetBusyTimeout).
int BusyTimeoutMs();
void SetBusyTimeoutMs(int milliseconds);

// A negative `busyTimeoutMs` takes BusyTimeoutMs(). Double-quoted names are never text
// literals on it, so a missing column is an error.
SQLite::Database Open(const QString& file, int flags = kFlags, int busyTimeoutMs = -1);

// Throws DataBaseLayoutError naming the file and the columns when its LcrData lacks some.
void RequireLayout(SQLite::Database& db, const QString& file);

} // namespace Velmora::Models::DataBaseConnection
