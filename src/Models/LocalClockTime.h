#pragma once

#include <QDate>
#include <QTime>
#include <QtGlobal>

namespace Velmora::Models {

// A clock time of this machine's zone as an instant, found from the zone's offsets alone: the
// C library's mktime answers for a repeated hour after the times it was asked before, so the
// same picked time would mean different instants.
class LocalClockTime {
public:
    LocalClockTime() = delete;

    // Unix seconds of the local clock time `date` `time` (milliseconds dropped). A clock time
    // that occurs twice, in the hour repeated when the clocks go back, is the earlier of its two
    // instants. One that does not occur, in the hour skipped when the clocks go forward, is read
    // with the offset in force before the change (02:30 on a day that skips 02:00-03:00 is the
    // instant the clocks show as 03:30).
    static qint64 ToUnixSeconds(const QDate& date, const QTime& time);

    // This zone's offset from UTC, in seconds, at the instant `unixSeconds`; 0 when the C library
    // cannot tell.
    static qint64 OffsetAt(qint64 unixSeconds);
};

} // namespace Velmora::Models
