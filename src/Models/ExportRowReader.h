#pragma once

#include "Excel.h"

#include <string>

struct sqlite3_stmt;

namespace Velmora::Models {

// Turns stored rows into the export's sheet rows straight from the engine's column texts, so an
// export makes no record per row. The sheet shows what a record read from the row would show.
class ExportRowReader {
public:
    // The columns to select, in the order Read takes them: Id, the texts of columns B to N, and
    // CurDateTime.
    static const std::string& Columns();

    // The row stays valid until the statement steps again or the next Read.
    const Excel::Row& Read(sqlite3_stmt* row);

private:
    Excel::Row _row;
};

} // namespace Velmora::Models
