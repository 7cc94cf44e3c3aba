/*
 * Tests for the export dialog, its view model and the wait at program exit, run against a real
 * SQLite store in a temporary folder. The helpers keep one store file for the whole process, open
 * separate connections to it, and fill the LcrData table with identical records. The fixture
 * records message-box texts and progress values under one mutex, because exports set them from
 * their own thread. TearDown waits until no export is running and resets the static settings that
 * tests change. Tests press the window's buttons, use CloseEabled as the sign that an export has
 * finished, and read the saved workbooks back through TestSupport.
 */
#include "ExcelTestSupport.h"
#include "QStringPrinter.h"
#include "Models/CloseWindowMessage.h"
#include "Models/DataBase.h"
#include "Models/Excel.h"
#include "Models/LcrDataTable.h"
#include "Models/RunningExports.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "Platform/Messenger.h"
#include "ViewModels/ExportWindowViewModel.h"
#include "Views/ExportWindow.h"
#include "Views/WorkAtExit.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace Velmora;
using Models::DataBase;
using Models::Excel;
using Models::LcrData;
using ViewModels::ExportWindowViewModel;
using Views::ExportWindow;

namespace {

// Allocated once and never destroyed, so the folder outlives every fixture and every window in the
// process; each test's own workbooks go elsewhere, so the store file never shows up in Entries().
QTemporaryDir& StoreDir()
{
    static auto* dir = new QTemporaryDir;
    return *dir;
}

// Every call passes the same folder, so all tests share one store file; the schema is created only
// while that file does not exist, so later calls keep the rows a test left behind.
DataBase& Store()
{
    DataBase& store = DataBase::Instance(StoreDir().path());
    if (!QFile::exists(store.FilePath()))
        store._init();
    return store;
}

// A separate read-write connection with a 5000 ms busy timeout: a write made while an export's
// query holds a lock waits up to 5 s instead of failing at once. encodeName turns the path into
// the file system's 8-bit form.
SQLite::Database Connect()
{
    return SQLite::Database(QFile::encodeName(Store().FilePath()).toStdString(), SQLite::OPEN_READWRITE, 5000);
}

// Every code field is "x", so the checks below can expect "x" in the eleven code columns B to L.
// Module is set after the loop, so it overrides the "x". The time 03:04:05 at +08:00 is the one
// the sheet is expected to show as "2025-01-02 03:04:05" in column O.
LcrData Record(const QString& module)
{
    LcrData r;
    for (Models::Code* code : {&r.Module, &r.DetModule, &r.Cycle, &r.Speed, &r.Compare, &r.Args, &r.DianPing,
                               &r.Range, &r.Std, &r.Selector, &r.Model, &r.DetModel, &r.Bias, &r.Result,
                               &r.RongXian, &r.show_std, &r.show_main_unit, &r.show_sec_unit})
        *code = QStringLiteral("x");
    r.Module = module;
    r.MainVal = QStringLiteral("1e0");
    r.SecVal = QStringLiteral("2e0");
    r.show_main = QStringLiteral("1.000Ω");
    r.show_sec = QStringLiteral("2.000");
    r.CurDateTime = Models::ZonedTime::FromDateTime(
        QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 8 * 3600));
    return r;
}

// Replaces the table's rows with `count` records.
void FillStore(int count)
{
    // The DELETE and the inserts share one transaction, so the table holds exactly `count` rows
    // and thousands of inserts commit once. If anything throws before commit, the Transaction's
    // destructor rolls everything back.
    auto db = Connect();
    SQLite::Transaction tx(db);
    db.exec("DELETE FROM \"LcrData\"");
    SQLite::Statement insert(db, Models::LcrDataTable::InsertSql());
    for (int i = 0; i < count; ++i) {
        // The prepared statement is reused, so it has to be reset before each new bind and exec.
        insert.reset();
        Models::LcrDataTable::BindInsert(insert, Record(QStringLiteral("R")));
        insert.exec();
    }
    tx.commit();
}

// Shared state for the window tests. messages and progress can be appended from an export's thread
// while the test thread reads them, so every access goes through mutex.
class ExportWindowTest : public ::testing::Test {
protected:
    // Store() makes sure the file and its table exist before any window queries them. A zero pause
    // means an export starts its query at once unless the test sets a delay. The handler replaces
    // the real message box, so a test can read what would have been shown.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Store();
        ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(0));
        Platform::MessageBox::SetHandler([this](const QString& text) {
            std::lock_guard lock(mutex);
            messages << text;
        });
    }
    // The pause, the message-box handler and the Module filter are static and would otherwise
    // carry over into the next test.
    void TearDown() override
    {
        // No export of this test runs on into the next one.
        EXPECT_TRUE(QTest::qWaitFor([] { return Models::RunningExports::Count() == 0; }, 60000));
        Platform::MessageBox::SetHandler({});
        ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(0));
        DataBase::SetQuery(QStringLiteral("Module"), QString());
    }
    // Returns a copy taken under the lock, so callers can compare it while an export may still
    // append to it.
    QStringList Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    // Every progress value the view model sets, in order, from whichever thread sets it.
    void WatchProgress(ExportWindowViewModel* vm)
    {
        // The connection has no context object, so the lambda runs directly on whichever thread
        // emits; that is why it takes the lock. It captures the fixture, which outlives every
        // window a test creates.
        QObject::connect(vm, &ViewModels::ViewModelBase::PropertyChanged, [this](const QString& name, const QVariant& v) {
            std::lock_guard lock(mutex);
            if (name == QLatin1String("ProgressVal"))
                progress << v.toInt();
        });
    }
    QList<int> Progress()
    {
        std::lock_guard lock(mutex);
        return progress;
    }

    // Runs one export from the window's Export button and waits until the dialog is idle again:
    // CloseEabled is the last of the idle settings the task makes, and the window then takes the
    // changes posted to it before, so its buttons are enabled for the next click.
    static bool ExportAndWait(ExportWindow& window)
    {
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
        // Returns false after 30 s without idling; callers assert on it so a hung export fails the
        // test instead of blocking it.
        const bool idle = QTest::qWaitFor([&] { return window.ViewModel()->CloseEabled(); }, 30000);
        QCoreApplication::processEvents();
        return idle;
    }
    QStringList Entries() const
    {
        // Hidden entries are included, so a scratch file that a failed save left behind would
        // still be counted.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The test's own output folder, kept apart from the store's folder, so Entries() lists only
    // what exports wrote.
    QTemporaryDir dir;
    std::mutex mutex;
    QStringList messages;
    QList<int> progress;
};

// Paths up to 25 UTF-16 code units are shown as they are; longer ones become "..." followed by
// their last 25 units.
TEST(ExportWindowPath, ShortensToTheLast25CodeUnits)
{
    const struct {
        QString full;
        QString shown;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("C:\\exports\\readings1.xlsx"), QStringLiteral("C:\\exports\\readings1.xlsx")},  // 25
        {QStringLiteral("C:\\exports\\readings01.xlsx"), QStringLiteral("...:\\exports\\readings01.xlsx")},
        {QStringLiteral("D:\\data\\exports\\2025\\march\\readings.xlsx"),
         QStringLiteral("...\\2025\\march\\readings.xlsx")},
        // A character outside the BMP is two code units.
        {QString(24, u'a') + QString::fromUtf8("😀"), QStringLiteral("...") + QString(23, u'a') + QString::fromUtf8("😀")},
    };
    // Worked case: "C:\exports\readings01.xlsx" is 26 units, so the first unit 'C' is dropped and
    // "..." is put in its place. The 25-unit path one entry above stays unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(ExportWindow::ShortPath(c.full), c.shown) << c.full.toStdString();
}

// Equal minimum and maximum sizes mean the dialog cannot be resized, and WA_DeleteOnClose means
// closing it also deletes it.
TEST_F(ExportWindowTest, LaysOutTheDialog)
{
    ExportWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Data Export"));
    EXPECT_EQ(window.size(), QSize(400, 165));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.testAttribute(Qt::WA_DeleteOnClose));
    ASSERT_NE(window.ProgressBar, nullptr);
    ASSERT_NE(window.FilePath, nullptr);
    EXPECT_TRUE(window.FilePath->isReadOnly());
    EXPECT_TRUE(window.FilePath->text().isEmpty());
    EXPECT_EQ(window.ProgressBar->maximum(), 100);
    EXPECT_EQ(window.ProgressBar->value(), 0);
    EXPECT_TRUE(window.ProgressBar->isTextVisible());
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("SelectButton"))->text(), QStringLiteral("Select"));
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("ExportButton"))->text(), QStringLiteral("Export"));
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("CloseButton"))->text(), QStringLiteral("Close"));

    // For a person checking the look: VELMORA_SCREENSHOT=<file.png>.
    const QString shot = qEnvironmentVariable("VELMORA_SCREENSHOT");
    // Runs only when the variable names a file. It fills the dialog with a long path and a partial
    // bar of 3 of 8 with Close disabled, then saves a picture of it.
    if (!shot.isEmpty()) {
        window.FileChosen(QStringLiteral("D:\\data\\exports\\2025\\march\\readings.xlsx"));
        window.ViewModel()->SetMaxDataNum(8);
        window.ViewModel()->SetProgressVal(3);
        window.ViewModel()->SetCloseEabled(false);
        window.show();
        QTest::qWait(200);
        window.grab().save(shot);
    }
}

TEST_F(ExportWindowTest, TheSaveDialogSetsThePathAndCancelKeepsIt)
{
    std::mutex logMutex;
    QStringList logged;
    // Records only the information entries that start with the exact prefix "filePAth=", so other
    // log lines do not disturb the check.
    const int observer = Models::StructuredLog::AddObserver([&](Models::LogLevel level, const QString& text) {
        std::lock_guard lock(logMutex);
        if (level == Models::LogLevel::Information && text.startsWith(QStringLiteral("filePAth=")))
            logged << text;
    });
    ExportWindow window;
    window.show();
    auto* select = window.findChild<QPushButton*>(QStringLiteral("SelectButton"));

    // The click returns with the dialog open.
    QTest::mouseClick(select, Qt::LeftButton);
    // The QPointer turns null once the dialog is deleted, which the second half of the test waits
    // for.
    QPointer<QFileDialog> dialog = window.SaveFileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请选择保存路径"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("xlsx"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Excel File (*.xlsx)")});

    const QString chosen = path(QStringLiteral("a-rather-long-folder-name/readings.xlsx"));
    QDir(dir.path()).mkdir(QStringLiteral("a-rather-long-folder-name"));
    dialog->selectFile(chosen);
    // accept() is reached through QDialog, where it is public; as a virtual call it still runs
    // QFileDialog's own accept.
    static_cast<QDialog*>(dialog.data())->accept();
    // The box shows the shortened form, while fileFullPath, StorePath and the log all keep the
    // full path.
    EXPECT_EQ(window.FilePath->text(), ExportWindow::ShortPath(chosen));
    EXPECT_TRUE(window.FilePath->text().startsWith(QStringLiteral("...")));
    EXPECT_EQ(window.fileFullPath, chosen);
    EXPECT_EQ(window.ViewModel()->StorePath(), chosen);
    {
        std::lock_guard lock(logMutex);
        EXPECT_EQ(logged, QStringList{QStringLiteral("filePAth=") + chosen});  // the full path
    }

    // Cancelling later keeps the earlier choice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
    QTest::mouseClick(select, Qt::LeftButton);
    dialog = window.SaveFileDialog();
    ASSERT_TRUE(dialog);
    dialog->reject();
    EXPECT_EQ(window.FilePath->text(), ExportWindow::ShortPath(chosen));
    EXPECT_EQ(window.ViewModel()->StorePath(), chosen);
    Models::StructuredLog::RemoveObserver(observer);
}

// Without a path, the click only shows the tip, synchronously. Every view-model property keeps its
// initial value (maximum 100, progress 0), and no file is created.
TEST_F(ExportWindowTest, ExportWithoutAPathOnlyShowsTheTip)
{
    ExportWindow window;
    auto* vm = window.ViewModel();
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Please select the save path first")});
    EXPECT_TRUE(vm->Enabled());
    EXPECT_TRUE(vm->CloseEabled());
    EXPECT_EQ(vm->LangExport(), QStringLiteral("Export"));
    EXPECT_EQ(vm->MaxDataNum(), 100);
    EXPECT_EQ(vm->ProgressVal(), 0);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(ExportWindowTest, ExportsTheQueriedRowsWithProgress)
{
    FillStore(3);
    ExportWindow window;
    window.show();
    auto* vm = window.ViewModel();
    vm->SetLangExport(QStringLiteral("Go"));
    // The delay before the query keeps the export in its running state long enough for the checks
    // that follow the click.
    ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(200));

    WatchProgress(vm);
    const QString target = path(QStringLiteral("three.xlsx"));
    window.FileChosen(target);

    auto* exportButton = window.findChild<QPushButton*>(QStringLiteral("ExportButton"));
    auto* closeButton = window.findChild<QPushButton*>(QStringLiteral("CloseButton"));
    QTest::mouseClick(exportButton, Qt::LeftButton);
    EXPECT_FALSE(vm->Enabled());
    EXPECT_FALSE(vm->CloseEabled());
    EXPECT_EQ(vm->LangExport(), QStringLiteral("Exporting"));
    // Pressing again during a run starts no second export; the Exporting state is still there
    // afterwards.
    vm->ButtonOnClickCommand().Execute();  // a second press while running does nothing
    // The property changes reach the widgets as posted events, so the buttons only show them after
    // the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_FALSE(closeButton->isEnabled());
    EXPECT_EQ(exportButton->text(), QStringLiteral("Exporting"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->CloseEabled(); }, 30000));
    EXPECT_TRUE(vm->Enabled());
    EXPECT_EQ(vm->LangExport(), QStringLiteral("Export"));
    EXPECT_EQ(vm->MaxDataNum(), 3);
    // Three rows give exactly one progress value per row, 1, 2 and 3, in that order.
    EXPECT_EQ(Progress(), (QList<int>{1, 2, 3}));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();

    // The view model is already idle at this point, but the enabled buttons only reach the widgets
    // through posted events, so the test waits for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closeButton->isEnabled(); }, 5000));
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_EQ(exportButton->text(), QStringLiteral("Export"));
    EXPECT_EQ(window.ProgressBar->maximum(), 3);
    EXPECT_EQ(window.ProgressBar->value(), 3);
    // The bar's maximum is the row count, so its value of 3 of 3 reads as 100%.
    EXPECT_EQ(window.ProgressBar->text(), QStringLiteral("100%"));

    const auto book = TestSupport::ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    // One header row plus three data rows; the ID in A4 is stored as a number (type "n") and not
    // as text.
    EXPECT_EQ(book.maxRow, 4);
    EXPECT_EQ(book.text(QStringLiteral("A1")), QStringLiteral("ID"));
    EXPECT_EQ(book.cell(QStringLiteral("A4")).type, QStringLiteral("n"));
    EXPECT_EQ(book.text(QStringLiteral("M4")), QStringLiteral("1.000Ω"));
    EXPECT_EQ(book.text(QStringLiteral("O4")), QStringLiteral("2025-01-02 03:04:05"));

    // No matching records: a header-only workbook, the maximum 0, the progress value kept.
    DataBase::SetQuery(QStringLiteral("Module"), QStringLiteral("NONE"));
    const QString empty = path(QStringLiteral("empty.xlsx"));
    window.FileChosen(empty);
    ASSERT_TRUE(ExportAndWait(window));
    EXPECT_EQ(vm->MaxDataNum(), 0);
    EXPECT_EQ(vm->ProgressVal(), 3);
    const auto header = TestSupport::ReadXlsx(empty);
    ASSERT_TRUE(header.ok) << header.error.toStdString();
    EXPECT_EQ(header.maxRow, 1);
    EXPECT_TRUE(Messages().isEmpty());
}

// The export reads the stored rows straight into the sheet; the sheet is the one that writing
// the records of a query gives, also for texts outside ASCII, bytes that are no UTF-8, a time
// that does not read, and with a filter in force.
TEST_F(ExportWindowTest, TheSheetIsWhatTheQueriedRecordsGive)
{
    {
        auto db = Connect();
        SQLite::Transaction tx(db);
        db.exec("DELETE FROM \"LcrData\"");
        SQLite::Statement insert(db, Models::LcrDataTable::InsertSql());
        for (int i = 0; i < 12; ++i) {
            // The fifth record stored has module L and is left out by the filter set below, so 11
            // of the 12 rows are exported.
            LcrData r = Record(i == 5 ? QStringLiteral("L") : QStringLiteral("R"));
            r.Args = i == 1 ? QStringLiteral("θ°") : QStringLiteral("D");
            r.show_main = i == 2 ? QStringLiteral("4.7012kΩ") : QStringLiteral("%1.000Ω").arg(i);
            r.RongXian = i == 3 ? QStringLiteral("<&\"'>") : QStringLiteral("-10");
            r.Std = i == 4 ? QString() : QStringLiteral("100.00e-9");  // stored as the empty text
            r.CurDateTime = Models::ZonedTime::FromDateTime(
                QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -5 * 3600).addSecs(i));
            insert.reset();
            Models::LcrDataTable::BindInsert(insert, r);
            insert.exec();
        }
        // The k-th row stored, given a value that no record would store.
        auto storeRaw = [&db](int k, const std::string& assignment) {
            db.exec("UPDATE \"LcrData\" SET " + assignment + " WHERE \"Id\" = (SELECT MIN(\"Id\") FROM \"LcrData\") + "
                    + std::to_string(k));
        };
        storeRaw(7, "\"Model\" = CAST(X'FFFE41' AS BLOB)");
        storeRaw(8, "\"show_sec\" = CAST(X'61FF62' AS BLOB)");
        // Neither of the last two times is in the form that writing a record gives; the sheet is
        // expected to show "0001-01-01 00:00:00" for the one that cannot be read.
        storeRaw(9, "\"CurDateTime\" = 'not a time'");
        storeRaw(10, "\"CurDateTime\" = '2025-01-02T03:04:05.5'");
        tx.commit();
    }
    DataBase::SetQuery(QStringLiteral("Module"), QStringLiteral("R"));

    const QString streamed = path(QStringLiteral("streamed.xlsx"));
    ExportWindow window;
    window.FileChosen(streamed);
    ASSERT_TRUE(ExportAndWait(window));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
    EXPECT_EQ(window.ViewModel()->MaxDataNum(), 11);

    const QString listed = path(QStringLiteral("listed.xlsx"));
    {
        // The reference workbook, built by writing the query's records one by one. Query(1, 100)
        // returns the first page of up to 100 records, which covers all 11. An empty result from
        // Save means success, and the block ends the Excel object before its file is read.
        Excel excel(listed);
        excel.WriteMenu();
        for (const LcrData& record : DataBase::Query(1, 100))
            excel.Write(record);
        ASSERT_EQ(excel.Save(QString()), QString());
    }
    const QByteArray sheet = TestSupport::ReadSheetXml(streamed);
    ASSERT_FALSE(sheet.isEmpty());
    // The two sheet XML texts must match byte for byte, not only their cell values.
    EXPECT_EQ(sheet, TestSupport::ReadSheetXml(listed));
    EXPECT_TRUE(sheet.contains("θ°"));
    EXPECT_TRUE(sheet.contains("0001-01-01 00:00:00"));
    // The fifth record stored, at k 4, has the empty nominal. It lands in sheet row 6, after the
    // header and the four rows before it and before the excluded L record, so K6 must be left out
    // of the sheet entirely.
    EXPECT_FALSE(sheet.contains("<c r=\"K6\""));  // the empty nominal: a blank cell
}

// Another program wrote texts into the store that no cell can hold as they are: the workbook opens
// whole all the same, each such byte or character reads back as U+FFFD, every other cell as stored.
TEST_F(ExportWindowTest, TextsThatNoCellCanHoldReadBackAsU_FFFDAndTheWorkbookOpensWhole)
{
    const QString r = QString(QChar::ReplacementCharacter);
    const struct {
        int row;  // the k-th row stored
        const char* column;
        std::string stored;
        char cell;
        QString shown;
    } changes[] = {
        {0, "show_main", "A\xFF" "B", 'M', QStringLiteral("A%1B").arg(r)},
        {1, "show_sec", "x\xEF\xBF\xBFy", 'N', QStringLiteral("x%1y").arg(r)},  // U+FFFF
        {2, "Args", "a\x01" "b", 'C', QStringLiteral("a%1b").arg(r)},
        {3, "Model", "A\xED\xA0\x80", 'D', QStringLiteral("A") + r + r + r},  // a surrogate's bytes
        {4, "RongXian", std::string("A\0B", 3), 'L', QStringLiteral("A%1B").arg(r)},
        {5, "show_main", "1.0\xEF\xBF\xBE\xCE\xA9", 'M', QStringLiteral("1.0%1Ω").arg(r)},  // U+FFFE
    };
    // The changes touch rows 0 to 5 only, so rows 6 and 7 check that untouched cells read back as
    // they were stored.
    constexpr int kRows = 8;
    FillStore(kRows);
    {
        auto db = Connect();
        for (const auto& c : changes) {
            // Only the column name is spliced into the SQL; the value and the row offset are bound
            // as parameters.
            SQLite::Statement update(db, std::string("UPDATE \"LcrData\" SET \"") + c.column
                                             + "\" = ? WHERE \"Id\" = (SELECT MIN(\"Id\") FROM \"LcrData\") + ?");
            // The std::string is bound with its full length, so the embedded NUL byte in one of
            // the values reaches the store.
            update.bind(1, c.stored);
            update.bind(2, c.row);
            // Each update has to change exactly one row, otherwise the offset did not match a
            // stored row.
            ASSERT_EQ(update.exec(), 1);
        }
    }

    const QString target = path(QStringLiteral("unusual.xlsx"));
    ExportWindow window;
    window.FileChosen(target);
    ASSERT_TRUE(ExportAndWait(window));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();

    const auto book = TestSupport::ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.maxRow, kRows + 1);
    const LcrData stored = Record(QStringLiteral("R"));
    const QStringList asStored{"x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x", stored.show_main, stored.show_sec};
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < asStored.size(); ++col) {
            // Columns run from B upward: eleven code columns, then M for show_main and N for
            // show_sec.
            const char letter = char('B' + col);
            QString expected = asStored.at(col);
            for (const auto& c : changes) {
                if (c.row == row && c.cell == letter)
                    expected = c.shown;
            }
            // Sheet rows start at 2 because row 1 holds the header.
            const QString ref = QStringLiteral("%1%2").arg(QLatin1Char(letter)).arg(row + 2);
            EXPECT_EQ(book.text(ref), expected) << ref.toStdString();
        }
        // The time column was not changed, so it must still read the time Record gave.
        EXPECT_EQ(book.text(QStringLiteral("O%1").arg(row + 2)), QStringLiteral("2025-01-02 03:04:05"));
    }
}

// The bar's value is set at most about a thousand times per export, and it ends at the count.
TEST_F(ExportWindowTest, ProgressIsThrottledAndReachesTheCount)
{
    // 2500 rows, more than the roughly one thousand progress values allowed, so the throttle has
    // to drop some of them.
    FillStore(2500);
    ExportWindow window;
    window.show();
    auto* vm = window.ViewModel();
    WatchProgress(vm);
    window.FileChosen(path(QStringLiteral("many.xlsx")));
    ASSERT_TRUE(ExportAndWait(window));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
    EXPECT_EQ(vm->MaxDataNum(), 2500);
    {
        const QList<int> progress = Progress();
        ASSERT_FALSE(progress.isEmpty());
        // At most 1001 values, with the last one equal to the count and the list never decreasing.
        EXPECT_LE(progress.size(), 1001);
        EXPECT_EQ(progress.last(), 2500);
        EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    }
    // The bar catches up through posted events after the view model's last value, so the test
    // waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar->value() == 2500; }, 5000));
    EXPECT_EQ(window.ProgressBar->text(), QStringLiteral("100%"));
}

TEST_F(ExportWindowTest, FailuresAreShownAndTheDialogReturnsToIdle)
{
    FillStore(2);
    ExportWindow window;
    auto* vm = window.ViewModel();

    // The folder does not exist: refused before any row is written.
    const QString missing = path(QStringLiteral("missing/out.xlsx"));
    // The folder does not exist, so the export is refused with a message that names the path.
    // Progress stays at 0 and no file is created.
    window.FileChosen(missing);
    ASSERT_TRUE(ExportAndWait(window));
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_TRUE(Messages().at(0).contains(missing)) << Messages().at(0).toStdString();
    EXPECT_TRUE(vm->Enabled());
    EXPECT_EQ(vm->LangExport(), QStringLiteral("Export"));
    EXPECT_EQ(vm->ProgressVal(), 0);
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(',').toStdString();

    // The save fails once every row is written (the target is a folder): nothing of the attempt
    // is left beside it.
    QDir(dir.path()).mkdir(QStringLiteral("taken.xlsx"));
    const QString taken = path(QStringLiteral("taken.xlsx"));
    window.FileChosen(taken);
    ASSERT_TRUE(ExportAndWait(window));
    ASSERT_EQ(Messages().size(), 2);
    EXPECT_TRUE(Messages().at(1).contains(taken)) << Messages().at(1).toStdString();
    EXPECT_EQ(vm->ProgressVal(), 2);
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("taken.xlsx")});
    EXPECT_TRUE(QDir(taken).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QDir(dir.path()).rmdir(QStringLiteral("taken.xlsx"));

    // The query fails.
    window.FileChosen(path(QStringLiteral("never.xlsx")));
    // The table is dropped after the path is chosen and recreated before any assertion, so a
    // failed check cannot leave the shared store without its table for the tests that follow.
    Connect().exec("DROP TABLE \"LcrData\"");
    const bool idle = ExportAndWait(window);
    Connect().exec(Models::LcrDataTable::CreateSql());
    ASSERT_TRUE(idle);
    ASSERT_EQ(Messages().size(), 3);
    // The query's error message names the missing table, and no file is written.
    EXPECT_TRUE(Messages().at(2).contains(QStringLiteral("LcrData"))) << Messages().at(2).toStdString();
    EXPECT_TRUE(vm->Enabled());
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(',').toStdString();
}

TEST(ExportWindowRows, ARowLimitRefusalNamesTheCountAndTheLimit)
{
    // A sheet has 1,048,576 rows and the header takes one of them, so 1,048,575 records fit;
    // 1,048,576 records are refused, and the message states both the count and the limit.
    EXPECT_TRUE(ExportWindowViewModel::RowLimitMessage(0).isEmpty());
    EXPECT_TRUE(ExportWindowViewModel::RowLimitMessage(1048575).isEmpty());
    const QString refused = ExportWindowViewModel::RowLimitMessage(1048576);
    EXPECT_TRUE(refused.contains(QStringLiteral("1,048,576 records"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("at most 1,048,576 rows"))) << refused.toStdString();
}

TEST_F(ExportWindowTest, EachDialogClosesOnlyOnItsOwnMessage)
{
    QPointer<ExportWindow> first = new ExportWindow;
    QPointer<ExportWindow> second = new ExportWindow;
    first->show();
    second->show();

    // Another dialog's view model and a plain recipient of the message.
    QObject otherSender;
    QObject plainRecipient;
    int plainReceived = 0;
    // A recipient with no window behind it receives every CloseWindowMessage, so the test can
    // count what was sent.
    Platform::Messenger::Default().Register<Models::CloseWindowMessage>(
        &plainRecipient, [&](QObject*, const Models::CloseWindowMessage&) { ++plainReceived; });
    Models::CloseWindowMessage foreign;
    foreign.Sender = &otherSender;
    // The sender here belongs to neither window, so neither window may close.
    Platform::Messenger::Default().Send(foreign);
    EXPECT_EQ(plainReceived, 1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());

    // The Close button sends a message of its own, which makes the plain count 2, and only the
    // first window closes.
    QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("CloseButton")), Qt::LeftButton);
    EXPECT_EQ(plainReceived, 2);
    // WA_DeleteOnClose deletes the window, which the QPointer sees as null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));  // closed and deleted
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    delete second.data();
}

TEST_F(ExportWindowTest, ClosingDuringAnExportLetsItFinish)
{
    FillStore(50);
    ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(300));
    QPointer<ExportWindow> window = new ExportWindow;
    window->show();
    // A weak reference to the view model: it expires only once both the closed window and the
    // export task have released it.
    std::weak_ptr<ExportWindowViewModel> vm = window->ViewModel()->weak_from_this();
    const QString target = path(QStringLiteral("after-close.xlsx"));
    window->FileChosen(target);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
    // The close happens while the export is still paused before its query.
    window->close();  // the frame's close control
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.expired(); }, 30000));  // the task let it go
    const auto book = TestSupport::ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    // 50 rows plus the header: the export finished and saved even though its window was already
    // gone.
    EXPECT_EQ(book.maxRow, 51);
    EXPECT_TRUE(Messages().isEmpty());
}

// A million progress changes must not become a million events for the window.
TEST_F(ExportWindowTest, ProgressUpdatesAreCoalesced)
{
    ExportWindow window;
    window.show();
    auto* vm = window.ViewModel();
    // Counts the MetaCall events, that is the queued calls posted to the window, which is what
    // each unmerged progress change would cost.
    struct Counter : QObject {
        int calls = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MetaCall)
                ++calls;
            return false;
        }
    } counter;
    window.installEventFilter(&counter);
    const int rows = 200000;
    // The values are set from a thread that is not the GUI thread, as an export does.
    std::thread writer([vm, rows] {
        vm->SetMaxDataNum(rows);
        for (int i = 1; i <= rows; ++i)
            vm->SetProgressVal(i);
    });
    // The event loop is pumped for up to 10 ms at a time until the last value has been set.
    while (vm->ProgressVal() < rows)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    writer.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar->value() == rows; }, 5000));
    EXPECT_EQ(window.ProgressBar->maximum(), rows);
    // For 200,000 changes, fewer than 2000 queued calls may reach the window.
    EXPECT_LT(counter.calls, 2000);
}

// A dialog with no path of its own says so, whatever another dialog chose; an export writes to the
// path its own dialog showed at the press, whatever is chosen in any dialog while it runs.
TEST_F(ExportWindowTest, EachDialogExportsToThePathItShowedAtThePress)
{
    FillStore(3);
    ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(300));
    const QString a = path(QStringLiteral("a.xlsx"));
    const QString b = path(QStringLiteral("b.xlsx"));
    ExportWindow first;
    first.FileChosen(a);
    // The second dialog has no path of its own, even though the first one has chosen a.xlsx.
    ExportWindow second;  // opened later, its path box empty
    QTest::mouseClick(second.findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("Please select the save path first")});
    EXPECT_TRUE(second.ViewModel()->Enabled());

    QTest::mouseClick(first.findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
    ASSERT_FALSE(first.ViewModel()->CloseEabled());
    // Paths chosen in either dialog while the first export runs must not change where that export
    // writes.
    first.FileChosen(path(QStringLiteral("a-later.xlsx")));
    second.FileChosen(b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.ViewModel()->CloseEabled(); }, 30000));
    ASSERT_TRUE(ExportAndWait(second));
    EXPECT_EQ(Messages().size(), 1) << Messages().join('\n').toStdString();
    // Only a.xlsx and b.xlsx exist: a-later.xlsx was never written, and the tip is still the only
    // message shown.
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("a.xlsx"), QStringLiteral("b.xlsx")}));
    for (const QString& file : {a, b}) {
        const auto book = TestSupport::ReadXlsx(file);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        EXPECT_EQ(book.maxRow, 4) << file.toStdString();
    }
}

// Rows deleted while an export runs are missing from its workbook: the message box and the log say
// how many of how many rows it wrote, and why.
TEST_F(ExportWindowTest, AnExportLackingRowsDeletedMeanwhileSaysHowManyItWrote)
{
    const struct {
        const char* name;
        int kept;
        const char* said;
    } cases[] = {
        {"most.xlsx", 2500, "Exported 2,500 of 10,000 rows to %1: the other 7,500 rows were deleted while the export ran."},
        {"all.xlsx", 0, "Exported 0 of 10,000 rows to %1: the other 10,000 rows were deleted while the export ran."},
    };
    std::mutex logMutex;
    QStringList errors;
    // Collects every error entry, so the row-count message can be found among them.
    const int observer = Models::StructuredLog::AddObserver([&](Models::LogLevel level, const QString& text) {
        std::lock_guard lock(logMutex);
        if (level == Models::LogLevel::Error)
            errors << text;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillStore(10000);
        ExportWindow window;
        const QString target = path(QString::fromLatin1(c.name));
        window.FileChosen(target);
        // Once the rows are counted, before the first is read, on the export's own thread.
        QObject::connect(window.ViewModel(), &ViewModels::ViewModelBase::PropertyChanged,
                         [kept = c.kept](const QString& name, const QVariant& value) {
                             // Keeps the first `kept` rows. With kept at 2500 it deletes 7500 of
                             // the 10,000 rows, and the message reads "2,500 of 10,000".
                             if (name == QLatin1String("MaxDataNum") && value.toInt() == 10000)
                                 Connect().exec("DELETE FROM \"LcrData\" WHERE \"Id\" >= (SELECT MIN(\"Id\") FROM \"LcrData\") + "
                                                + std::to_string(kept));
                         });
        const int shown = Messages().size();
        ASSERT_TRUE(ExportAndWait(window));
        const QString said = QString::fromLatin1(c.said).arg(target);
        ASSERT_EQ(Messages().size(), shown + 1);
        EXPECT_EQ(Messages().last(), said);
        {
            std::lock_guard lock(logMutex);
            EXPECT_TRUE(errors.contains(said)) << errors.join('\n').toStdString();
        }
        EXPECT_TRUE(window.ViewModel()->Enabled());
        // The maximum stays at the count taken before the delete, and the workbook holds only the
        // rows kept plus the header.
        EXPECT_EQ(window.ViewModel()->MaxDataNum(), 10000);
        const auto book = TestSupport::ReadXlsx(target);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        EXPECT_EQ(book.maxRow, c.kept + 1);
    }
    Models::StructuredLog::RemoveObserver(observer);
}

// Closing the program while an export runs: the main window and the other windows go, the export's
// dialog stays with its progress, and the program ends only once the workbook is saved, its
// scratch folder gone and the log says so. An export that fails meanwhile keeps the program until
// the operator has read its message.
TEST_F(ExportWindowTest, TheProgramEndsOnlyOnceRunningExportsHaveEnded)
{
    FillStore(3000);
    // With no export running, Wait returns an empty string and never calls the function it is
    // given.
    EXPECT_TRUE(Views::WorkAtExit::Wait(nullptr, true, [] { FAIL() << "nothing runs: nothing to wait for"; }).isEmpty());

    std::mutex logMutex;
    QStringList logged;
    const int observer = Models::StructuredLog::AddObserver([&](Models::LogLevel, const QString& text) {
        std::lock_guard lock(logMutex);
        logged << text;
    });
    // Long enough that both exports still run when the program is closed.
    ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(1000));
    QWidget main;
    main.show();
    auto* records = new QWidget(&main, Qt::Window);
    records->show();
    auto* other = new QWidget(&main, Qt::Window);
    other->show();
    // All three dialogs are children of the records window, which is itself a child of the main
    // window.
    QPointer<ExportWindow> saving = new ExportWindow(records);
    QPointer<ExportWindow> failing = new ExportWindow(records);
    QPointer<ExportWindow> idle = new ExportWindow(records);
    for (ExportWindow* dialog : {saving.data(), failing.data(), idle.data()})
        dialog->show();
    const QString target = path(QStringLiteral("at-exit.xlsx"));
    saving->FileChosen(target);
    // The failing export's save target is an existing folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.xlsx")));  // fails at the save
    failing->FileChosen(path(QStringLiteral("taken.xlsx")));
    // The handler is removed, so the failure message appears in a real box that the test has to
    // close itself.
    Platform::MessageBox::SetHandler({});  // the real box, which the operator must close
    QTest::mouseClick(saving->findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
    QTest::mouseClick(failing->findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);

    bool quit = false;
    QStringList entriesAtQuit;
    QStringList loggedAtQuit;
    // With exports running, Wait returns "exports" and does not call the quit function yet. It
    // hides the main window and the other windows and leaves the saving dialog on screen.
    ASSERT_EQ(Views::WorkAtExit::Wait(&main, true, [&] {
        quit = true;
        entriesAtQuit = Entries();
        std::lock_guard lock(logMutex);
        loggedAtQuit = logged;
    }), QStringLiteral("exports"));
    EXPECT_FALSE(quit);
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(other->isVisible());
    EXPECT_FALSE(records->isVisible());
    ASSERT_FALSE(saving.isNull());
    EXPECT_TRUE(saving->isVisible());
    // The idle dialog may be either deleted or just hidden.
    EXPECT_TRUE(idle.isNull() || !idle->isVisible());

    // Both exports end; the failed one's message box holds the program while the wait looks again
    // and again, until the box is closed.
    auto* poll = qApp->findChild<QTimer*>(QStringLiteral("WorkAtExit"));
    ASSERT_NE(poll, nullptr);
    std::atomic<int> looksAfterEnd{0};
    // With the timer as context the lambda goes away with the timer. Three ticks with no export
    // running and no quit show that the open box is what holds the program.
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (Models::RunningExports::Count() == 0)
            ++looksAfterEnd;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looksAfterEnd >= 3 || quit; }, 60000));
    EXPECT_FALSE(quit);
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(path(QStringLiteral("taken.xlsx")))) << box->text().toStdString();
    // Closing the box is the last thing the program waits for, and quit follows.
    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, 30000));
    Models::StructuredLog::RemoveObserver(observer);

    // When the program ends there is only the workbook and the empty folder; no scratch entries
    // are left.
    EXPECT_EQ(entriesAtQuit, (QStringList{QStringLiteral("at-exit.xlsx"), QStringLiteral("taken.xlsx")}));
    EXPECT_TRUE(QDir(path(QStringLiteral("taken.xlsx"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // The log states how many exports the program waited for and how many rows the saving export
    // wrote, with its path.
    EXPECT_TRUE(loggedAtQuit.contains(QStringLiteral("The program ends once 2 running export(s) have saved their workbook")))
        << loggedAtQuit.join('\n').toStdString();
    EXPECT_TRUE(loggedAtQuit.contains(QStringLiteral("Exported 3,000 rows to ") + target))
        << loggedAtQuit.join('\n').toStdString();
    const auto book = TestSupport::ReadXlsx(target);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.maxRow, 3001);
}

// Two exports run when the program is closed: the first that ends does not end the program, which
// waits for the other's workbook too.
TEST_F(ExportWindowTest, TheProgramWaitsForTheLastOfSeveralExports)
{
    FillStore(150);  // not the count's initial 100: its change is what holds
    // The view models are created without windows and are kept through shared pointers.
    auto quick = ExportWindowViewModel::Create();
    auto held = ExportWindowViewModel::Create();
    quick->SetStorePath(path(QStringLiteral("quick.xlsx")));
    held->SetStorePath(path(QStringLiteral("held.xlsx")));
    // The held export stops on its own thread once its rows are counted, until it is let go. No
    // window shows it, so nothing else waits for its properties meanwhile.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool letGo = false;
    // The connection has no context object, so the wait runs on the held export's own thread and
    // blocks it for up to 60 s, until release() sets letGo.
    QObject::connect(held.get(), &ViewModels::ViewModelBase::PropertyChanged, [&](const QString& name, const QVariant&) {
        if (name != QLatin1String("MaxDataNum"))
            return;
        std::unique_lock lock(holdMutex);
        holdChanged.wait_for(lock, std::chrono::seconds(60), [&] { return letGo; });
    });
    auto release = [&] {
        {
            std::lock_guard lock(holdMutex);
            letGo = true;
        }
        holdChanged.notify_all();
    };
    // Both exports are started directly through the handler that the Export button uses, with an
    // empty argument.
    held->ButtonOnClick(QVariant());
    quick->ButtonOnClick(QVariant());

    bool quit = false;
    // While exports run, Wait returns a non-empty string and only registers the quit function.
    ASSERT_FALSE(Views::WorkAtExit::Wait(nullptr, true, [&] { quit = true; }).isEmpty());
    QPointer<QTimer> poll = qApp->findChild<QTimer*>(QStringLiteral("WorkAtExit"));
    ASSERT_FALSE(poll.isNull());
    int looksWithOneLeft = 0;
    // Counts ticks while one export is still running, so that the program can be seen not to end
    // after the first one ends.
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        if (Models::RunningExports::Count() == 1)
            ++looksWithOneLeft;
    });
    const bool looked = QTest::qWaitFor([&] { return looksWithOneLeft >= 3 || quit; }, 30000);
    EXPECT_TRUE(looked);
    EXPECT_FALSE(quit) << "ended with an export still running";
    // Letting go of the held export is what may end the program.
    release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit; }, 30000));
    delete poll.data();  // when it never ended: it must not look again at this test's variables
    for (const char* name : {"quick.xlsx", "held.xlsx"}) {
        const auto book = TestSupport::ReadXlsx(path(QString::fromLatin1(name)));
        ASSERT_TRUE(book.ok) << name << ": " << book.error.toStdString();
        // 150 rows plus the header in each workbook.
        EXPECT_EQ(book.maxRow, 151) << name;
    }
}

} // namespace
