// The reference that the export is measured against: a plain SQLite + libxlsxwriter loop, nothing
// of the project. It writes the cells the export writes (header, the record number as a number,
// thirteen texts, the measure time cut to seconds) with the same workbook options
// (constant_memory, scratch files in the target's folder).
//
//   bare_export <dir>    reads <dir>/data.db, writes <dir>/bare.xlsx

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Copies every LcrData row of a read-only SQLite store into one worksheet and prints how many rows
// it wrote. It steps one prepared SELECT and writes each row as it is read, so neither side holds
// the whole table. The store is closed before the workbook is saved, and a read failure returns 1
// without saving.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_export <dir>\n");
        return 2;
    }
    std::string dir = argv[1];
    const std::string database = dir + "/data.db";
    const std::string target = dir + "/bare.xlsx";

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", database.c_str(), sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_stmt* select = nullptr;
    const char* sql = "SELECT \"Id\", \"DetModule\", \"Args\", \"Model\", \"Speed\", \"Range_val\", \"Cycle\", "
                      "\"DianPing\", \"Bias\", \"Compare\", \"Std\", \"RongXian\", \"show_main\", \"show_sec\", "
                      "\"CurDateTime\" FROM \"LcrData\"";
    if (sqlite3_prepare_v2(db, sql, -1, &select, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // The workbook keeps this pointer into dir's buffer, so dir must stay unchanged and alive
    // until workbook_close.
    options.tmpdir = dir.data();
    lxw_workbook* workbook = workbook_new_opt(target.c_str(), &options);
    lxw_worksheet* sheet = workbook ? workbook_add_worksheet(workbook, "Sheet1") : nullptr;
    if (!sheet) {
        std::fprintf(stderr, "cannot make the workbook %s\n", target.c_str());
        return 1;
    }
    const char* header[] = {"ID",   "Functions",  "Parameters", "Model",     "Speed", "Range", "Frequency",   "Level",
                            "Bias", "Comparison", "Nominal",    "Tolerance", "Value", "Para",  "Measure time"};
    // The 15 headers line up with the SELECT's 15 columns: index c is both the header entry and
    // the result column.
    for (lxw_col_t c = 0; c < 15; ++c)
        worksheet_write_string(sheet, 0, c, header[c], nullptr);

    lxw_row_t row = 0;
    char time[20];
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        // Row 0 holds the header, so records start at row 1, and row ends equal to the number of
        // records written.
        ++row;
        worksheet_write_number(sheet, row, 0, double(sqlite3_column_int(select, 0)), nullptr);
        for (lxw_col_t c = 1; c <= 13; ++c) {
            // A NULL column yields a null pointer here, and its cell is left empty.
            if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c)))
                worksheet_write_string(sheet, row, c, text, nullptr);
        }
        const auto* stored = reinterpret_cast<const char*>(sqlite3_column_text(select, 14));
        // The length is taken after the text call so that it measures that text. A 25-byte value
        // gives size 19 and keeps its first 19 bytes; NULL gives 0.
        const int size = stored ? std::min(sqlite3_column_bytes(select, 14), 19) : 0;
        if (size > 0)
            std::memcpy(time, stored, size_t(size));
        // With size 0 the cell still gets an empty string, unlike columns 1 to 13.
        time[size] = '\0';
        worksheet_write_string(sheet, row, 14, time, nullptr);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    // Anything other than SQLITE_DONE means the loop stopped on an error before the last row.
    if (rc != SQLITE_DONE) {
        std::fprintf(stderr, "reading %s failed\n", database.c_str());
        return 1;
    }
    // The rows are printed even if saving failed; only the exit status shows the failure.
    const lxw_error error = workbook_close(workbook);
    std::printf("bare: %u rows\n", unsigned(row));
    return error == LXW_NO_ERROR ? 0 : 1;
}
