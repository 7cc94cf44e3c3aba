#include "LocalClockTime.h"

#include <QDateTime>
#include <algorithm>
#include <ctime>

namespace Velmora::Models {

qint64 LocalClockTime::OffsetAt(qint64 unixSeconds)
{
    const std::time_t seconds = std::time_t(unixSeconds);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return 0;
    return qint64(local.tm_gmtoff);
}

qint64 LocalClockTime::ToUnixSeconds(const QDate& date, const QTime& time)
{
    const QTime whole(time.hour(), time.minute(), time.second());
    const qint64 clock = QDateTime(date, whole, Qt::UTC).toSecsSinceEpoch();
    // A zone changes its offset at most once within a day of any clock time, so the offsets a
    // day either side are the two that can apply; each gives an instant that is right when the
    // zone has that offset there.
    constexpr qint64 kDay = 86400;
    const qint64 before = OffsetAt(clock - kDay);
    const qint64 after = OffsetAt(clock + kDay);
    const qint64 first = clock - before;
    const qint64 second = clock - after;
    const bool firstHolds = OffsetAt(first) == before;
    const bool secondHolds = OffsetAt(second) == after;
    if (firstHolds && secondHolds)
        return std::min(first, second);
    if (secondHolds && !firstHolds)
        return second;
    return first;
}

} // namespace Velmora::Models
