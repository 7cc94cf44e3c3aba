#include "Models/SheetText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using Velmora::Models::SheetText;

namespace {

// The bytes of a text, as a failure shows them.
std::string Hex(std::string_view bytes)
{
    std::string out;
    for (const unsigned char b : bytes) {
        static const char digits[] = "0123456789ABCDEF";
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

} // namespace

// What a cell holds for a stored text: the text itself while it is well-formed UTF-8 of characters
// XML allows; U+FFFD for each byte that decoding refuses and each character XML does not allow.
TEST(SheetText, ACellHoldsTheTextWithU_FFFDWhereItCannotBeHeld)
{
    const std::string r = kReplacement;
    const struct {
        const char* name;
        std::string stored;
        std::string cell;
    } cases[] = {
        {"text outside ASCII", "4.7012k\xCE\xA9", "4.7012k\xCE\xA9"},
        {"empty", "", ""},
        {"tab, line feed, carriage return (the kit escapes the last)", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"markup (the kit escapes it)", "<&\"'>", "<&\"'>"},
        {"what looks like the kit's escape", "_x0041_", "_x0041_"},
        {"DEL and a C1 control", "a\x7F\xC2\x85", "a\x7F\xC2\x85"},
        {"the last characters before and after the surrogates, U+FFFD, U+10FFFF",
         "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
        {"a byte order mark past the start", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"a byte that is no UTF-8", "A\xFF" "B", "A" + r + "B"},
        {"U+FFFF", "A\xEF\xBF\xBF" "B", "A" + r + "B"},
        {"U+FFFE", "\xEF\xBF\xBE", r},
        {"C0 controls", std::string("\x01\x08\x0B\x0C\x0E\x1F", 6), r + r + r + r + r + r},
        {"a NUL inside", std::string("A\0B", 3), "A" + r + "B"},
        {"a surrogate's bytes", "A\xED\xA0\x80", "A" + r + r + r},
        {"an overlong form", "\xC0\x80", r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut short at the end", "A\xE2\x82", "A" + r + r},
        {"cut short before ASCII", "\xE2\x82" "A", r + r + "A"},
        {"a continuation byte alone", "\x80", r},
        {"a leading byte order mark, which decoding drops", "\xEF\xBB\xBF" "A", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetText text;
        const char* cell = text.Of(c.stored);
        EXPECT_EQ(std::string(cell), c.cell) << Hex(cell) << "for " << Hex(c.stored);
        EXPECT_EQ(cell == c.stored.c_str(), c.stored == c.cell) << "a text that fits is written as it is";
    }
}

// The quick look that lets a text through as it is says yes exactly when the repair would leave
// the text as it is: on every text of up to two bytes, and on texts of three and four bytes built
// from the bytes where UTF-8's rules change. A repaired text needs no further repair.
TEST(SheetText, TheQuickLookAgreesWithTheRepair)
{
    static const unsigned char edges[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x41, 0x7F, 0x80, 0x8F,
                                          0x90, 0x9F, 0xA0, 0xBB, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                          0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    auto check = [](const std::string& stored) {
        if (::testing::Test::HasFailure())
            return;  // one text shows the fault
        const std::string repaired = SheetText::Repaired(stored);
        EXPECT_EQ(SheetText::Fits(stored), repaired == stored) << Hex(stored) << "repairs to " << Hex(repaired);
        // A byte order mark that was second is first now, and would be dropped again.
        const bool markFirst = repaired.rfind("\xEF\xBB\xBF", 0) == 0;
        EXPECT_TRUE(SheetText::Fits(markFirst ? repaired.substr(3) : repaired))
            << Hex(stored) << "repairs to " << Hex(repaired);
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b)
            check({char(a), char(b)});
    }
    for (const unsigned char a : edges)
        for (const unsigned char b : edges)
            for (const unsigned char c : edges) {
                check({char(a), char(b), char(c)});
                for (const unsigned char d : edges)
                    check({char(a), char(b), char(c), char(d)});
            }
}
