// The floor under the records query: the SQLite C API alone, with nothing of the project, reading
// every column of every row of data.db's LcrData.
//
//   bare_query <dir> [text|typed]
//
// text (the default) reads every column as text; typed reads the numbers as numbers and the
// texts as text, as the records query does. Prints the rows, the time and the peak memory.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

const char* const kSelect =
    "SELECT \"Id\",\"Module\",\"DetModule\",\"Cycle\",\"Speed\",\"Compare\",\"Args\",\"DianPing\",\"Range_val\","
    "\"Std\",\"Selector\",\"Model\",\"DetModel\",\"Bias\",\"Result\",\"RongXian\",\"MainVal\",\"SecVal\","
    "\"MainStdValue\",\"SecStdValue\",\"StdStdValue\",\"DateLine\",\"show_std\",\"show_main\",\"show_sec\","
    "\"show_main_unit\",\"show_sec_unit\",\"CurDateTime\" FROM \"LcrData\"";

bool isIntegerColumn(int column)
{
    return column == 0 || column == 21;
}

bool isRealColumn(int column)
{
    return column >= 18 && column <= 20;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_query <dir> [text|typed]\n");
        return 2;
    }
    const bool typed = argc > 2 && std::strcmp(argv[2], "typed") == 0;
    const std::string file = std::string(argv[1]) + "/data.db";
    const auto start = std::chrono::steady_clock::now();

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    const int columns = sqlite3_column_count(select);
    long rows = 0;
    unsigned long sink = 0;  // keeps every read alive
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (typed && isIntegerColumn(c)) {
                sink += (unsigned long)sqlite3_column_int64(select, c);
                continue;
            }
            if (typed && isRealColumn(c)) {
                sink += (unsigned long)(sqlite3_column_double(select, c) > 1.0);
                continue;
            }
            const unsigned char* text = sqlite3_column_text(select, c);
            const int size = sqlite3_column_bytes(select, c);
            sink += size + (text && size ? text[0] : 0);
        }
        ++rows;
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", file.c_str(), sqlite3_errmsg(db));
    sqlite3_finalize(select);
    sqlite3_close(db);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bare query (%s): %ld rows in %.3f s, peak %.1f MiB (%lu)\n", typed ? "typed" : "text", rows,
                seconds, double(peakKiB()) / 1024, sink % 10);
    return ok ? 0 : 1;
}
