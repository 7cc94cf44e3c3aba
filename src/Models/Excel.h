#pragma once

#include "LcrData.h"

#include <QString>
#include <memory>
#include <string_view>

namespace Velmora::Models {

// Writes the export workbook: sheet "Sheet1", a header row and one row per record, to the path
// the object is made for. The workbook and libxlsxwriter's scratch files are made in a private
// folder beside that path (the system's temporary folder for an empty path); Save moves the
// finished workbook there. A path that is a symbolic link stays one: the file it points to is
// replaced, or made when there is none yet.
class Excel {
public:
    static constexpr int MaxRows = 1048576;  // rows of one worksheet

    // One data row as the sheet shows it, for writing stored rows without making records.
    struct Row {
        qint64 Id = 0;
        // Columns B to N (DetModule ... show_sec) as stored, each followed by a NUL byte; a null
        // text (no data) leaves the cell blank. Written as SheetText makes them.
        std::string_view Texts[13] = {};
        // Column O: the recorded clock time, milliseconds since 1970-01-01 00:00 of that clock.
        qint64 ClockMsecs = ZonedTime::kZeroMsecs;
    };

    // Throws std::runtime_error naming the path and the system's reason when the workbook cannot
    // be made beside it.
    explicit Excel(const QString& target);
    ~Excel();
    Excel(const Excel&) = delete;
    Excel& operator=(const Excel&) = delete;

    void WriteMenu();
    void Write(const LcrData& data);
    void Write(const Row& row);
    // "" on success, else the failure's message, which names the path and the reason; never
    // throws. The workbook takes the path's name only once it has been read back whole, every row
    // written in it, and flushed to disk. A new file gets the mode that a newly created file gets;
    // a file replaced keeps its mode.
    QString Save(const QString& unused);

private:
    struct Impl;
    QString _target;
    std::unique_ptr<Impl> _impl;
    int _rowI = 1;
};

} // namespace Velmora::Models
