#include "ExcelTestSupport.h"
#include "Models/Excel.h"
#include "MountNamespace.h"
#include "QStringPrinter.h"
#include "RecordedFsync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

using Velmora::Models::Excel;
using Velmora::Models::LcrData;
using Velmora::Models::ZonedTime;
using Velmora::TestSupport::ReadXlsx;

using Velmora::Tests::MountNamespace;

namespace {

QStringList DeletedFilesHeldOpen()
{
    QStringList files;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString link = QFile::symLinkTarget(fds.filePath(fd));
        if (link.endsWith(QLatin1String(" (deleted)")))
            files << link.chopped(10);
    }
    return files;
}

// Every name in `folder`, hidden ones too, in plain byte order.
QStringList Entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(names.begin(), names.end());
    return names;
}

// Held from the start, so not the export's: inherited from whatever started the tests (a shell's
// here-document on standard input, a log file removed while the run writes it).
const QStringList inheritedDeletedFiles = DeletedFilesHeldOpen();

// Files this process holds open that have been removed from their folder: libxlsxwriter's scratch
// files, named as the system shows them, without the " (deleted)" mark.
QStringList OpenDeletedFiles()
{
    QStringList files = DeletedFilesHeldOpen();
    for (const QString& inherited : inheritedDeletedFiles)
        files.removeOne(inherited);
    return files;
}

// Fills the filesystem that holds `file` but for about `leave` bytes.
void FillLeaving(const QString& file, qint64 leave)
{
    QFile fill(file);
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (fill.write(block) == block.size() && fill.flush()) {
    }
    fill.close();
    ASSERT_TRUE(fill.resize(std::max<qint64>(0, QFileInfo(file).size() - leave)));
}

// Set by a test: the disk fills when the workbook starts to be packed.
struct {
    QString filler;
    qint64 leave = 0;
} packingFills;

} // namespace

// Every workbook of this test program is packed here (a definition in the program itself is the one
// its calls reach): the disk is filled first when a test asks for it, then the workbook is packed.
extern "C" lxw_error workbook_close(lxw_workbook* workbook)
{
    using Close = lxw_error (*)(lxw_workbook*);
    static const auto packed = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "workbook_close"));
    if (!packingFills.filler.isEmpty())
        FillLeaving(packingFills.filler, packingFills.leave);
    return packed(workbook);
}

namespace {

int ModeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// 2025-01-02 03:04:05 on a clock at +08:00.
ZonedTime EightHoursEast(int day = 2, int msec = 0)
{
    const QDateTime t(QDate(2025, 1, day), QTime(3, 4, 5, msec), Qt::OffsetFromUTC, 8 * 3600);
    return ZonedTime::FromDateTime(t);
}

LcrData Record(int id)
{
    LcrData r;
    r.Id = id;
    r.Module = QStringLiteral("AUTO");  // not exported: column B is the detected symbol
    r.DetModule = QStringLiteral("C");
    r.Args = QStringLiteral("D");
    r.Model = QStringLiteral("SER");
    r.Speed = QStringLiteral("FAST");
    r.Range = QStringLiteral("AUTO");
    r.Cycle = QStringLiteral("1000");
    r.DianPing = QStringLiteral("1.0V");
    r.Bias = QStringLiteral("OFF");
    r.Compare = QStringLiteral("1");
    r.Std = QStringLiteral("100.00e-9");
    r.RongXian = QStringLiteral("-10");
    r.show_main = QStringLiteral("4.7012kΩ");
    r.show_sec = QStringLiteral("0.0012");
    r.CurDateTime = EightHoursEast();
    return r;
}

// Every test saves into its own folder and keeps libxlsxwriter's scratch files in another.
class ExcelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(scratch.isValid());
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", scratch.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("TMPDIR", previousTmp); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList scratchFiles() const { return QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    QTemporaryDir scratch;
    QByteArray previousTmp;
};

TEST_F(ExcelTest, HeaderAndThreeRecordsFillRowsOneToFour)
{
    // Read back on a machine far from the recording clock's zone.
    const QByteArray previousTz = qgetenv("TZ");
    qputenv("TZ", "America/Los_Angeles");
    tzset();

    LcrData nullStd = Record(18);
    nullStd.Std = Velmora::Models::Code();
    LcrData unsaved = Record(0);
    unsaved.CurDateTime = EightHoursEast(3, 999);  // the fraction is cut, not rounded

    {
        Excel excel(path(QStringLiteral("out.xlsx")));
        excel.WriteMenu();
        excel.Write(Record(17));
        excel.Write(nullStd);
        excel.Write(unsaved);
        EXPECT_EQ(excel.Save(QStringLiteral("ignored")), QString());
    }
    qputenv("TZ", previousTz);
    tzset();

    const auto book = ReadXlsx(path(QStringLiteral("out.xlsx")));
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.sheets, QStringList{QStringLiteral("Sheet1")});
    EXPECT_EQ(book.maxRow, 4);

    const QStringList header{"ID",        "Functions", "Parameters", "Model", "Speed",
                             "Range",     "Frequency", "Level",      "Bias",  "Comparison",
                             "Nominal",   "Tolerance", "Value",      "Para",  "Measure time"};
    const QString columns = QStringLiteral("ABCDEFGHIJKLMNO");
    for (int i = 0; i < 15; ++i) {
        const QString ref = columns.at(i) + QStringLiteral("1");
        EXPECT_EQ(book.cell(ref).type, QStringLiteral("s")) << ref.toStdString();
        EXPECT_EQ(book.text(ref), header.at(i)) << ref.toStdString();
    }

    const QStringList row2{"C", "D", "SER", "FAST", "AUTO", "1000", "1.0V", "OFF", "1", "100.00e-9",
                           "-10", "4.7012kΩ", "0.0012", "2025-01-02 03:04:05"};
    EXPECT_EQ(book.cell(QStringLiteral("A2")).type, QStringLiteral("n"));
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 17.0);
    for (int i = 0; i < row2.size(); ++i) {
        const QString ref = columns.at(i + 1) + QStringLiteral("2");
        EXPECT_EQ(book.cell(ref).type, QStringLiteral("s")) << ref.toStdString();
        EXPECT_EQ(book.text(ref), row2.at(i)) << ref.toStdString();
    }

    // A null text leaves its cell blank; the rest of the row is written.
    EXPECT_TRUE(book.cell(QStringLiteral("K3")).type.isEmpty());
    EXPECT_EQ(book.text(QStringLiteral("J3")), QStringLiteral("1"));
    EXPECT_EQ(book.text(QStringLiteral("L3")), QStringLiteral("-10"));
    EXPECT_EQ(book.cell(QStringLiteral("A3")).value.toDouble(), 18.0);

    EXPECT_EQ(book.cell(QStringLiteral("A4")).type, QStringLiteral("n"));
    EXPECT_EQ(book.cell(QStringLiteral("A4")).value.toDouble(), 0.0);
    EXPECT_EQ(book.text(QStringLiteral("O4")), QStringLiteral("2025-01-03 03:04:05"));
    EXPECT_TRUE(scratchFiles().isEmpty()) << scratchFiles().join(',').toStdString();
}

TEST_F(ExcelTest, WriteWithoutHeaderStartsAtRowTwo)
{
    {
        Excel excel(path(QStringLiteral("noheader.xlsx")));
        excel.Write(Record(5));
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const auto book = ReadXlsx(path(QStringLiteral("noheader.xlsx")));
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.maxRow, 2);
    for (const char* ref : {"A1", "B1", "O1"})
        EXPECT_TRUE(book.cell(QString::fromLatin1(ref)).type.isEmpty()) << ref;
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 5.0);
}

// The time column is the recorded clock time whatever the offset, as QDateTime would show it.
TEST_F(ExcelTest, MeasureTimeIsTheRecordedClockTime)
{
    const QList<QDateTime> times{
        QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 8 * 3600),
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 500), Qt::OffsetFromUTC, -5 * 3600),
        QDateTime(QDate(1969, 12, 31), QTime(0, 0, 1), Qt::OffsetFromUTC, 0),
        QDateTime(QDate(2031, 12, 31), QTime(12, 0, 0), Qt::OffsetFromUTC, 14 * 3600),
    };
    {
        Excel excel(path(QStringLiteral("times.xlsx")));
        LcrData zero = Record(1);
        zero.CurDateTime = ZonedTime();  // a record never stamped: the zero date-time
        excel.Write(zero);
        for (const QDateTime& t : times) {
            LcrData r = Record(2);
            r.CurDateTime = ZonedTime::FromDateTime(t);
            excel.Write(r);
        }
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const auto book = ReadXlsx(path(QStringLiteral("times.xlsx")));
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.text(QStringLiteral("O2")), QStringLiteral("0001-01-01 00:00:00"));
    for (int i = 0; i < times.size(); ++i)
        EXPECT_EQ(book.text(QStringLiteral("O%1").arg(i + 3)),
                  times.at(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// Two exports into one folder at once: each saves its own rows to its own path; an old file there
// is replaced.
TEST_F(ExcelTest, TwoWorkbooksAtOnceSaveEachToItsOwnPathAndReplaceAnOldFile)
{
    const QString first = path(QStringLiteral("first.xlsx"));
    const QString second = path(QStringLiteral("second.xlsx"));
    QFile old(second);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a workbook");
    old.close();
    {
        Excel a(first);
        Excel b(second);
        a.WriteMenu();
        b.WriteMenu();
        a.Write(Record(1));
        b.Write(Record(2));
        b.Write(Record(3));
        ASSERT_EQ(b.Save(QString()), QString());
        ASSERT_EQ(a.Save(QString()), QString());
    }
    const auto bookA = ReadXlsx(first);
    const auto bookB = ReadXlsx(second);
    ASSERT_TRUE(bookA.ok) << bookA.error.toStdString();
    ASSERT_TRUE(bookB.ok) << bookB.error.toStdString();
    EXPECT_EQ(bookA.maxRow, 2);
    EXPECT_EQ(bookA.cell(QStringLiteral("A2")).value.toDouble(), 1.0);
    EXPECT_EQ(bookB.maxRow, 3);
    EXPECT_EQ(bookB.cell(QStringLiteral("A3")).value.toDouble(), 3.0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("first.xlsx"), QStringLiteral("second.xlsx")}));
    EXPECT_TRUE(scratchFiles().isEmpty());
}

// A folder that cannot take the workbook fails when the export starts; a target that cannot be
// replaced fails at the save. Either way the message names the target and nothing is left.
TEST_F(ExcelTest, SaveFailuresReturnAMessageAndLeaveNoFile)
{
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    const struct {
        const char* name;
        QString target;
    } cases[] = {
        {"empty path", QString()},
        {"missing folder", path(QStringLiteral("missing/out.xlsx"))},
        {"a folder", path(QStringLiteral("folder"))},
        {"unwritable filesystem", QStringLiteral("/proc/velmora-export.xlsx")},
    };
    for (const auto& c : cases) {
        QString message;
        try {
            Excel excel(c.target);
            excel.WriteMenu();
            excel.Write(Record(1));
            message = excel.Save(QString());
        } catch (const std::runtime_error& e) {
            message = QString::fromUtf8(e.what());
        }
        EXPECT_FALSE(message.isEmpty()) << c.name;
        if (!c.target.isEmpty()) {
            EXPECT_TRUE(message.contains(c.target)) << c.name << ": " << message.toStdString();
        }
        EXPECT_TRUE(scratchFiles().isEmpty()) << c.name;
        EXPECT_TRUE(OpenDeletedFiles().isEmpty()) << c.name << ": " << OpenDeletedFiles().join(',').toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("folder")});
    EXPECT_TRUE(QDir(path(QStringLiteral("folder"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A new workbook gets the mode any new file gets (0666 less the umask, whatever the umask); one
// that replaces a file keeps that file's mode.
TEST_F(ExcelTest, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs)
{
    const struct {
        const char* name;
        int existing;  // -1: no file before
    } cases[] = {
        {"new.xlsx", -1},
        {"group.xlsx", 0640},
        {"shared.xlsx", 0666},
        {"private.xlsx", 0600},
    };
    const mode_t previousMask = ::umask(022);
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(002), mode_t(077)}) {
        ::umask(mask);
        const QString folder = path(QStringLiteral("umask%1").arg(mask, 3, 8, QLatin1Char('0')));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& c : cases) {
            const QString target = QDir(folder).filePath(QString::fromLatin1(c.name));
            if (c.existing >= 0) {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                old.write("old");
                old.close();
                ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.existing)), 0);
            }
            {
                Excel excel(target);
                excel.WriteMenu();
                ASSERT_EQ(excel.Save(QString()), QString()) << c.name;
            }
            const int expected = c.existing >= 0 ? c.existing : int(0666 & ~mask);
            EXPECT_EQ(ModeOf(target), expected)
                << c.name << std::oct << " under umask " << mask << ": got " << ModeOf(target);
        }
    }
    ::umask(previousMask);
}

// A name as long as the folder allows still saves: the names made beside it are short.
TEST_F(ExcelTest, ALongestFileNameSaves)
{
    const QString target = path(QString(250, u'a') + QStringLiteral(".xlsx"));
    {
        Excel excel(target);
        excel.WriteMenu();
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    EXPECT_TRUE(QFile::exists(target));
}

// The workbook is on the disk before it takes the target's name: the file that becomes the target
// was flushed whole while it still had its name in the scratch folder, so a crash leaves the old
// file or the new one.
TEST_F(ExcelTest, TheWorkbookIsFlushedBeforeItTakesTheName)
{
    const QString target = path(QStringLiteral("flushed.xlsx"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old workbook");
    }
    Velmora::Tests::TakeSynced();
    {
        Excel excel(target);
        excel.WriteMenu();
        excel.Write(Record(1));
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const std::optional<Velmora::Tests::SyncedFile> it = Velmora::Tests::FlushOf(target);
    ASSERT_TRUE(it) << "the workbook was never flushed";
    EXPECT_EQ(it->size, QFileInfo(target).size());
    EXPECT_TRUE(it->path.startsWith(dir.path() + QStringLiteral("/.velmora-export-"))) << it->path.toStdString();
}

// libxlsxwriter's scratch files (as large as the sheet's text) live in the target's folder while
// the rows are written, never in the temporary folder, and are gone once the workbook is saved or
// dropped unsaved.
TEST_F(ExcelTest, ScratchFilesGoBesideTheTargetAndAreReleased)
{
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    const QString folder = path(QStringLiteral("out"));
    for (const bool save : {true, false}) {
        {
            Excel excel(QDir(folder).filePath(QStringLiteral("book.xlsx")));
            excel.WriteMenu();
            for (int i = 0; i < 100; ++i)
                excel.Write(Record(i));
            const QStringList open = OpenDeletedFiles();
            EXPECT_FALSE(open.isEmpty());
            for (const QString& file : open)
                EXPECT_TRUE(file.startsWith(folder + QLatin1Char('/'))) << file.toStdString();
            if (save) {
                ASSERT_EQ(excel.Save(QString()), QString());
            }
        }
        EXPECT_TRUE(OpenDeletedFiles().isEmpty()) << OpenDeletedFiles().join(',').toStdString();
        EXPECT_TRUE(scratchFiles().isEmpty());
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("book.xlsx")})
            << (save ? "saved" : "dropped");
    }
}

// Where the disk fills: while the rows are written, before them, where packing the workbook would
// copy the rows a second time, or while it packs (another program takes the room that was there
// when packing began). The failure names the path and the reason, comes as soon as it shows, the
// old file stays as it was and nothing of the attempt is left.
TEST_F(ExcelTest, AFullDiskIsReportedWithItsReasonAndKeepsTheOldFile)
{
    VELMORA_RUN_IN_MOUNT_NAMESPACE();
    enum class Fill { WhileRows, BeforeRows, RoomForOneCopy, WhilePacking };
    const struct {
        const char* name;
        Fill fill;
        int rows;
        const char* reason;
    } cases[] = {
        {"fills-while-rows-are-written", Fill::WhileRows, 20000, "No space left on device"},
        {"full-before-the-rows", Fill::BeforeRows, 3, "No space left on device"},
        {"room-for-one-copy-of-the-rows", Fill::RoomForOneCopy, 5000, "No space left on device"},
        {"fills-while-packed", Fill::WhilePacking, 5000, "xl/worksheets/sheet1.xml"},
    };
    // The sheet's text for 5000 rows, as a workbook holds it.
    qint64 sheetText = 0;
    {
        Excel excel(path(QStringLiteral("measure.xlsx")));
        excel.WriteMenu();
        for (int i = 0; i < 5000; ++i)
            excel.Write(Record(i));
        ASSERT_EQ(excel.Save(QString()), QString());
        sheetText = Velmora::TestSupport::ReadSheetXml(path(QStringLiteral("measure.xlsx"))).size();
        ASSERT_GT(sheetText, 1 << 20);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QDir(MountNamespace::Scratch()).filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const qint64 size = c.fill == Fill::RoomForOneCopy ? sheetText * 3 / 2
                            : c.fill == Fill::WhilePacking ? sheetText * 3
                                                           : 256 * 1024;
        const QString mountError = MountNamespace::MountTmpfs(folder, int(size / 1024));
        ASSERT_TRUE(mountError.isEmpty()) << mountError.toStdString();
        const QString target = QDir(folder).filePath(QStringLiteral("book.xlsx"));
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the old workbook");
        }
        const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
        if (c.fill == Fill::WhilePacking)
            packingFills = {filler, sheetText / 2};
        QString message;
        int written = 0;
        try {
            Excel excel(target);
            excel.WriteMenu();
            if (c.fill == Fill::BeforeRows)
                FillLeaving(filler, 0);
            for (; written < c.rows; ++written)
                excel.Write(Record(written));
            message = excel.Save(QString());
        } catch (const std::runtime_error& e) {
            message = QString::fromUtf8(e.what());
        }
        packingFills = {};
        QFile::remove(filler);
        EXPECT_TRUE(message.contains(target)) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        if (c.fill == Fill::WhileRows) {
            EXPECT_LT(written, c.rows / 4) << "the full disk was seen only after the rows";
        } else {
            EXPECT_EQ(written, c.rows);
        }
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("the old workbook"));
        EXPECT_EQ(Entries(folder), QStringList{QStringLiteral("book.xlsx")});
        EXPECT_TRUE(OpenDeletedFiles().isEmpty()) << OpenDeletedFiles().join(',').toStdString();
    }
}

// A save that failed (the target was a folder) can be tried again once the way is clear.
TEST_F(ExcelTest, AFailedSaveCanBeRetried)
{
    const QString target = path(QStringLiteral("retry.xlsx"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("retry.xlsx")));
    Excel excel(target);
    excel.WriteMenu();
    excel.Write(Record(3));
    EXPECT_FALSE(excel.Save(QString()).isEmpty());
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("retry.xlsx")));
    ASSERT_EQ(excel.Save(QString()), QString());
    EXPECT_FALSE(excel.Save(QString()).isEmpty());  // once saved, it is gone from the scratch folder
    const auto book = ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 3.0);
}

// A path that is a symbolic link stays one: the file it points to is replaced and keeps its mode,
// or made, with the mode any new file gets, when there is none yet. The scratch folder is beside
// that file while the rows are written, and nothing is left beside the link or the file.
TEST_F(ExcelTest, SavingThroughALinkWritesTheFileItPointsTo)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("links")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("files")));
    const QString links = path(QStringLiteral("links"));
    const QString files = path(QStringLiteral("files"));
    auto inLinks = [&](const char* name) { return QDir(links).filePath(QString::fromLatin1(name)); };
    auto inFiles = [&](const char* name) { return QDir(files).filePath(QString::fromLatin1(name)); };
    // The middle of a chain of links that ends at no file yet.
    ASSERT_EQ(::symlink(QFile::encodeName(inFiles("chained-real.xlsx")).constData(),
                        QFile::encodeName(inLinks("middle.xlsx")).constData()),
              0);
    const struct {
        const char* name;
        QString link;
        QString pointsTo;  // as written into the link
        QString file;
        bool exists;
    } cases[] = {
        {"beside, relative", inFiles("near.xlsx"), QStringLiteral("near-real.xlsx"), inFiles("near-real.xlsx"), true},
        {"another folder, absolute", inLinks("far.xlsx"), inFiles("far-real.xlsx"), inFiles("far-real.xlsx"), true},
        {"a link to a link", inLinks("twice.xlsx"), inLinks("far.xlsx"), inFiles("far-real.xlsx"), true},
        {"no file yet, absolute", inLinks("new.xlsx"), inFiles("new-real.xlsx"), inFiles("new-real.xlsx"), false},
        {"no file yet, relative", inLinks("rel.xlsx"), QStringLiteral("../files/rel-real.xlsx"), inFiles("rel-real.xlsx"),
         false},
        {"a link to a link to no file yet", inLinks("chained.xlsx"), QStringLiteral("middle.xlsx"),
         inFiles("chained-real.xlsx"), false},
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    auto scratchIn = [](const QString& folder) {
        return Entries(folder).filter(QRegularExpression(QStringLiteral("^\\.velmora-export-")));
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            QFile old(c.file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("old");
            old.close();
            ASSERT_EQ(::chmod(QFile::encodeName(c.file).constData(), 0640), 0);
        }
        ASSERT_EQ(::symlink(QFile::encodeName(c.pointsTo).constData(), QFile::encodeName(c.link).constData()), 0);
        {
            Excel excel(c.link);
            excel.WriteMenu();
            excel.Write(Record(++id));
            const QString fileFolder = QFileInfo(c.file).absolutePath();
            const QString linkFolder = QFileInfo(c.link).absolutePath();
            EXPECT_EQ(scratchIn(fileFolder).size(), 1);
            if (linkFolder != fileFolder) {
                EXPECT_TRUE(scratchIn(linkFolder).isEmpty()) << scratchIn(linkFolder).join(',').toStdString();
            }
            ASSERT_EQ(excel.Save(QString()), QString());
        }
        EXPECT_TRUE(QFileInfo(c.link).isSymLink());
        EXPECT_EQ(QFile::symLinkTarget(c.link), QFileInfo(c.pointsTo).isAbsolute()
                                                    ? c.pointsTo
                                                    : QDir::cleanPath(QFileInfo(c.link).absoluteDir().filePath(c.pointsTo)));
        EXPECT_EQ(ModeOf(c.file), c.exists ? 0640 : int(0666 & ~mask));
        const auto book = ReadXlsx(c.file);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), double(id));
    }
    EXPECT_EQ(Entries(links), (QStringList{QStringLiteral("chained.xlsx"), QStringLiteral("far.xlsx"),
                                           QStringLiteral("middle.xlsx"), QStringLiteral("new.xlsx"),
                                           QStringLiteral("rel.xlsx"), QStringLiteral("twice.xlsx")}));
    EXPECT_EQ(Entries(files), (QStringList{QStringLiteral("chained-real.xlsx"), QStringLiteral("far-real.xlsx"),
                                           QStringLiteral("near-real.xlsx"), QStringLiteral("near.xlsx"),
                                           QStringLiteral("new-real.xlsx"), QStringLiteral("rel-real.xlsx")}));
}

// The link is pointed into another filesystem while the export runs: the workbook is copied beside
// the file it points to now, which keeps its mode, and the copy, flushed whole, renamed over it.
TEST_F(ExcelTest, ALinkPointedIntoAnotherFilesystemMeanwhileIsFollowed)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shm(QStringLiteral("/dev/shm/velmora-excel-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString here = path(QStringLiteral("here.xlsx"));
    const QString there = QDir(shm.path()).filePath(QStringLiteral("there.xlsx"));
    for (const QString& file : {here, there}) {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(there).constData(), 0640), 0);
    const QString link = path(QStringLiteral("link.xlsx"));
    ASSERT_TRUE(QFile::link(here, link));
    Velmora::Tests::TakeSynced();
    {
        Excel excel(link);
        excel.WriteMenu();
        excel.Write(Record(9));
        ASSERT_TRUE(QFile::remove(link));
        ASSERT_TRUE(QFile::link(there, link));
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const std::optional<Velmora::Tests::SyncedFile> flushed = Velmora::Tests::FlushOf(there);
    ASSERT_TRUE(flushed) << "the copy was never flushed";
    EXPECT_EQ(flushed->size, QFileInfo(there).size());
    EXPECT_TRUE(flushed->path.startsWith(shm.path() + QStringLiteral("/.velmora-export-"))) << flushed->path.toStdString();
    EXPECT_EQ(Entries(shm.path()), QStringList{QStringLiteral("there.xlsx")});
    EXPECT_EQ(Entries(dir.path()), (QStringList{QStringLiteral("here.xlsx"), QStringLiteral("link.xlsx")}));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ModeOf(there), 0640);
    QFile untouched(here);
    ASSERT_TRUE(untouched.open(QIODevice::ReadOnly));
    EXPECT_EQ(untouched.readAll(), QByteArray("old"));
    const auto book = ReadXlsx(there);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 9.0);
}

// A scratch folder that an ended export left (a killed process) is removed by the next export into
// that folder; one that a live export holds, in this process or another, stays, and so does
// anything that is not such a folder.
TEST_F(ExcelTest, TheNextExportRemovesAbandonedScratchFoldersOnly)
{
    const QString folder = dir.path();
    auto makeFolder = [&](const QString& name, bool withFile) {
        ASSERT_TRUE(QDir(folder).mkdir(name));
        if (withFile) {
            QFile left(QDir(folder).filePath(name + QStringLiteral("/book.xlsx")));
            ASSERT_TRUE(left.open(QIODevice::WriteOnly));
            left.write("half a workbook");
        }
    };
    makeFolder(QStringLiteral(".velmora-export-dead01"), true);
    makeFolder(QStringLiteral(".velmora-export-dead02"), false);
    makeFolder(QStringLiteral(".velmora-export-held01"), true);
    makeFolder(QStringLiteral(".velmora-export-other-name"), false);
    makeFolder(QStringLiteral("velmora-export-abcdef"), false);
    {
        QFile file(QDir(folder).filePath(QStringLiteral(".velmora-export-abc123.tmp")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Another process's export holds its folder.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl, os, sys\n"
                                 "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                 "print('held', flush=True)\n"
                                 "sys.stdin.read()\n"),
                  QDir(folder).filePath(QStringLiteral(".velmora-export-held01"))});
    ASSERT_TRUE(holder.waitForStarted(30000));
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(60000))
        said += holder.readAllStandardOutput();
    ASSERT_TRUE(said.contains("held")) << holder.readAllStandardError().toStdString();

    {
        Excel live(QDir(folder).filePath(QStringLiteral("first.xlsx")));  // this process's own
        live.WriteMenu();
        const QStringList withLive = Entries(folder);
        {
            Excel next(QDir(folder).filePath(QStringLiteral("second.xlsx")));
            next.WriteMenu();
            const QStringList left = Entries(folder);
            EXPECT_FALSE(left.contains(QStringLiteral(".velmora-export-dead01")));
            EXPECT_FALSE(left.contains(QStringLiteral(".velmora-export-dead02")));
            for (const QString& kept : withLive) {
                if (!kept.startsWith(QStringLiteral(".velmora-export-dead"))) {
                    EXPECT_TRUE(left.contains(kept)) << kept.toStdString();
                }
            }
            ASSERT_EQ(next.Save(QString()), QString());
        }
        ASSERT_EQ(live.Save(QString()), QString());
        EXPECT_TRUE(ReadXlsx(QDir(folder).filePath(QStringLiteral("first.xlsx"))).ok);
    }
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(Entries(folder),
              (QStringList{QStringLiteral(".velmora-export-abc123.tmp"), QStringLiteral(".velmora-export-held01"),
                           QStringLiteral(".velmora-export-other-name"), QStringLiteral("first.xlsx"),
                           QStringLiteral("second.xlsx"), QStringLiteral("velmora-export-abcdef")}));
}

} // namespace
