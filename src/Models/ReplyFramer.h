#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Velmora::Models {

// Cuts the text received from the instrument into replies at line ends: CR, LF and CR LF each end
// a reply (meters differ), empty lines are skipped, a partial line waits for its end. A byte above 0x7F
// becomes the character of the same number (ControlText::IsHighByte), so that a garbled byte is
// told from a question mark the meter sent.
// A line longer than MaxPending is dropped whole, up to its line end, with one Error event that
// gives the number of bytes dropped.
class ReplyFramer {
public:
    static constexpr int MaxPending = 64 * 1024;

    QStringList Feed(const QByteArray& bytes);
    // A new start: forgets the partial line, and ends the drop of an over-long one (its Error
    // event then gives the bytes dropped so far).
    void Reset();
    // Hands out the line begun and not yet ended, as Feed would give it, and forgets it; what
    // follows still counts towards its length, so a line that outgrows the cap across such calls
    // is dropped from there on, and a drop under way goes on to the line end.
    QString TakeUnfinished();
    int PendingSize() const { return int(_pending.size()); }
    // A line over the cap is being dropped and its end has not come yet.
    bool Dropping() const { return _dropped > 0; }

private:
    void append(const char* data, qsizetype size);
    void endLine(QStringList& replies);

    QByteArray _pending;
    qsizetype _lineSize = 0;  // bytes of the current line so far, also those handed out or dropped
    qsizetype _dropped = 0;   // bytes of the current line dropped; nonzero only while dropping it
};

} // namespace Velmora::Models
