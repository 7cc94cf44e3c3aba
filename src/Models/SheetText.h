#pragma once

#include <string>
#include <string_view>

namespace Velmora::Models {

// Makes a stored text fit for a worksheet cell. The store is a file that other programs write too:
// its texts may hold bytes that are no UTF-8, or characters that XML 1.0 does not allow, and one
// such cell makes the whole sheet unreadable. A text is read as a record reads it
// (QString::fromUtf8: an invalid sequence is U+FFFD, a leading byte order mark is dropped), and
// every character XML does not allow (C0 controls but tab, line feed and carriage return; U+FFFE;
// U+FFFF) becomes U+FFFD as well. libxlsxwriter writes the carriage return and the controls it
// meets as _xHHHH_ escapes; it passes every other byte as it is.
class SheetText {
public:
    // `utf8` as a cell can hold it, NUL-terminated: `utf8` itself when it fits (then it must be
    // followed by a NUL byte, as the engine's column texts are), else a copy held here until the
    // next call.
    const char* Of(std::string_view utf8);

    // Whether `utf8` reads back, byte for byte, as Repaired gives it.
    static bool Fits(std::string_view utf8);
    static std::string Repaired(std::string_view utf8);

private:
    std::string _repaired;
};

} // namespace Velmora::Models
