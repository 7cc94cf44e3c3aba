#pragma once

#include <QString>
#include <QStringList>

namespace Velmora::Models {

// What a line from the meter is, told by its fields alone: a reading (a reply to "FETCh?") or not,
// and whether it holds more than one reading, which a lost line end gives.
class PollReply {
public:
    PollReply() = delete;

    // A reply of its own holds at least this many fields; the worker appends three empty ones, so
    // that a meter sending 14 passes.
    static constexpr int AcceptedFields = 17;
    static constexpr int FewestOwnFields = AcceptedFields - 3;

    // `fields`: the reply split at commas, the three appended empty fields included.
    static bool IsReading(const QStringList& fields);
    // One received line, as the parser would take it.
    static bool IsReading(const QString& line);
    // The field where a second reading's function code sits, or -1. A reading's own fields never
    // put a function code there with a circuit code three fields on and a speed code five on;
    // two readings joined by a lost line end do, however many fields each has.
    static int SecondReadingAt(const QStringList& fields);
};

} // namespace Velmora::Models
