/*
 * Defines the spreadsheet library's C functions that the program calls. Each definition fetches
 * the real function by name from the library, which is loaded at run time, and passes the call on.
 * The library is loaded once, under a lock, on the first call to any function. Each function's
 * address is looked up on its own first call and then kept.
 */
#include "XlsxLibrary.h"

#include <xlsxwriter.h>

#include <dlfcn.h>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Velmora::Models {

namespace {

constexpr const char* kLibrary = VELMORA_XLSXWRITER_FILE;  // the file the build found

void* libraryHandle()
{
    // A failed load throws and leaves the handle null, so the next call tries to load again.
    static std::mutex mutex;
    static void* handle = nullptr;
    const std::lock_guard lock(mutex);
    if (!handle) {
        // RTLD_NOW resolves all of the library's symbols while loading, so a missing dependency
        // fails here and not partway through an export.
        handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = ::dlerror();
            throw std::runtime_error(std::string("cannot load ") + kLibrary + ": " + (reason ? reason : "unknown reason"));
        }
    }
    return handle;
}

// The library's definition of the function declared as `Declared`, looked up once.
template <auto Declared>
auto resolved(const char* name)
{
    using Pointer = decltype(Declared);
    // This is a static local per template instance, so each declared function gets its own
    // pointer, set once on its first call. If the lookup throws, the language retries the
    // initialisation on the next call.
    static const Pointer function = reinterpret_cast<Pointer>(XlsxLibrary::Function(name));
    return function;
}

} // namespace

void* XlsxLibrary::Function(const char* name)
{
    void* handle = libraryHandle();
    ::dlerror();
    // dlsym on this handle searches the loaded library and what it loads, not the program, so it
    // finds the library's definition and not the same-named wrapper below.
    void* function = ::dlsym(handle, name);
    if (!function)
        throw std::runtime_error(std::string(kLibrary) + " lacks " + name);
    return function;
}

} // namespace Velmora::Models

// The library's functions that the program calls, each passing the call on to the loaded library.
// The header's declarations make the compiler check every signature.
using Velmora::Models::resolved;

extern "C" {

// The template argument is this function's own address, so `resolved` casts the looked-up address
// to exactly this signature.
lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options)
{
    return resolved<&workbook_new_opt>("workbook_new_opt")(filename, options);
}

lxw_worksheet* workbook_add_worksheet(lxw_workbook* workbook, const char* sheetname)
{
    return resolved<&workbook_add_worksheet>("workbook_add_worksheet")(workbook, sheetname);
}

lxw_error workbook_close(lxw_workbook* workbook)
{
    return resolved<&workbook_close>("workbook_close")(workbook);
}

void lxw_workbook_free(lxw_workbook* workbook)
{
    resolved<&lxw_workbook_free>("lxw_workbook_free")(workbook);
}

lxw_error worksheet_write_string(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, const char* string,
                                 lxw_format* format)
{
    return resolved<&worksheet_write_string>("worksheet_write_string")(worksheet, row, col, string, format);
}

lxw_error worksheet_write_number(lxw_worksheet* worksheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format* format)
{
    return resolved<&worksheet_write_number>("worksheet_write_number")(worksheet, row, col, number, format);
}

char* lxw_strerror(lxw_error error_num)
{
    return resolved<&lxw_strerror>("lxw_strerror")(error_num);
}

} // extern "C"
