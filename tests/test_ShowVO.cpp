/*
 * Tests that ShowVO splits a received value and its type into the value as received (trimmed), a
 * number part, a unit prefix, a type unit and a Decoded flag. ErrorCapture collects the
 * error-level log messages raised while each ShowVO is built. Each row of the table is one worked
 * example. Rows with an undecodable exponent must log exactly one error naming the value; every
 * other row must log none.
 */
#include "Models/ShowVO.h"
#include "Models/StructuredLog.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace Velmora::Models;

namespace {

// Registers a StructuredLog observer for its own lifetime and keeps every Error-level message it
// receives.
class ErrorCapture {
public:
    ErrorCapture()
    {
        // The lambda captures this, so the destructor must remove the observer before the object
        // goes away.
        _id = StructuredLog::AddObserver([this](LogLevel level, const QString& message) {
            std::lock_guard lock(_mutex);
            if (level == LogLevel::Error)
                _errors.push_back(message);
        });
    }
    ~ErrorCapture() { StructuredLog::RemoveObserver(_id); }
    std::vector<QString> errors() const
    {
        std::lock_guard lock(_mutex);
        return _errors;
    }

private:
    int _id = 0;
    // Guards _errors between the observer callback and errors(); it is mutable so the const
    // errors() can lock it.
    mutable std::mutex _mutex;
    std::vector<QString> _errors;
};

// Lets a row tell a null QString from an empty one: text() turns nullptr into a null QString and
// "" into an empty one.
const char* const kNull = nullptr;  // marks a field expected to stay unset (null)

QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

} // namespace

TEST(ShowVO, Decoding)
{
    // Inputs are val and type; the other fields are the expected SrcValue, Val, Unit, Type,
    // TypeUnit and Decoded.
    struct Case {
        const char* val;
        const char* type;
        const char* src;
        const char* number;
        const char* unit;
        const char* typeOut;
        const char* typeUnit;
        bool decoded;
    };
    const Case cases[] = {
        {"100.00e-9", "C", "100.00e-9", "100.00", "n", "C", "F", true},
        {"47", "R", "47", "47", "", "R", "Ω", true},
        {"0L", "C", "0L", "0L", kNull, "", "", true},
        {" 0L\t", "C", "0L", "0L", kNull, "", "", true},
        {"OL", "C", "OL", "OL", "", "C", "F", true},  // letter O: not the nominal's overload
        {"", "C", "", "", "", "C", "F", true},
        {"1e-9", "ECAP", "1e-9", "1", "n", "ECAP", kNull, true},
        {"100.00e-9", "X", "100.00e-9", "100.00", "n", "X", kNull, true},
        {" 2.2e3 ", "L", "2.2e3", " 2.2", "k", "L", "H", true},  // the number part as received
        {"1e+3 ", "Z", "1e+3", "1", "k", "Z", "Ω", true},
        {"1E3", "V", "1E3", "1E3", "", "V", "V", true},  // only a lowercase e splits
        {"1e-9e5", "C", "1e-9e5", "1", "n", "C", "F", true},
        {"5e-17", "C", "5e-17", "5", "", "C", "F", true},   // index 0
        {"5e-16", "C", "5e-16", "5", "", "C", "F", true},   // index 0 by truncation
        {"5e-12", "C", "5e-12", "5", "p", "C", "F", true},
        {"5e-1", "C", "5e-1", "5", "m", "C", "F", true},
        {"5e0", "R", "5e0", "5", "", "R", "Ω", true},
        {"5e11", "R", "5e11", "5", "G", "R", "Ω", true},
        // Undecodable exponents: no prefix, and the caller is told.
        {"5e12", "R", "5e12", "5", "", "R", "Ω", false},
        {"5e-18", "R", "5e-18", "5", "", "R", "Ω", false},
        {"5e", "R", "5e", "5", "", "R", "Ω", false},
        {"5ex", "R", "5ex", "5", "", "R", "Ω", false},
        {"5e1.5", "R", "5e1.5", "5", "", "R", "Ω", false},
        {"5e1,000", "R", "5e1,000", "5", "", "R", "Ω", false},
        {"5e99999999999", "R", "5e99999999999", "5", "", "R", "Ω", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.val);
        // A fresh capture for each row, so one row's error is never counted against the next.
        ErrorCapture log;
        const ShowVO vo(text(c.val), text(c.type));
        EXPECT_EQ(vo.SrcValue, text(c.src));
        EXPECT_EQ(vo.Val, text(c.number));
        // Null-ness is checked on its own because QString compares null and empty as equal; "0L"
        // must give a null Unit, not an empty one.
        EXPECT_EQ(vo.Unit.isNull(), c.unit == nullptr);
        EXPECT_EQ(vo.Unit, text(c.unit));
        EXPECT_EQ(vo.Type, text(c.typeOut));
        EXPECT_EQ(vo.TypeUnit.isNull(), c.typeUnit == nullptr);
        EXPECT_EQ(vo.TypeUnit, text(c.typeUnit));
        EXPECT_EQ(vo.Decoded, c.decoded);
        const auto errors = log.errors();
        if (c.decoded) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            // The message must quote the value as received, before trimming.
            EXPECT_TRUE(errors[0].contains(text(c.val))) << errors[0].toStdString();
        }
    }
}

// A null type stays null and yields a null TypeUnit, while the prefix is still taken from the
// exponent: "1e3" gives "k".
TEST(ShowVO, NullTypeGivesNoUnit)
{
    const ShowVO vo("1e3", QString());
    EXPECT_TRUE(vo.Type.isNull());
    EXPECT_TRUE(vo.TypeUnit.isNull());
    EXPECT_EQ(vo.Unit, "k");
}
