#pragma once

#include <QString>
#include <QtGlobal>

namespace Velmora::Models {

// Reads a packed workbook back as the disk holds it, before it takes its name. libxlsxwriter
// writes each part to a scratch file before it packs it and does not look at those writes: a disk
// that fills meanwhile gives a zip that reads without error yet holds parts cut short.
class PackedWorkbook {
public:
    PackedWorkbook() = delete;

    // Empty when the workbook open for reading at `fd` is whole: every part inflates to the size
    // and checksum its directory gives and ends with the end tag of its root element, and the
    // part `sheetPart` holds exactly `rowBytes` bytes of rows (the rows' scratch file as written).
    // Otherwise what is wrong, in words for the operator.
    static QString Check(int fd, const char* sheetPart, qint64 rowBytes);
};

} // namespace Velmora::Models
