#pragma once

#include <QString>

namespace Velmora::Models {

// Control bytes (C0 and DEL) in text from outside the program: the meter's replies above all. No
// value the meter sends holds one, and a log line that carries one raw stops being one readable line.
class ControlText {
public:
    ControlText() = delete;

    static bool IsControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }
    // The position of the first control byte in `text`, or -1.
    static qsizetype IndexOfControl(const QString& text);

    // A byte above 0x7F in the meter's text, which the reply framer keeps as the character of the
    // same number. The meter speaks ASCII: such a byte was garbled on the line.
    static bool IsHighByte(QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0xFF; }
    static qsizetype IndexOfHighByte(const QString& text);

    // `text` with each control byte written as an escape: \0, \t, \n, \r, else \xHH (DEL is \x7F).
    // With `keepLineFeeds`, a line feed stays as it is: for texts that end a line on purpose.
    static QString Escaped(const QString& text, bool keepLineFeeds = false);
    // The meter's text with each high byte written \xHH too; for the meter's text alone, as the
    // program's own texts hold characters above 0x7F.
    static QString EscapedMeterText(const QString& text);
};

} // namespace Velmora::Models
