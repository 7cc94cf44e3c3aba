/*
 * Reads a row of LcrDataTable::SelectColumns into a record by position: Read advances the column
 * index c and, for code columns only, the cache index k, so the order of its steps must match the
 * table's column order and k must stay below kCodeColumns. Code columns go through readCode's
 * per-column cache, text columns are copied, and the last column's clock text becomes a zoned time
 * through ReadTime, using the DateLine read just before it.
 */
#include "LcrDataRowReader.h"

#include "ClockTimeText.h"

#include <QDateTime>
#include <cstring>
#include <sqlite3.h>

namespace Velmora::Models {

namespace {

// A column's text; a null pointer for NULL. The columns are NOT NULL in the program's files, but
// a file made elsewhere may hold NULLs, so a NULL is told apart by the pointer alone, without
// asking for the column's type.
struct Text {
    const char* data;
    size_t size;
    std::string_view view() const { return {data, size}; }
};

Text columnText(sqlite3_stmt* row, int column)
{
    // One handle for both reads: the statement serves this thread alone.
    sqlite3_value* value = sqlite3_column_value(row, column);
    // The byte count is asked after the text, so it counts the UTF-8 form just produced; a NULL
    // gives a null pointer and a size of 0.
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {data, data ? size_t(sqlite3_value_bytes(value)) : 0};
}

void readShort(sqlite3_stmt* row, int column, ShortText& out)
{
    const Text text = columnText(row, column);
    if (text.data)
        out.SetUtf8(text.view());
    else
        out = ShortText();
}

bool sameBytes(const std::string& a, std::string_view b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

// Rounds toward minus infinity: floorDiv(-1500, 1000) is -2, where '/' gives -1.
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
    const Text text = columnText(row, column);
    if (!text.data)
        return Code();
    const std::string_view bytes = text.view();
    // The entry that matched last is tried first, then all used entries in slot order.
    if (cache.used > 0 && sameBytes(cache.entries[size_t(cache.last)].bytes, bytes))
        return cache.entries[size_t(cache.last)].code;
    for (int i = 0; i < cache.used; ++i) {
        if (sameBytes(cache.entries[size_t(i)].bytes, bytes)) {
            cache.last = i;
            return cache.entries[size_t(i)].code;
        }
    }
    int slot;
    // Free slots fill first; once all 8 are used, new texts replace slots 0, 1, 2 and so on in
    // turn, whatever was hit recently.
    if (cache.used < CodeColumn::kWays) {
        slot = cache.used++;
    } else {
        slot = cache.next;
        cache.next = (cache.next + 1) % CodeColumn::kWays;
    }
    CodeColumn::Entry& entry = cache.entries[size_t(slot)];
    entry.bytes.assign(bytes);
    entry.code = Code::FromUtf8(bytes);
    cache.last = slot;
    return entry.code;
}

ZonedTime LcrDataRowReader::ReadTime(const char* text, int size, qint64 dateLine)
{
    if (!text)
        return ZonedTime{};
    const auto clock = ClockTimeText::ParseClockMsecs(std::string_view(text, size_t(size)));
    if (!clock)
        return ZonedTime{};
    // Every zone's offset lies within a day of UTC.
    constexpr qint64 kDay = 86400;
    // The stored offset in seconds: a clock of 08:00 with DateLine at 00:00 UTC that day gives
    // 28800, and the instant is the clock less 28800000 ms.
    const qint64 stored = floorDiv(*clock, 1000) - dateLine;
    if (stored > -kDay && stored < kDay)
        return ZonedTime{*clock - stored * 1000, qint32(stored)};
    // Offsets change at whole minutes, so one lookup per clock minute suffices.
    const qint64 minute = floorDiv(*clock, 60000);
    // One cached offset for the whole reader: a row whose clock minute differs from the last
    // looked-up one triggers a new lookup.
    if (!_hasOffset || minute != _offsetMinute) {
        int y, mo, d, h, mi, s, ms;
        ClockTimeText::Split(minute * 60000, y, mo, d, h, mi, s, ms);
        const QDateTime local(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
        // A local date-time that Qt finds invalid gives offset 0, so the clock is read as UTC.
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
    r.Id = sqlite3_column_int64(row, c++);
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
    readShort(row, c++, r.MainVal);
    readShort(row, c++, r.SecVal);
    r.MainStdValue = sqlite3_column_double(row, c++);
    r.SecStdValue = sqlite3_column_double(row, c++);
    r.StdStdValue = sqlite3_column_double(row, c++);
    r.DateLine = sqlite3_column_int64(row, c++);
    r.show_std = readCode(row, c++, _codes[k++]);
    readShort(row, c++, r.show_main);
    readShort(row, c++, r.show_sec);
    r.show_main_unit = readCode(row, c++, _codes[k++]);
    r.show_sec_unit = readCode(row, c++, _codes[k++]);
    // Read last, after DateLine, which ReadTime needs.
    const Text time = columnText(row, c);
    r.CurDateTime = ReadTime(time.data, int(time.size), r.DateLine);
}

} // namespace Velmora::Models
