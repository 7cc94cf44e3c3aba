#pragma once

#include "DataBase.h"

#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace SQLite {
class Database;
}

namespace Velmora::Models {

// The rows of LcrData that match a filter, read in short runs by Id, each run a read of the file
// of its own. In the store's journal mode a read keeps the writer from committing until it ends,
// so no read spans more than one run, however many rows match: a reading arriving meanwhile
// waits for one run at most. The rows up to the highest Id stored at the start are first counted,
// run by run; the runs that hold matches are then read again, in Id order. Rows stored after the
// start are left out; rows deleted meanwhile are missed.
class RowRuns {
public:
    // Table rows that one run visits at most, matching or not (4,096).
    static void SetRunRows(qint64 rows);
    static qint64 RunRows();

    // `stopped`, when given, is asked before each run: once it says true, no further run starts.
    RowRuns(SQLite::Database& db, const DataBase::Filter& filter, std::function<bool()> stopped);

    // Counts the matching rows; false when stopped first.
    bool Count();
    qint64 Total() const { return _total; }

    // Gives `row` each matching row of the counted runs as "SELECT <columns>" steps, up to the
    // count (a table emptied and filled again meanwhile numbers from 1 anew); false when stopped
    // first.
    bool Read(const std::string& columns, const std::function<void(sqlite3_stmt* row)>& row);

private:
    struct Run {
        qint64 after;  // the Ids above this
        qint64 last;   // up to this one
        qint64 matches;
    };
    bool stopped() const { return _stopped && _stopped(); }

    SQLite::Database& _db;
    const DataBase::Filter& _filter;
    std::function<bool()> _stopped;
    std::vector<Run> _runs;  // those with matches
    qint64 _total = 0;
};

} // namespace Velmora::Models
