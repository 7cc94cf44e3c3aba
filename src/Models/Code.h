#pragma once

#include <QString>
#include <string_view>

namespace Velmora::Models {

// An 8-byte handle to an interned, immutable text, for the record fields whose values repeat
// (instrument codes, units, symbols). Equal texts share one interned copy for the life of the
// process. A default handle is the null text, which differs from the empty text.
class Code {
public:
    Code() = default;
    Code(const QString& text);  // NOLINT: implicit, records are filled from QStrings
    Code(const char* utf8);     // NOLINT
    static Code FromUtf8(std::string_view utf8);

    Code& operator=(const QString& text) { return *this = Code(text); }

    operator QString() const { return _text ? *_text : QString(); }  // NOLINT
    QString str() const { return *this; }
    bool isNull() const { return _text == nullptr; }

    friend bool operator==(const Code& a, const Code& b) { return a._text == b._text; }
    friend bool operator!=(const Code& a, const Code& b) { return a._text != b._text; }

private:
    explicit Code(const QString* interned) : _text(interned) {}
    const QString* _text = nullptr;
};

} // namespace Velmora::Models
