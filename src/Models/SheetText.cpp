/*
 * Decides whether a stored UTF-8 text already reads back unchanged through decoding and repair,
 * and builds a repaired copy when it does not. Fits walks the bytes once and rejects anything that
 * decoding would alter or XML forbids. Repaired decodes with QString and swaps forbidden units for
 * U+FFFD. Of uses Fits to hand out the caller's own bytes without a copy wherever it can.
 */
#include "SheetText.h"

#include <QString>

namespace Velmora::Models {

namespace {

bool allowedControl(unsigned c) { return c == '\t' || c == '\n' || c == '\r'; }

} // namespace

bool SheetText::Fits(std::string_view utf8)
{
    const auto* at = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = at + utf8.size();
    // Decoding drops it.
    if (utf8.size() >= 3 && at[0] == 0xEF && at[1] == 0xBB && at[2] == 0xBF)
        return false;
    while (at < end) {
        const unsigned lead = *at;
        if (lead < 0x80) {
            if (lead < 0x20 && !allowedControl(lead))
                return false;
            ++at;
            continue;
        }
        // A well-formed sequence: no overlong form, no surrogate, nothing past U+10FFFF.
        int following = 0;
        // E0 needs A0..BF next (no overlong form), ED stops at 9F (no surrogate), F0 needs 90..BF,
        // and F4 stops at 8F (nothing past U+10FFFF).
        unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            following = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Too few bytes left: a lone C3 at the end gives end - at = 1, which is not above
        // following = 1, so it fails before at[1] is read.
        if (end - at <= following || at[1] < low || at[1] > high)
            return false;
        for (int i = 2; i <= following; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return false;
        }
        if (lead == 0xEF && at[1] == 0xBF && (at[2] == 0xBE || at[2] == 0xBF))
            return false;  // U+FFFE, U+FFFF
        at += following + 1;
    }
    return true;
}

std::string SheetText::Repaired(std::string_view utf8)
{
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Decoding leaves no lone surrogate; a code unit FFFE or FFFF is that character itself.
    for (QChar& c : text) {
        // A character above U+FFFF is held as a surrogate pair, and neither half is below 0x20 or
        // equal to FFFE or FFFF, so it passes unchanged.
        const char16_t unit = c.unicode();
        if ((unit < 0x20 && !allowedControl(unit)) || unit == 0xFFFE || unit == 0xFFFF)
            c = QChar::ReplacementCharacter;
    }
    return text.toStdString();
}

const char* SheetText::Of(std::string_view utf8)
{
    if (Fits(utf8))
        return utf8.data();
    // This overwrites the copy, so a pointer returned by an earlier call no longer holds.
    _repaired = Repaired(utf8);
    return _repaired.c_str();
}

} // namespace Velmora::Models
