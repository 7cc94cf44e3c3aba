#pragma once

#include "LcrData.h"

#include <QString>
#include <memory>

namespace Velmora::Models {

// Writes the export workbook: sheet "Sheet1", a header row and one row per record.
// The workbook and libxlsxwriter's scratch files are made in the folder of StorePath() as it is
// when the object is made (the system's temporary folder while no path is chosen); Save moves the
// finished workbook to StorePath() as it is then.
class Excel {
public:
    static constexpr int MaxRows = 1048576;  // rows of one worksheet

    static QString StorePath();
    static void SetStorePath(const QString& path);

    // One data row as the sheet shows it, for writing stored rows without making records.
    struct Row {
        int Id = 0;
        // Columns B to N (DetModule ... show_sec), UTF-8; null leaves the cell blank.
        const char* Texts[13] = {};
        // Column O: the recorded clock time, milliseconds since 1970-01-01 00:00 of that clock.
        qint64 ClockMsecs = ZonedTime::kZeroMsecs;
    };

    // Throws std::runtime_error naming the folder when the workbook cannot be made there.
    Excel();
    ~Excel();
    Excel(const Excel&) = delete;
    Excel& operator=(const Excel&) = delete;

    void WriteMenu();
    void Write(const LcrData& data);
    void Write(const Row& row);
    // "" on success, else the failure's message; never throws. A new file gets the mode that a
    // newly created file gets; a file replaced keeps its mode.
    QString Save(const QString& unused);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _rowI = 1;
};

} // namespace Velmora::Models
