#pragma once

#include "LcrData.h"

#include <QString>
#include <memory>

namespace Velmora::Models {

// Writes the export workbook: sheet "Sheet1", a header row and one row per record.
// The workbook is built in a temporary file and moved to StorePath() when Save runs.
class Excel {
public:
    static constexpr int MaxRows = 1048576;  // rows of one worksheet

    static QString StorePath();
    static void SetStorePath(const QString& path);

    Excel();
    ~Excel();
    Excel(const Excel&) = delete;
    Excel& operator=(const Excel&) = delete;

    void WriteMenu();
    void Write(const LcrData& data);
    // "" on success, else the failure's message; never throws.
    QString Save(const QString& unused);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _rowI = 1;
};

} // namespace Velmora::Models
