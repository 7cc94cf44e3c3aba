/*
 * Converts between clock milliseconds since 1970-01-01 and civil date and time fields, using
 * day-number arithmetic on years that start in March, and writes and reads the fixed stored text.
 * Format adds the offset to the UTC milliseconds, splits the result and writes each field
 * zero-padded. ParseClockMsecs checks the text field by field, then rebuilds the milliseconds
 * through ClockMsecs.
 */
#include "ClockTimeText.h"

namespace Velmora::Models {

namespace {
constexpr qint64 kMsecsPerDay = 86400000;

// Rounds toward negative infinity: floorDiv(-1, 86400000) is -1, not 0, so a time before 1970
// lands on the earlier day.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Proleptic Gregorian calendar day numbers (days since 1970-01-01).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years start in March here, so a leap day ends the year; January and February count with the
    // year before.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080
    // - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // Adding (m <= 2) undoes the March-based year shift.
    y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Zero-pads to at least width digits and never cuts a longer value: value 7 with width 2 appends
// "07".
void appendDigits(std::string& out, qint64 value, int width)
{
    char buf[24];
    int n = 0;
    do {
        buf[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0)
        out.push_back(buf[--n]);
}

// Needs exactly count ASCII digits at pos; a text too short or any non-digit gives false.
bool readDigits(std::string_view text, size_t pos, size_t count, int& value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}
} // namespace

qint64 ClockTimeText::ClockMsecs(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return daysFromCivil(year, month, day) * kMsecsPerDay
        + ((hour * 60 + minute) * 60 + second) * qint64(1000) + msec;
}

void ClockTimeText::Split(qint64 clockMsecs, int& year, int& month, int& day, int& hour, int& minute,
                          int& second, int& msec)
{
    // Floor division keeps ms non-negative: -1 gives day -1 and ms 86399999, which is 1969-12-31
    // 23:59:59.999.
    const qint64 days = floorDiv(clockMsecs, kMsecsPerDay);
    qint64 ms = clockMsecs - days * kMsecsPerDay;
    qint64 y = 0;
    civilFromDays(days, y, month, day);
    year = int(y);
    msec = int(ms % 1000);
    ms /= 1000;
    second = int(ms % 60);
    ms /= 60;
    minute = int(ms % 60);
    hour = int(ms / 60);
}

std::string ClockTimeText::Format(const ZonedTime& time)
{
    int y, mo, d, h, mi, s, ms;
    Split(time.utcMsecs + qint64(time.offsetSeconds) * 1000, y, mo, d, h, mi, s, ms);
    std::string out;
    out.reserve(23);
    appendDigits(out, y, 4);
    out.push_back('-');
    appendDigits(out, mo, 2);
    out.push_back('-');
    appendDigits(out, d, 2);
    out.push_back(' ');
    appendDigits(out, h, 2);
    out.push_back(':');
    appendDigits(out, mi, 2);
    out.push_back(':');
    appendDigits(out, s, 2);
    // Written as three digits, then trailing zeros are dropped: 500 becomes ".5"; a non-zero ms
    // always leaves a digit after the point.
    if (ms != 0) {
        out.push_back('.');
        appendDigits(out, ms, 3);
        while (out.back() == '0')
            out.pop_back();
    }
    return out;
}

std::optional<qint64> ClockTimeText::ParseClockMsecs(std::string_view text)
{
    int y, mo, d, h, mi, s;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T')
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (!readDigits(text, 0, 4, y) || !readDigits(text, 5, 2, mo) || !readDigits(text, 8, 2, d)
        || !readDigits(text, 11, 2, h) || !readDigits(text, 14, 2, mi) || !readDigits(text, 17, 2, s))
        return std::nullopt;
    // daysInMonth turns away days such as 2023-02-29; year 0 is refused.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    int ms = 0;
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        // Digits past the third are read but ignored: ".12345" gives 123.
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
            if (digits < 3)
                ms = ms * 10 + (text[pos] - '0');
        }
        if (digits == 0)
            return std::nullopt;
        // A short fraction is scaled up: ".5" gives 500.
        for (int i = digits; i < 3; ++i)
            ms *= 10;
    }
    // Anything left after the seconds or the fraction makes the text invalid.
    if (pos != text.size())
        return std::nullopt;
    return ClockMsecs(y, mo, d, h, mi, s, ms);
}

} // namespace Velmora::Models
