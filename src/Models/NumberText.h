#pragma once

#include <QString>
#include <optional>

namespace Velmora::Models {

// Number texts as the instrument and the operator write them, read and written with the en-US
// rules (point as decimal separator, comma as group separator), independent of the machine's
// locale. "White space" below means U+0009..U+000D and U+0020 only; digits are ASCII 0-9 only.
// A text may end in any number of NUL characters after its trailing white space.
class NumberText {
public:
    NumberText() = delete;

    // A 32-bit decimal integer: [ws][sign]digits[ws], sign "+" or "-" directly before the
    // digits, leading zeros allowed. Nothing else: no group separator, no decimal point, no
    // exponent. Null, empty or out-of-range texts give nullopt.
    static std::optional<int> ParseInt32(const QString& text);
    // The same for a 64-bit integer.
    static std::optional<qint64> ParseInt64(const QString& text);

    // A double: [ws][sign]number[exponent][ws].
    //   number   = digits and at most one ".", with at least one digit in all; "," group
    //              separators may follow any digit before the "." and are ignored wherever they
    //              stand ("1,000", "1,00,0" and "1," all read as whole numbers);
    //   exponent = "e" or "E", an optional sign, at least one digit.
    // The result is the nearest double (correct rounding). Values beyond the double range give
    // +/-infinity, values too small for it +/-0. "Infinity" and "NaN" texts are not accepted.
    // Null, empty or malformed texts give nullopt.
    static std::optional<double> ParseDouble(const QString& text);

    // A double in the log's number form: the shortest text that reads back to the same value,
    // in fixed notation while the decimal exponent lies in -5 < e < max(15, digits),
    // otherwise d.dddE+XX with a signed exponent of at least two digits (1E-07,
    // 1.0000000000000001E-07, 1E+15, 0.0001, 42949677295). NaN, infinity: "NaN", "∞", "-∞".
    static QString FormatDouble(double value);

    // A whole number with its thousands grouped, as the operator reads counts: 200,000.
    static QString WithGroups(qint64 value);

    // `value` multiplied (steps > 0) or divided (steps < 0) by 1000 once per step. A reading and
    // a bound typed with its prefix are scaled alike, so equal texts give equal doubles to the bit.
    static double ScaleByThousands(double value, int steps);
};

} // namespace Velmora::Models
