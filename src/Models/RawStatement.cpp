/*
 * Wraps one sqlite3_stmt prepared on a SQLite::Database's handle. The constructor prepares it,
 * Bind fills placeholders from index 1, Step advances, and the destructor finalizes. get exposes
 * the statement for direct sqlite3_column_* reads. Only the handle is kept, so the Database must
 * outlive this object.
 */
#include "RawStatement.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace Velmora::Models {

RawStatement::RawStatement(SQLite::Database& db, const std::string& sql) : _db(db.getHandle())
{
    const int rc = sqlite3_prepare_v2(_db, sql.c_str(), int(sql.size()), &_stmt, nullptr);
    if (rc != SQLITE_OK)
        throw SQLite::Exception(_db, rc);
}

RawStatement::~RawStatement()
{
    sqlite3_finalize(_stmt);
}

void RawStatement::Bind(const QList<QVariant>& values)
{
    int index = 1;
    for (const QVariant& v : values) {
        int rc = SQLITE_OK;
        switch (v.typeId()) {
        case QMetaType::Double:
            rc = sqlite3_bind_double(_stmt, index, v.toDouble());
            break;
        case QMetaType::LongLong:
        // Int and LongLong both bind as 64-bit integers; any other type, such as bool, goes
        // through toString as text.
        case QMetaType::Int:
            rc = sqlite3_bind_int64(_stmt, index, v.toLongLong());
            break;
        default: {
            const QByteArray text = v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since `text` is destroyed at the end
            // of this case.
            rc = sqlite3_bind_text(_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK)
            throw SQLite::Exception(_db, rc);
        ++index;
    }
}

bool RawStatement::Step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code, busy or constraint failures included, becomes an exception.
    throw SQLite::Exception(_db, rc);
}

} // namespace Velmora::Models
