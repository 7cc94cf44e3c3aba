#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace Velmora::Models {

// A point in time together with the UTC offset of the clock that recorded it, in 16 bytes.
// The default value is the zero date-time (0001-01-01 00:00:00, offset 0).
struct ZonedTime {
    qint64 utcMsecs = kZeroMsecs;
    qint32 offsetSeconds = 0;

    static constexpr qint64 kZeroMsecs = -62135596800000LL;  // 0001-01-01T00:00:00Z

    static ZonedTime FromDateTime(const QDateTime& dt)
    {
        return {dt.toMSecsSinceEpoch(), dt.offsetFromUtc()};
    }

    // The instant as a date-time carrying its own offset, so its clock time is the recorded one.
    QDateTime toDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(utcMsecs, Qt::OffsetFromUTC, offsetSeconds);
    }

    operator QDateTime() const { return toDateTime(); }  // NOLINT

    friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

} // namespace Velmora::Models
