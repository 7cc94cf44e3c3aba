#pragma once

namespace Velmora::Models {

// The spreadsheet writer library, loaded when the first workbook is made rather than at start-up:
// with what it brings along (a cryptography library among them) it costs every start milliseconds,
// for a feature used now and then. The program calls the library's functions as declared in its
// header; their definitions here load it and pass each call on.
class XlsxLibrary {
public:
    XlsxLibrary() = delete;

    // The library's function `name`, loading the library first if need be. Throws
    // std::runtime_error naming the library and the loader's reason when it cannot be loaded, or
    // when it lacks the function; an export then fails with that message.
    static void* Function(const char* name);
};

} // namespace Velmora::Models
