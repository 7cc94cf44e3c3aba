#include "ExcelTestSupport.h"
#include "Models/Excel.h"
#include "MountNamespace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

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
        Excel::SetStorePath(QString());
    }
    void TearDown() override
    {
        qputenv("TMPDIR", previousTmp);
        Excel::SetStorePath(QString());
    }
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
        Excel excel;
        excel.WriteMenu();
        excel.Write(Record(17));
        excel.Write(nullStd);
        excel.Write(unsaved);
        Excel::SetStorePath(path(QStringLiteral("out.xlsx")));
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
        Excel excel;
        excel.Write(Record(5));
        Excel::SetStorePath(path(QStringLiteral("noheader.xlsx")));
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
        Excel excel;
        LcrData zero = Record(1);
        zero.CurDateTime = ZonedTime();  // a record never stamped: the zero date-time
        excel.Write(zero);
        for (const QDateTime& t : times) {
            LcrData r = Record(2);
            r.CurDateTime = ZonedTime::FromDateTime(t);
            excel.Write(r);
        }
        Excel::SetStorePath(path(QStringLiteral("times.xlsx")));
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const auto book = ReadXlsx(path(QStringLiteral("times.xlsx")));
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.text(QStringLiteral("O2")), QStringLiteral("0001-01-01 00:00:00"));
    for (int i = 0; i < times.size(); ++i)
        EXPECT_EQ(book.text(QStringLiteral("O%1").arg(i + 3)),
                  times.at(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

TEST_F(ExcelTest, SaveGoesToThePathHeldWhenItRunsAndReplacesAnOldFile)
{
    const QString early = path(QStringLiteral("early.xlsx"));
    const QString late = path(QStringLiteral("late.xlsx"));
    QFile old(late);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a workbook");
    old.close();

    Excel::SetStorePath(early);
    {
        Excel excel;
        excel.WriteMenu();
        excel.Write(Record(1));
        Excel::SetStorePath(late);  // chosen while the export runs
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    EXPECT_FALSE(QFile::exists(early));
    const auto book = ReadXlsx(late);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.maxRow, 2);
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
        Excel::SetStorePath(c.target);
        QString message;
        try {
            Excel excel;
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

// A new workbook gets the mode any new file gets; one that replaces a file keeps that file's mode.
TEST_F(ExcelTest, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs)
{
    const mode_t previousMask = ::umask(022);
    const struct {
        const char* name;
        int existing;  // -1: no file before
        int expected;
    } cases[] = {
        {"new.xlsx", -1, 0644},
        {"group.xlsx", 0640, 0640},
        {"shared.xlsx", 0666, 0666},
        {"private.xlsx", 0600, 0600},
    };
    for (const auto& c : cases) {
        const QString target = path(QString::fromLatin1(c.name));
        if (c.existing >= 0) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.existing)), 0);
        }
        Excel::SetStorePath(target);
        {
            Excel excel;
            excel.WriteMenu();
            ASSERT_EQ(excel.Save(QString()), QString()) << c.name;
        }
        EXPECT_EQ(ModeOf(target), c.expected) << c.name << std::oct << " got " << ModeOf(target);
    }
    ::umask(previousMask);
}

// A name as long as the folder allows still saves: the names made beside it are short.
TEST_F(ExcelTest, ALongestFileNameSaves)
{
    const QString target = path(QString(250, u'a') + QStringLiteral(".xlsx"));
    Excel::SetStorePath(target);
    {
        Excel excel;
        excel.WriteMenu();
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    EXPECT_TRUE(QFile::exists(target));
}

// libxlsxwriter's scratch files (as large as the sheet's text) live in the target's folder while
// the rows are written, never in the temporary folder, and are gone once the workbook is saved or
// dropped unsaved.
TEST_F(ExcelTest, ScratchFilesGoBesideTheTargetAndAreReleased)
{
    QDir(dir.path()).mkdir(QStringLiteral("out"));
    const QString folder = path(QStringLiteral("out"));
    for (const bool save : {true, false}) {
        Excel::SetStorePath(QDir(folder).filePath(QStringLiteral("book.xlsx")));
        {
            Excel excel;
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

// A disk that fills while the workbook is written: the save fails, the old file stays as it was
// and nothing of the attempt is left in the folder.
TEST_F(ExcelTest, AFailedSaveOnAFullDiskKeepsTheOldFileAndLeavesNothing)
{
    VELMORA_RUN_IN_MOUNT_NAMESPACE();
    const QString folder = MountNamespace::Scratch();
    const QString mountError = MountNamespace::MountTmpfs(folder, 256);
    ASSERT_TRUE(mountError.isEmpty()) << mountError.toStdString();
    const QString target = QDir(folder).filePath(QStringLiteral("book.xlsx"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old workbook");
    }
    Excel::SetStorePath(target);
    QString message;
    {
        Excel excel;
        excel.WriteMenu();
        for (int i = 0; i < 20000; ++i)  // several MB of sheet text
            excel.Write(Record(i));
        message = excel.Save(QString());
    }
    EXPECT_TRUE(message.contains(target)) << message.toStdString();
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old workbook"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("book.xlsx")});
    EXPECT_TRUE(OpenDeletedFiles().isEmpty()) << OpenDeletedFiles().join(',').toStdString();
}

TEST_F(ExcelTest, AFailedSaveCanBeRetriedWithAnotherPath)
{
    Excel excel;
    excel.WriteMenu();
    excel.Write(Record(3));
    Excel::SetStorePath(path(QStringLiteral("missing/out.xlsx")));
    EXPECT_FALSE(excel.Save(QString()).isEmpty());
    Excel::SetStorePath(path(QStringLiteral("retry.xlsx")));
    ASSERT_EQ(excel.Save(QString()), QString());
    EXPECT_FALSE(excel.Save(QString()).isEmpty());  // once saved, it is gone from the scratch folder
    const auto book = ReadXlsx(path(QStringLiteral("retry.xlsx")));
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 3.0);
}

// The workbook was begun on another filesystem than the target chosen later: it is copied beside
// the target, with a new file's mode, and then renamed over it.
TEST_F(ExcelTest, SaveAcrossFilesystems)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir shm(QStringLiteral("/dev/shm/velmora-excel-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    qputenv("TMPDIR", shm.path().toLocal8Bit());
    const QString target = path(QStringLiteral("across.xlsx"));
    {
        Excel excel;
        excel.WriteMenu();
        excel.Write(Record(9));
        Excel::SetStorePath(target);
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    EXPECT_TRUE(QDir(shm.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("across.xlsx")});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(target), int(0666 & ~mask));
    const auto book = ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toDouble(), 9.0);
}

} // namespace
