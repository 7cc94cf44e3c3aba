#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

namespace Velmora::Models {

// A 16-byte text for the record fields that differ from reading to reading (readings as
// received and as shown). Up to 15 UTF-8 bytes are held inline; longer texts go to the heap.
// A default value is the null text, which differs from the empty text.
class ShortText {
public:
    ShortText() { _inline[kTag] = char(kNullTag); }
    ShortText(const QString& text);  // NOLINT: implicit, records are filled from QStrings
    ShortText(const char* utf8);     // NOLINT
    static ShortText FromUtf8(std::string_view utf8);
    ShortText(const ShortText& other);
    ShortText(ShortText&& other) noexcept;
    ShortText& operator=(const ShortText& other);
    ShortText& operator=(ShortText&& other) noexcept;
    ShortText& operator=(const QString& text) { return *this = ShortText(text); }
    ~ShortText();

    // Replaces the text by a copy of `utf8`, in place.
    void SetUtf8(std::string_view utf8) { assign(utf8); }

    operator QString() const;  // NOLINT
    QString str() const { return *this; }
    bool isNull() const { return tag() == kNullTag; }
    std::string_view utf8() const;

    friend bool operator==(const ShortText& a, const ShortText& b)
    {
        return a.isNull() == b.isNull() && a.utf8() == b.utf8();
    }

private:
    static constexpr int kTag = 15;
    static constexpr uint8_t kNullTag = 0xFF;
    static constexpr uint8_t kHeapTag = 0xFE;

    uint8_t tag() const { return uint8_t(_inline[kTag]); }
    void assign(std::string_view utf8);
    void release();

    struct Heap {
        char* data;
        uint32_t size;
    };
    union {
        char _inline[16];
        Heap _heap;
    };
};

static_assert(sizeof(ShortText) == 16);

} // namespace Velmora::Models
