/*
 * Turns one stepped SQLite row into an Excel::Row without making a record. Columns gives the
 * select list in the order Read indexes it, and Read refills a single member Row whose texts point
 * into the statement's own column buffers.
 */
#include "ExportRowReader.h"

#include "ClockTimeText.h"

#include <iterator>
#include <sqlite3.h>

namespace Velmora::Models {

const std::string& ExportRowReader::Columns()
{
    static const std::string columns =
        "\"Id\", \"DetModule\", \"Args\", \"Model\", \"Speed\", \"Range_val\", \"Cycle\", \"DianPing\", \"Bias\", "
        "\"Compare\", \"Std\", \"RongXian\", \"show_main\", \"show_sec\", \"CurDateTime\"";
    return columns;
}

const Excel::Row& ExportRowReader::Read(sqlite3_stmt* row)
{
    _row.Id = sqlite3_column_int64(row, 0);
    // Result columns 1 to 13 fill Texts in order; a NULL column gives a null view, which
    // Excel::Write leaves blank.
    for (int c = 0; c < int(std::size(_row.Texts)); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, c + 1));
        _row.Texts[c] = text ? std::string_view(text, size_t(sqlite3_column_bytes(row, c + 1))) : std::string_view();
    }

    const auto* time = reinterpret_cast<const char*>(sqlite3_column_text(row, 14));
    const auto clock =
        time ? ClockTimeText::ParseClockMsecs(std::string_view(time, size_t(sqlite3_column_bytes(row, 14))))
             : std::nullopt;
    // A NULL or unparsable CurDateTime falls back to ZonedTime::kZeroMsecs.
    _row.ClockMsecs = clock ? *clock : ZonedTime::kZeroMsecs;
    return _row;
}

} // namespace Velmora::Models
