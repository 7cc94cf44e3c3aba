#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Velmora::Models {

// Cuts the text received from the instrument into replies at line ends: CR, LF and CR LF each end
// a reply (meters differ), empty lines are skipped, a partial line waits for its end. A byte above 0x7F
// becomes the character of the same number (ControlText::IsHighByte), so that a garbled byte is
// told from a question mark the meter sent.
// A pending line longer than MaxPending is dropped with an Error event.
class ReplyFramer {
public:
    static constexpr int MaxPending = 64 * 1024;

    QStringList Feed(const QByteArray& bytes);
    void Reset();
    int PendingSize() const { return int(_pending.size()); }
    // The line begun and not yet ended, as Feed would give it.
    QString Unfinished() const { return QString::fromLatin1(_pending); }

private:
    QByteArray _pending;
};

} // namespace Velmora::Models
