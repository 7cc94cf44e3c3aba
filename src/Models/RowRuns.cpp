#include "RowRuns.h"

#include "RawStatement.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace Velmora::Models {

namespace {

// About a hundredth of a second of a query's work, a tenth of an export's: what a reading
// waits at most for its turn.
std::atomic<qint64> runRows{4096};

constexpr const char* kInRun = "\"Id\" > ? AND \"Id\" <= ?";

// Binds the run's Ids after the filter's values.
void bindRun(RawStatement& statement, int afterIndex, qint64 after, qint64 last)
{
    sqlite3_bind_int64(statement.get(), afterIndex, after);
    sqlite3_bind_int64(statement.get(), afterIndex + 1, last);
}

} // namespace

void RowRuns::SetRunRows(qint64 rows) { runRows.store(std::max<qint64>(1, rows)); }

qint64 RowRuns::RunRows() { return runRows.load(); }

RowRuns::RowRuns(SQLite::Database& db, const DataBase::Filter& filter, std::function<bool()> stopped)
    : _db(db), _filter(filter), _stopped(std::move(stopped))
{
}

bool RowRuns::Count()
{
    const qint64 size = RunRows();
    qint64 highest = 0;
    {
        RawStatement max(_db, "SELECT MAX(\"Id\") FROM \"LcrData\"");
        if (!max.Step() || sqlite3_column_type(max.get(), 0) == SQLITE_NULL)
            return !stopped();
        highest = sqlite3_column_int64(max.get(), 0);
    }
    // The Id that ends a run: the size-th row after the last run, found without reading a column.
    RawStatement end(_db, "SELECT \"Id\" FROM \"LcrData\" WHERE \"Id\" > ? ORDER BY \"Id\" LIMIT 1 OFFSET ?");
    RawStatement count(_db, _filter.Sql("SELECT COUNT(*) FROM \"LcrData\"", kInRun));
    count.Bind(_filter.Bindings);
    const int afterIndex = int(_filter.Bindings.size()) + 1;

    qint64 after = std::numeric_limits<qint64>::min();
    while (after < highest) {
        if (stopped())
            return false;
        sqlite3_reset(end.get());
        sqlite3_bind_int64(end.get(), 1, after);
        sqlite3_bind_int64(end.get(), 2, size - 1);
        const bool full = end.Step() && sqlite3_column_int64(end.get(), 0) <= highest;
        const qint64 last = full ? sqlite3_column_int64(end.get(), 0) : highest;
        sqlite3_reset(end.get());
        // Without a condition a full run matches every one of its rows.
        qint64 matches = size;
        if (!full || !_filter.Where.isEmpty()) {
            bindRun(count, afterIndex, after, last);
            matches = count.Step() ? sqlite3_column_int64(count.get(), 0) : 0;
            sqlite3_reset(count.get());
        }
        if (matches > 0)
            _runs.push_back({after, last, matches});
        _total += matches;
        after = last;
    }
    return true;
}

bool RowRuns::Read(const std::string& columns, const std::function<void(sqlite3_stmt*)>& row)
{
    RawStatement select(_db, _filter.Sql("SELECT " + columns + " FROM \"LcrData\"", kInRun) + " ORDER BY \"Id\"");
    select.Bind(_filter.Bindings);
    const int afterIndex = int(_filter.Bindings.size()) + 1;
    qint64 read = 0;
    for (const Run& run : _runs) {
        if (read >= _total)
            break;
        if (stopped())
            return false;
        bindRun(select, afterIndex, run.after, run.last);
        while (read < _total && select.Step()) {
            row(select.get());
            ++read;
        }
        sqlite3_reset(select.get());
    }
    return true;
}

} // namespace Velmora::Models
