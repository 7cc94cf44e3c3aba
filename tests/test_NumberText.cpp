/*
 * Specifies NumberText's parsers and formatter by tables in which each text is either read to the
 * value given or refused, shown as nullopt. Integers take only ASCII digits with one sign and
 * surrounding white space, and refuse out-of-range text instead of clamping. Doubles are compared
 * bit for bit, and the last test requires each listed double to parse back to itself from its
 * formatted text.
 */
#include "Models/NumberText.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using Velmora::Models::NumberText;

TEST(NumberText, ParseInt32)
{
    struct Case {
        QString text;
        std::optional<int> expected;
    };
    // Accepted are blanks, tabs, CR and LF around the number, one sign right before the digits,
    // any leading zeros and trailing NULs; 2147483648, one past the int maximum, is refused, while
    // the minimum reads whole.
    const Case cases[] = {
        {"0", 0},
        {"-9", -9},
        {"+3", 3},
        {" \t-10 \r\n", -10},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"00000000000002147483647", 2147483647},
        {QString("12") + QChar(0) + QChar(0), 12},  // trailing NULs
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {QString(), std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"- 5", std::nullopt},  // no blank between sign and digits
        {"--5", std::nullopt},
        {"1,000", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {QString::fromUtf8("\xD9\xA3"), std::nullopt},  // Arabic-Indic digit three
        {QString::fromUtf8("\xC2\xA0" "5"), std::nullopt},  // no-break space is no white space
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberText::ParseInt32(c.text), c.expected) << c.text.toStdString();
}

// The same syntax, within 64 bits: Unix seconds after 2038 read whole.
TEST(NumberText, ParseInt64)
{
    struct Case {
        QString text;
        std::optional<qint64> expected;
    };
    // 2208988800 is above the 32-bit maximum of 2147483647, so only this parser reads it; the
    // limits are exact, with one past either end refused.
    const Case cases[] = {
        {" +2208988800\t", 2208988800LL},
        {"2147483648", 2147483648LL},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberText::ParseInt64(c.text), c.expected) << c.text.toStdString();
}

TEST(NumberText, ParseDouble)
{
    struct Case {
        QString text;
        std::optional<double> expected;
    };
    // Commas are group separators allowed only before the point and each after a digit; overflow
    // gives an infinity and underflow a zero of the same sign, but written Infinity, NaN and hex
    // floats are refused.
    const Case cases[] = {
        {"100.00", 100.0},
        {"1.2345", 1.2345},
        {"  -1.5e3 ", -1500.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1,000", 1000.0},
        {"1,000,000.25", 1000000.25},
        {"1,00,0", 1000.0},  // group separators are not checked for position
        {"1,", 1.0},
        {"1E+2", 100.0},
        {"1e-2", 0.01},
        {"2.5E-009", 2.5e-9},
        {"0.1", 0.1},
        {"9007199254740993", 9007199254740992.0},  // ties round to even
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        {"1e99999999999999999999", std::numeric_limits<double>::infinity()},
        {QString("3") + QChar(0), 3.0},
        {QString(), std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {",1", std::nullopt},  // a separator needs a digit before it
        {"1.000,5", std::nullopt},  // no separator after the point
        {"1.2.3", std::nullopt},
        {"- 1", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"e5", std::nullopt},
        {"OL", std::nullopt},
        {"0L", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"Infinity", std::nullopt},
        {"NaN", std::nullopt},
        {"0x1p3", std::nullopt},
        {"(5)", std::nullopt},
        {"5-", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = NumberText::ParseDouble(c.text);
        // ASSERT ends the test when presence differs, so an empty expected value is never
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text.toStdString();
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.text.toStdString();  // exact, not near
        }
    }
    // -0 compares equal to 0, so only signbit shows that the sign is kept, here also through
    // underflow.
    EXPECT_TRUE(std::signbit(*NumberText::ParseDouble("-0")));
    EXPECT_TRUE(std::signbit(*NumberText::ParseDouble("-1e-400")));
}

TEST(NumberText, FormatDoubleShortestTextThatReadsBack)
{
    struct Case {
        double value;
        const char* expected;
    };
    // The cases fit one rule: plain digits unless the decimal exponent is below -4 or at least the
    // larger of 15 and the digit count, so 1e15 takes an exponent while the 17-digit
    // 12345678901234568 does not; exponents are written with E, a sign and at least two digits.
    const Case cases[] = {
        {100.0, "100"},
        {1500000.0, "1500000"},
        {42949677295.0, "42949677295"},
        {1e-7, "1E-07"},
        {100.0 / 1000.0 / 1000.0 / 1000.0, "1.0000000000000001E-07"},
        {2.5e-9, "2.5E-09"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {-0.000123, "-0.000123"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E+15"},
        {12345678901234567.0, "12345678901234568"},  // 17 digits still print in full
        {1.2345678901234568e20, "1.2345678901234568E+20"},
        {1e100, "1E+100"},
        {5e-324, "5E-324"},
        {1.7976931348623157e308, "1.7976931348623157E+308"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberText::FormatDouble(c.value), QString::fromUtf8(c.expected)) << c.expected;
    EXPECT_EQ(NumberText::FormatDouble(std::numeric_limits<double>::infinity()), QString::fromUtf8("\xE2\x88\x9E"));
    EXPECT_EQ(NumberText::FormatDouble(-std::numeric_limits<double>::infinity()), QString::fromUtf8("-\xE2\x88\x9E"));
}

TEST(NumberText, FormattedTextReadsBackExactly)
{
    // 0.1 + 0.2 needs 17 digits and 5e-324 is the smallest denormal, so a shortened text would
    // read back as a neighbouring double.
    const double values[] = {1e-7, 0.1 + 0.2, 1.0 / 3.0, 6.02214076e23, 1.2345e-9, 42949677295.0, 5e-324};
    for (double v : values)
        EXPECT_EQ(*NumberText::ParseDouble(NumberText::FormatDouble(v)), v) << v;
}
