/*
 * Finds and escapes control characters in text, and in the meter's replies also characters
 * 0x80..0xFF. EscapedMeterText first turns those high characters into \xHH, then passes the result
 * through Escaped for the control characters.
 */
#include "ControlText.h"

namespace Velmora::Models {

qsizetype ControlText::IndexOfControl(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsControl(text[i]))
            return i;
    return -1;
}

qsizetype ControlText::IndexOfHighByte(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (IsHighByte(text[i]))
            return i;
    return -1;
}

QString ControlText::EscapedMeterText(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!IsHighByte(c)) {
            out.append(c);
            continue;
        }
        out.append(QLatin1String("\\x"));
        // For 0xE9 the high nibble gives 'E' and the low one '9', so the character becomes "\xE9",
        // whose backslash and x are plain characters that Escaped leaves alone.
        out.append(QLatin1Char(hex[(c.unicode() >> 4) & 0xF]));
        out.append(QLatin1Char(hex[c.unicode() & 0xF]));
    }
    return Escaped(out);
}

QString ControlText::Escaped(const QString& text, bool keepLineFeeds)
{
    qsizetype first = 0;
    for (; first < text.size(); ++first)
        if (IsControl(text[first]) && !(keepLineFeeds && text[first] == u'\n'))
            break;
    if (first == text.size())
        return text;  // the usual case: nothing to escape, no copy

    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + 8);
    // The prefix before the first character that needs an escape is copied in one append.
    out.append(QStringView(text).left(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!IsControl(QChar(c)) || (keepLineFeeds && c == u'\n')) {
            out.append(QChar(c));
            continue;
        }
        switch (c) {
        case u'\0': out.append(QLatin1String("\\0")); break;
        case u'\t': out.append(QLatin1String("\\t")); break;
        case u'\n': out.append(QLatin1String("\\n")); break;
        case u'\r': out.append(QLatin1String("\\r")); break;
        // Any other control character, e.g. 0x1B, becomes "\x1B"; all of them lie below 0x80, so
        // two hex digits hold each one.
        default:
            out.append(QLatin1String("\\x"));
            out.append(QLatin1Char(hex[(c >> 4) & 0xF]));
            out.append(QLatin1Char(hex[c & 0xF]));
        }
    }
    return out;
}

} // namespace Velmora::Models
