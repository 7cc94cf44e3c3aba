/*
 * Stores a text in 16 bytes whose last byte is a tag: 0 to 14 is an inline length, kHeapTag means
 * _heap owns a buffer, and kNullTag means null. Every constructor marks the value null before
 * calling assign, and assign releases any old buffer first.
 */
#include "ShortText.h"

#include <cstring>

namespace Velmora::Models {

ShortText::ShortText(const QString& text)
{
    // The tag must be set before assign, because release inside assign reads it to decide whether
    // to free a buffer.
    _inline[kTag] = char(kNullTag);
    if (!text.isNull()) {
        const QByteArray utf8 = text.toUtf8();
        assign(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
}

ShortText::ShortText(const char* utf8)
{
    _inline[kTag] = char(kNullTag);
    if (utf8)
        assign(std::string_view(utf8));
}

ShortText ShortText::FromUtf8(std::string_view utf8)
{
    ShortText t;
    t.assign(utf8);
    return t;
}

ShortText::ShortText(const ShortText& other)
{
    _inline[kTag] = char(kNullTag);
    if (!other.isNull())
        assign(other.utf8());
}

ShortText::ShortText(ShortText&& other) noexcept
{
    // Takes the heap pointer along with the bytes; marking other null keeps its destructor from
    // freeing the same buffer.
    std::memcpy(_inline, other._inline, sizeof _inline);
    other._inline[kTag] = char(kNullTag);
}

ShortText& ShortText::operator=(const ShortText& other)
{
    if (this != &other) {
        ShortText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ShortText& ShortText::operator=(ShortText&& other) noexcept
{
    if (this != &other) {
        release();
        std::memcpy(_inline, other._inline, sizeof _inline);
        other._inline[kTag] = char(kNullTag);
    }
    return *this;
}

ShortText::~ShortText() { release(); }

void ShortText::release()
{
    if (tag() == kHeapTag)
        delete[] _heap.data;
    _inline[kTag] = char(kNullTag);
}

void ShortText::assign(std::string_view utf8)
{
    release();
    // A 15-byte text would reach the tag byte, so only 14 bytes fit inline: "1.25e-3" (7 bytes)
    // stays inline with tag 7, while a 20-byte text goes to the heap.
    if (utf8.size() < size_t(kTag)) {
        std::memcpy(_inline, utf8.data(), utf8.size());
        _inline[kTag] = char(utf8.size());
    } else {
        char* data = new char[utf8.size()];
        std::memcpy(data, utf8.data(), utf8.size());
        _heap.data = data;
        _heap.size = uint32_t(utf8.size());
        _inline[kTag] = char(kHeapTag);
    }
}

std::string_view ShortText::utf8() const
{
    switch (tag()) {
    case kNullTag:
        return {};
    case kHeapTag:
        return {_heap.data, _heap.size};
    default:
        return {_inline, tag()};
    }
}

ShortText::operator QString() const
{
    if (isNull())
        return QString();
    const auto bytes = utf8();
    // An empty text stays non-null after conversion, so the null and empty cases still differ as
    // QStrings.
    if (bytes.empty())
        return QStringLiteral("");
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace Velmora::Models
