#include "ExportRowReader.h"

#include "ClockTimeText.h"

#include <QString>
#include <sqlite3.h>

namespace Velmora::Models {

namespace {
bool isAscii(const char* text, int size)
{
    unsigned char any = 0;
    for (int i = 0; i < size; ++i)
        any |= static_cast<unsigned char>(text[i]);
    return any < 0x80;
}
} // namespace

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
    for (int c = 0; c < kCodeColumns; ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, c + 1));
        if (text) {
            // A record holds these as UTF-16 codes: other bytes than ASCII read back as that
            // decoding gives them (an invalid sequence as U+FFFD).
            const int size = sqlite3_column_bytes(row, c + 1);
            if (!isAscii(text, size)) {
                _converted[c] = QString::fromUtf8(text, size).toUtf8().toStdString();
                text = _converted[c].c_str();
            }
        }
        _row.Texts[c] = text;
    }
    // Readings as shown are held as their bytes.
    _row.Texts[11] = reinterpret_cast<const char*>(sqlite3_column_text(row, 12));
    _row.Texts[12] = reinterpret_cast<const char*>(sqlite3_column_text(row, 13));

    const auto* time = reinterpret_cast<const char*>(sqlite3_column_text(row, 14));
    const auto clock =
        time ? ClockTimeText::ParseClockMsecs(std::string_view(time, size_t(sqlite3_column_bytes(row, 14))))
             : std::nullopt;
    _row.ClockMsecs = clock ? *clock : ZonedTime::kZeroMsecs;
    return _row;
}

} // namespace Velmora::Models
