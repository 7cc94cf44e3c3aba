#pragma once

#include "LcrData.h"

#include <array>
#include <string>

struct sqlite3_stmt;

namespace Velmora::Models {

// Turns rows of LcrDataTable::SelectColumns into records. Reading a million rows is the records
// window's common case, so the reader keeps per-column state across rows: a code column whose
// bytes equal one of that column's recent texts reuses its Code instead of interning the text
// again, and where a row's clock time disagrees with its instant the local UTC offset is looked up
// once per clock minute.
class LcrDataRowReader {
public:
    // Fills every field of `out`. A NULL reads as the null text, 0 or the zero date-time.
    void Read(sqlite3_stmt* row, LcrData& out);

    // The stored clock time at the instant stored beside it (`dateLine`, Unix seconds): the offset
    // is the clock's distance from that instant, so a reading made on another zone's clock keeps
    // its instant. Where the two cannot belong together (more than a day apart), the clock time is
    // read as local time of this machine. An unreadable text gives the zero date-time.
    ZonedTime ReadTime(const char* text, int size, qint64 dateLine);

private:
    // The last distinct texts of one code column, replaced round robin.
    struct CodeColumn {
        static constexpr int kWays = 8;
        struct Entry {
            std::string bytes;
            Code code;
        };
        std::array<Entry, kWays> entries;
        int used = 0;
        int last = 0;  // the entry that matched last: rows mostly repeat their predecessor
        int next = 0;  // the entry a new text replaces once all are used
    };
    static Code readCode(sqlite3_stmt* row, int column, CodeColumn& cache);

    static constexpr int kCodeColumns = 18;
    std::array<CodeColumn, kCodeColumns> _codes;
    bool _hasOffset = false;
    qint64 _offsetMinute = 0;
    qint32 _offsetSeconds = 0;
};

} // namespace Velmora::Models
