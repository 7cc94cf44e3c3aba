#include "LcrDataRowReader.h"

#include "ClockTimeText.h"

#include <QDateTime>
#include <cstring>
#include <sqlite3.h>

namespace Velmora::Models {

namespace {
std::string_view columnBytes(sqlite3_stmt* row, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const int size = sqlite3_column_bytes(row, column);
    return text ? std::string_view(text, size_t(size)) : std::string_view();
}

ShortText readShort(sqlite3_stmt* row, int column)
{
    if (sqlite3_column_type(row, column) == SQLITE_NULL)
        return ShortText();
    return ShortText::FromUtf8(columnBytes(row, column));
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

Code LcrDataRowReader::readCode(sqlite3_stmt* row, int column, CodeColumn& cache)
{
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        cache.valid = true;
        cache.null = true;
        cache.code = Code();
        return cache.code;
    }
    const std::string_view bytes = columnBytes(row, column);
    if (cache.valid && !cache.null && cache.bytes == bytes)
        return cache.code;
    cache.valid = true;
    cache.null = false;
    cache.bytes.assign(bytes);
    cache.code = Code::FromUtf8(bytes);
    return cache.code;
}

ZonedTime LcrDataRowReader::ReadTime(const char* text, int size)
{
    if (!text)
        return ZonedTime{};
    const auto clock = ClockTimeText::ParseClockMsecs(std::string_view(text, size_t(size)));
    if (!clock)
        return ZonedTime{};
    // Offsets change at whole minutes, so one lookup per clock minute suffices.
    const qint64 minute = floorDiv(*clock, 60000);
    if (!_hasOffset || minute != _offsetMinute) {
        int y, mo, d, h, mi, s, ms;
        ClockTimeText::Split(minute * 60000, y, mo, d, h, mi, s, ms);
        const QDateTime local(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
        _offsetSeconds = local.isValid() ? local.offsetFromUtc() : 0;
        _offsetMinute = minute;
        _hasOffset = true;
    }
    return ZonedTime{*clock - qint64(_offsetSeconds) * 1000, _offsetSeconds};
}

void LcrDataRowReader::Read(sqlite3_stmt* row, LcrData& r)
{
    int c = 0;
    int k = 0;
    r.Id = sqlite3_column_int(row, c++);
    r.Module = readCode(row, c++, _codes[k++]);
    r.DetModule = readCode(row, c++, _codes[k++]);
    r.Cycle = readCode(row, c++, _codes[k++]);
    r.Speed = readCode(row, c++, _codes[k++]);
    r.Compare = readCode(row, c++, _codes[k++]);
    r.Args = readCode(row, c++, _codes[k++]);
    r.DianPing = readCode(row, c++, _codes[k++]);
    r.Range = readCode(row, c++, _codes[k++]);
    r.Std = readCode(row, c++, _codes[k++]);
    r.Selector = readCode(row, c++, _codes[k++]);
    r.Model = readCode(row, c++, _codes[k++]);
    r.DetModel = readCode(row, c++, _codes[k++]);
    r.Bias = readCode(row, c++, _codes[k++]);
    r.Result = readCode(row, c++, _codes[k++]);
    r.RongXian = readCode(row, c++, _codes[k++]);
    r.MainVal = readShort(row, c++);
    r.SecVal = readShort(row, c++);
    r.MainStdValue = sqlite3_column_double(row, c++);
    r.SecStdValue = sqlite3_column_double(row, c++);
    r.StdStdValue = sqlite3_column_double(row, c++);
    r.DateLine = sqlite3_column_int64(row, c++);
    r.show_std = readCode(row, c++, _codes[k++]);
    r.show_main = readShort(row, c++);
    r.show_sec = readShort(row, c++);
    r.show_main_unit = readCode(row, c++, _codes[k++]);
    r.show_sec_unit = readCode(row, c++, _codes[k++]);
    const auto* time = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
    r.CurDateTime = ReadTime(time, sqlite3_column_bytes(row, c));
}

} // namespace Velmora::Models
