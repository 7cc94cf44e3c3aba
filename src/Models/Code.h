#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

namespace Velmora::Models {

// A 4-byte handle to an interned, immutable text, for the record fields whose values repeat
// (instrument codes, units, symbols). Equal texts share one interned copy for the life of the
// process. A default handle is the null text, which differs from the empty text.
class Code {
public:
    Code() = default;
    Code(const QString& text);  // NOLINT: implicit, records are filled from QStrings
    Code(const char* utf8);     // NOLINT
    static Code FromUtf8(std::string_view utf8);

    Code& operator=(const QString& text) { return *this = Code(text); }

    operator QString() const;  // NOLINT
    QString str() const { return *this; }
    bool isNull() const { return _id == 0; }

    friend bool operator==(const Code& a, const Code& b) { return a._id == b._id; }
    friend bool operator!=(const Code& a, const Code& b) { return a._id != b._id; }

private:
    explicit Code(uint32_t id) : _id(id) {}
    uint32_t _id = 0;  // 0 is the null text
};

static_assert(sizeof(Code) == 4);

} // namespace Velmora::Models
