/*
 * Parses and formats number texts with fixed ASCII rules instead of the locale. Integers are read
 * digit by digit against an overflow bound. Doubles are reduced to a digit string and a power of
 * ten, then given to std::from_chars for correct rounding. FormatDouble lays out std::to_chars'
 * shortest scientific digits in fixed or E notation. The helpers share the white-space, sign and
 * trailing-NUL rules among all parsers.
 */
#include "NumberText.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace Velmora::Models {

namespace {

bool isWhite(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x20 || (u >= 0x09 && u <= 0x0D);
}

bool isDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9';
}

// Skips trailing white space and then accepts only NUL characters up to the end.
bool onlyTrailing(const QString& text, qsizetype i)
{
    const qsizetype n = text.size();
    while (i < n && isWhite(text[i]))
        ++i;
    while (i < n && text[i].unicode() == 0)
        ++i;
    return i == n;
}

// Moves `i` past leading white space and one sign; true when that sign is a minus.
bool skipWhiteAndSign(const QString& text, qsizetype& i)
{
    const qsizetype n = text.size();
    while (i < n && isWhite(text[i]))
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        return text[i++] == u'-';
    return false;
}

} // namespace

namespace {

// [ws][sign]digits[ws] within [-(limit + 1), limit].
std::optional<long long> parseInteger(const QString& text, unsigned long long limit)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    const bool negative = skipWhiteAndSign(text, i);
    if (i >= n || !isDigit(text[i]))
        return std::nullopt;
    const unsigned long long bound = negative ? limit + 1 : limit;
    unsigned long long value = 0;
    while (i < n && isDigit(text[i])) {
        const unsigned digit = unsigned(text[i].unicode() - '0');
        // Tests value * 10 + digit > bound without overflowing. With bound 2147483647 and value
        // 214748364, digit 8 gives (2147483639) / 10 = 214748363, which is below value, so the
        // text is rejected; digit 7 gives 214748364 and is accepted.
        if (value > (bound - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++i;
    }
    if (!onlyTrailing(text, i))
        return std::nullopt;
    // -(limit + 1) is formed without overflow: negate the magnitude less one, then step down.
    return negative ? (value == 0 ? 0LL : -(long long)(value - 1) - 1) : (long long)value;
}

} // namespace

std::optional<int> NumberText::ParseInt32(const QString& text)
{
    // A leading minus raises the bound to limit + 1, so "-2147483648" parses while "2147483648"
    // does not.
    if (const auto value = parseInteger(text, 2147483647ULL))
        return int(*value);
    return std::nullopt;
}

std::optional<qint64> NumberText::ParseInt64(const QString& text)
{
    if (const auto value = parseInteger(text, 9223372036854775807ULL))
        return qint64(*value);
    return std::nullopt;
}

std::optional<double> NumberText::ParseDouble(const QString& text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    const bool negative = skipWhiteAndSign(text, i);

    // Every digit goes here, those after the point included: "12.5" gives digits "125" with
    // fractionDigits 1.
    std::string digits;
    long long fractionDigits = 0;
    bool seenPoint = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (isDigit(c)) {
            digits.push_back(char(c.unicode()));
            if (seenPoint)
                ++fractionDigits;
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else if (c == u',' && !digits.empty() && !seenPoint) {
            // group separator: ignored
        } else {
            break;
        }
    }
    // A lone ".", a sign alone, or a comma before any digit leaves no digits; the comma stops the
    // loop there.
    if (digits.empty())
        return std::nullopt;

    long long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        bool negativeExponent = false;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            negativeExponent = text[j] == u'-';
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) {
                if (exponent < 1000000)  // saturate: far beyond any double either way
                    exponent = exponent * 10 + (text[j].unicode() - '0');
                ++j;
            }
            if (negativeExponent)
                exponent = -exponent;
            i = j;
        }
        // An "e" without digits is not consumed, so the trailing check rejects it.
    }
    if (!onlyTrailing(text, i))
        return std::nullopt;

    // The point is folded into the exponent: "1.5e3" gives digits "15", scale 3 - 1 = 2, so
    // from_chars reads "15e2" = 1500.
    const long long scale = exponent - fractionDigits;
    std::string canonical;
    canonical.reserve(digits.size() + 24);
    if (negative)
        canonical.push_back('-');
    canonical += digits;
    canonical.push_back('e');
    canonical += std::to_string(scale);

    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    // Out of range covers both overflow and underflow, so the direction comes from the exponent of
    // the first nonzero digit. "15" with scale 400 gives 2 - 0 - 1 + 400 = 401 > 0, so infinity; a
    // negative result gives zero.
    if (ec == std::errc::result_out_of_range) {
        const size_t firstSignificant = digits.find_first_not_of('0');
        const long long decimalExponent =
            (long long)(digits.size() - firstSignificant) - 1 + scale;
        value = decimalExponent > 0 ? HUGE_VAL : 0.0;
        if (negative)
            value = -value;
    } else if (ec != std::errc() || end != canonical.data() + canonical.size()) {
        return std::nullopt;
    }
    return value;
}

QString NumberText::FormatDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("∞") : QStringLiteral("-∞");
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0") : QStringLiteral("0");

    // Shortest round-trip digits and the decimal exponent, from "-d.ddde-XX".
    char buffer[64];
    // Scientific form without a precision gives the shortest digits that read back: 1234.5 becomes
    // "1.2345e+03", so digits "12345", exponent 3, scale 4, and then fixed "1234.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, size_t(result.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

    const int count = int(digits.size());
    const int scale = exponent + 1;  // digits before the decimal point
    const int maxDigits = std::max(count, 15);

    QString out;
    if (value < 0)
        out += u'-';
    // scale < -3 means exponent < -4. 0.0001 (scale -3) stays fixed; 0.00001 (scale -4) becomes
    // "1E-05".
    if (scale > maxDigits || scale < -3) {
        out += QChar(digits[0]);
        if (count > 1) {
            out += u'.';
            out += QString::fromLatin1(digits.data() + 1, count - 1);
        }
        out += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
        // The exponent is zero-padded to at least two digits: 7 gives "07", 123 gives "123".
        out += QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QChar(u'0'));
    } else if (scale > 0) {
        // A scale beyond the digit count pads with zeros: 1e14 has digits "1" and scale 15, giving
        // fifteen characters "100000000000000".
        for (int k = 0; k < scale; ++k)
            out += k < count ? QChar(digits[size_t(k)]) : QChar(u'0');
        if (count > scale) {
            out += u'.';
            out += QString::fromLatin1(digits.data() + scale, count - scale);
        }
    } else {
        // Leading zeros fill the gap: 0.00123 has exponent -3, scale -2, giving "0." + "00" +
        // "123".
        out += QStringLiteral("0.");
        out += QString(-scale, u'0');
        out += QString::fromLatin1(digits.data(), count);
    }
    return out;
}

double NumberText::ScaleByThousands(double value, int steps)
{
    // Once the value is infinite or zero further steps change nothing, so stop there.
    for (int i = 0; i < steps && !std::isinf(value); ++i)
        value *= 1000.0;
    // Each step rounds on its own, so the result can differ in the last bit from one
    // multiplication by a power of 1000.
    for (int i = 0; i > steps && value != 0.0; --i)
        value /= 1000.0;
    return value;
}

QString NumberText::WithGroups(qint64 value)
{
    // A fixed en-US locale keeps comma grouping whatever the system locale is.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(value);
}

} // namespace Velmora::Models
