#include "ExcelTestSupport.h"
#include "Models/Excel.h"
#include "Models/PackedWorkbook.h"
#include "QStringPrinter.h"
#include "SampleRecord.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using Velmora::Models::Excel;
using Velmora::Models::PackedWorkbook;

namespace {

constexpr const char* kSheet = "xl/worksheets/sheet1.xml";

QString Check(const QString& path, qint64 rowBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot open %1").arg(path);
    const QString failure = PackedWorkbook::Check(fd, kSheet, rowBytes);
    ::close(fd);
    return failure;
}

// Packs `from` again as `to`, with one change. Most keep the zip itself sound (its directory,
// sizes and checksums agree with the parts it holds), as a disk that fills under the packer does;
// "digit-changed" stores the sheet unpacked and then changes one digit of it in place, so that
// only its checksum tells.
QString Repack(const QString& from, const QString& to, const QString& change)
{
    static const char* script = R"(
import re, sys, zipfile
src, dst, change = sys.argv[1:4]
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for info in zin.infolist():
        data = zin.read(info.filename)
        if change == 'styles-cut' and info.filename == 'xl/styles.xml':
            data = data[:-20]
        if change == 'row-missing' and info.filename == 'xl/worksheets/sheet1.xml':
            rows = list(re.finditer(rb'<row [^>]*>.*?</row>', data))
            data = data[:rows[1].start()] + data[rows[1].end():]
        if change == 'sheet-missing' and info.filename == 'xl/worksheets/sheet1.xml':
            continue
        if change == 'digit-changed' and info.filename == 'xl/worksheets/sheet1.xml':
            info.compress_type = zipfile.ZIP_STORED
        zout.writestr(info, data)
if change == 'digit-changed':
    with open(dst, 'r+b') as f:
        data = bytearray(f.read())
        at = data.index(b'<v>', data.index(b'<c r="A2"')) + 3
        data[at] = ord('0') + (data[at] - ord('0') + 1) % 10
        f.seek(0)
        f.write(data)
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), from, to, change});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QString::fromUtf8(python.readAllStandardError());
    return QString();
}

} // namespace

// A workbook reads back whole only when every part is as packed and the sheet holds every byte of
// rows that was written; a zip that reads without error is not enough.
TEST(PackedWorkbook, AWorkbookIsWholeOnlyWithEveryPartAndEveryRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString whole = dir.filePath(QStringLiteral("whole.xlsx"));
    {
        Excel excel(whole);
        excel.WriteMenu();
        for (int i = 1; i <= 50; ++i) {
            auto record = Velmora::Tests::SampleRecord();
            record.Id = i;
            excel.Write(record);
        }
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const QByteArray sheet = Velmora::TestSupport::ReadSheetXml(whole);
    const qsizetype rowsStart = sheet.indexOf("<sheetData>") + qsizetype(sizeof "<sheetData>") - 1;
    const qint64 rowBytes = sheet.indexOf("</sheetData>") - rowsStart;
    ASSERT_GT(rowBytes, 0);

    EXPECT_EQ(Check(whole, rowBytes), QString());
    EXPECT_TRUE(Check(whole, rowBytes + 1).contains(QLatin1String(kSheet)));

    const struct {
        const char* change;
        const char* said;  // part of the failure
    } cases[] = {
        {"styles-cut", "xl/styles.xml is cut short"},
        {"row-missing", "xl/worksheets/sheet1.xml holds"},
        {"sheet-missing", "xl/worksheets/sheet1.xml is missing"},
        {"digit-changed", "xl/worksheets/sheet1.xml does not read back as it was packed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const QString changed = dir.filePath(QString::fromLatin1(c.change) + QStringLiteral(".xlsx"));
        ASSERT_EQ(Repack(whole, changed, QString::fromLatin1(c.change)), QString());
        EXPECT_TRUE(Check(changed, rowBytes).contains(QLatin1String(c.said))) << Check(changed, rowBytes).toStdString();
    }

    // Bytes lost or changed in the zip itself.
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QByteArray changedByte = bytes;
    const qsizetype inSheet = bytes.indexOf(kSheet) + 100;  // past the part's name, in its data
    changedByte[inSheet] = char(changedByte[inSheet] ^ 0xff);

    // A part's name comes first in its local header, 30 bytes in, and last in its directory
    // entry, 46 bytes in.
    auto localHeader = [&bytes](const char* part) { return bytes.indexOf(part) - 30; };
    auto directoryEntry = [&bytes](const char* part) { return bytes.lastIndexOf(part) - 46; };
    const char* afterSheet = "xl/workbook.xml";  // packed next
    ASSERT_EQ(bytes.mid(localHeader(kSheet), 4), QByteArray("PK\x03\x04"));
    for (const char* part : {kSheet, afterSheet})
        ASSERT_EQ(bytes.mid(directoryEntry(part), 4), QByteArray("PK\x01\x02")) << part;
    ASSERT_GT(directoryEntry(afterSheet), directoryEntry(kSheet));

    // The sheet as packed, its uncompressed size one byte more in both headers: the checksum is
    // compared only when a part reads to the size its directory gives.
    QByteArray sizeOverstated = bytes;
    for (const qsizetype size : {localHeader(kSheet) + 22, directoryEntry(kSheet) + 24}) {
        const quint32 value = qFromLittleEndian<quint32>(sizeOverstated.constData() + size);
        qToLittleEndian<quint32>(value + 1, sizeOverstated.data() + size);
    }

    // The parts after the sheet's are packed whole; the directory entry of the next one is not
    // an entry.
    QByteArray entryAfterSheet = bytes;
    entryAfterSheet[directoryEntry(afterSheet) + 2] = 'x';

    const struct {
        const char* name;
        QByteArray bytes;
        const char* said;
    } damaged[] = {
        {"cut before its end", bytes.left(bytes.size() - 10), "no whole zip directory"},
        {"a byte of the sheet changed", changedByte, "sheet1.xml"},
        {"the sheet's size overstated", sizeOverstated, "xl/worksheets/sheet1.xml does not read back as it was packed"},
        {"a directory entry after the sheet's damaged", entryAfterSheet, "no whole zip directory"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        const QString path = dir.filePath(QStringLiteral("damaged.xlsx"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(d.bytes);
        out.close();
        EXPECT_TRUE(Check(path, rowBytes).contains(QLatin1String(d.said))) << Check(path, rowBytes).toStdString();
    }
}
