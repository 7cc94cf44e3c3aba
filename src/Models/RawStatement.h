#pragma once

#include <QList>
#include <QVariant>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace SQLite {
class Database;
}

namespace Velmora::Models {

// One prepared statement read row by row straight from the engine: a large query reads each
// column once, with no wrapper object per value. Engine failures throw SQLite::Exception.
class RawStatement {
public:
    RawStatement(SQLite::Database& db, const std::string& sql);
    ~RawStatement();
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // Binds the values to the placeholders from the first, in order: doubles as reals, integers
    // as integers, everything else as UTF-8 text.
    void Bind(const QList<QVariant>& values);

    // True with a row, false when done.
    bool Step();

    sqlite3_stmt* get() const { return _stmt; }

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

} // namespace Velmora::Models
