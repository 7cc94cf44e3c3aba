#pragma once

#include "ZonedTime.h"

#include <QtGlobal>
#include <optional>
#include <string>
#include <string_view>

namespace Velmora::Models {

// The stored form of a reading's time: its clock time without offset,
// "yyyy-MM-dd HH:mm:ss" plus "." and the fraction of the second without trailing zeros (no point
// when the fraction is zero). ASCII digits and fixed separators, whatever the locale.
class ClockTimeText {
public:
    ClockTimeText() = delete;

    static std::string Format(const ZonedTime& time);

    // The clock time of a stored text as milliseconds since 1970-01-01 00:00 of that same clock
    // (no offset applied). A "T" between date and time is accepted; fraction digits beyond the
    // millisecond are dropped. nullopt when the text is no such time.
    static std::optional<qint64> ParseClockMsecs(std::string_view text);

    // Clock milliseconds (as above) of a civil date and time, and back.
    static qint64 ClockMsecs(int year, int month, int day, int hour, int minute, int second, int msec);
    static void Split(qint64 clockMsecs, int& year, int& month, int& day, int& hour, int& minute,
                      int& second, int& msec);
};

} // namespace Velmora::Models
