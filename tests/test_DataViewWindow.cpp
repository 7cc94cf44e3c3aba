/*
 * Tests for the records window and its grid model, run against the shared store. Each window test
 * puts rows in with InsertDirect and opens windows through Open. It then drives them by clicks,
 * keys and view-model setters, and checks the grid, the shared filter map read by
 * DataBase::QueryCmd, the log lines, the rows left in the store and the workbooks that exports
 * write. The RecordsWindow fixture empties the store and the filter map before each test and
 * closes every window it opened afterwards. Exports go through ExportIn, which saves the dialog's
 * workbook and reads it back. The last namespace sorts LcrDataTableModel rows read with
 * DataBase::Query, with no window at all.
 */
#include "DataBaseTestSupport.h"
#include "ExcelTestSupport.h"

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/Excel.h"
#include "Models/NumberText.h"
#include "Platform/MessageBox.h"
#include "QStringPrinter.h"
#include "ScopedTimeZone.h"
#include "ViewModels/DataViewWindowViewModel.h"
#include "ViewModels/ExportWindowViewModel.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/DataViewWindow.h"
#include "Views/ExportWindow.h"
#include "Views/LcrDataTableModel.h"
#include "Views/MainWindow.h"
#include "Views/OptionalDateTimeEdit.h"
#include "Views/PopConfirm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QDateTimeEdit>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Velmora;
using namespace Velmora::Models::TestSupport;
using Models::DataBase;
using Models::LcrData;
using Models::LogLevel;
using Views::DataViewWindow;

namespace {

// Registered during static initialisation, so gtest sets the environment up before the first test
// of this program and tears it down after the last. The pointer is kept only to give the call a
// place to run.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

// Spins Qt's event loop until the condition holds or the time runs out, and returns false on a
// timeout. Signals queued from worker threads reach the widgets only while events are processed
// like this.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The eleven list conditions. Each names a combo box, found by List as key + "ComboBox", and the
// entry with the same key in DataBase::QueryCmd.
const char* const kKeys[] = {"Module", "Cycle", "Args", "Compare", "Range", "Speed",
                             "Std", "Bias", "DianPing", "Model", "Result"};

// Tests one or more DataViewWindows at a time. Windows opened through Open, or added to _windows
// by hand, are closed and waited for at teardown.
class RecordsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with no rows, so its counts and ids come only from what it inserts.
        DataBase::TrunCate();
        // The filter map is shared by every window, so entries written by an earlier test's lists
        // would otherwise reach this test's queries.
        ClearFilter();
        // Message texts are dropped, so no modal box waits for a click during a test.
        Platform::MessageBox::SetHandler([](const QString&) {});
    }
    void TearDown() override
    {
        // A QPointer turns null once its window is deleted, so windows a test already closed are
        // skipped here.
        for (const QPointer<DataViewWindow>& w : _windows)
            if (w)
                w->close();
        // Close only asks for deletion. Waiting until every window is really gone keeps the next
        // test's TrunCate from running while a window of this one is still alive.
        EXPECT_TRUE(WaitFor([&] {
            for (const QPointer<DataViewWindow>& w : _windows)
                if (w)
                    return false;
            return true;
        }));
        // An empty handler is set back once the test is over.
        Platform::MessageBox::SetHandler({});
    }

    // A shown window whose lists have been filled.
    DataViewWindow* Open()
    {
        // No parent is given: the window deletes itself on close, through WA_DeleteOnClose, which
        // the size test checks.
        auto* w = new DataViewWindow();
        _windows << w;
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        // The lists' choices arrive later than the window's first exposure. Until every list holds
        // entries, a test could pick from an empty list.
        EXPECT_TRUE(WaitFor([&] {
            for (const char* key : kKeys)
                if (List(w, key)->count() == 0)
                    return false;
            return true;
        }));
        return w;
    }

    // The workbook that `dialog` writes, with no pause before its query, once it has saved it.
    static TestSupport::XlsxBook ExportIn(Views::ExportWindow* dialog)
    {
        // The folder is removed when ExportIn returns. ReadXlsx runs inside the return statement,
        // before that removal.
        QTemporaryDir exportDir;
        const QString workbook = exportDir.filePath(QStringLiteral("a.xlsx"));
        dialog->FileChosen(workbook);
        // A zero pause lets the export start its query at once. It is put back to 1000 ms for
        // dialogs opened later.
        ViewModels::ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(0));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("ExportButton")), Qt::LeftButton);
        // The file can exist before writing has ended, so saving counts only once the dialog also
        // reports CloseEabled.
        const bool saved = WaitFor([&] { return QFile::exists(workbook) && dialog->ViewModel()->CloseEabled(); });
        ViewModels::ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(1000));
        if (saved)
            return TestSupport::ReadXlsx(workbook);
        // On a timeout the caller gets a book carrying this error text, which the tests print
        // beside their book.ok checks.
        TestSupport::XlsxBook unsaved;
        unsaved.error = QStringLiteral("%1 was not saved").arg(workbook);
        return unsaved;
    }

    // Column A of a workbook's rows, below the header.
    static std::vector<qint64> ExportedIds(const TestSupport::XlsxBook& book)
    {
        // Row 1 is the header, so the ids start at row 2 and run to book.maxRow.
        std::vector<qint64> ids;
        for (int row = 2; row <= book.maxRow; ++row)
            ids.push_back(book.cell(QStringLiteral("A%1").arg(row)).value.toInteger());
        return ids;
    }

    static QComboBox* List(DataViewWindow* w, const char* key)
    {
        return w->findChild<QComboBox*>(QString::fromLatin1(key) + QStringLiteral("ComboBox"));
    }
    static QPushButton* Button(DataViewWindow* w, const char* name)
    {
        return w->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Clicks Query and waits for it to end. Right after the click QueryLoading must read false,
    // and it reads true again once the query has finished, the button is enabled and its text is
    // back to "Query".
    static void Query(DataViewWindow* w, int expectedRows)
    {
        QTest::mouseClick(Button(w, "QueryButton"), Qt::LeftButton);
        ASSERT_FALSE(w->ViewModel()->QueryLoading());
        ASSERT_TRUE(WaitFor([&] {
            return w->ViewModel()->QueryLoading() && Button(w, "QueryButton")->isEnabled() &&
                   Button(w, "QueryButton")->text() == QStringLiteral("Query");
        }));
        // Checked after the wait, so the count is that of the finished query.
        ASSERT_EQ(w->GridModel()->rowCount(), expectedRows);
    }

    // Delete, confirmed, until the window is ready again.
    static void Delete(DataViewWindow* w)
    {
        // Clicks Delete, confirms in the popup and waits until the button is enabled again and the
        // popup is hidden, which is when the delete has ended.
        QTest::mouseClick(Button(w, "DeleteButton"), Qt::LeftButton);
        Views::PopConfirm* confirm = w->DeleteConfirm();
        ASSERT_TRUE(WaitFor([&] { return confirm->isVisible(); }));
        QTest::mouseClick(confirm->OkButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Button(w, "DeleteButton")->isEnabled() && !confirm->isVisible(); }));
    }

    // Every window the test opened. Entries turn null once a window is deleted.
    QList<QPointer<DataViewWindow>> _windows;
};

// A window closed while its Query runs lets the Query go: nobody will see its rows.
TEST_F(RecordsWindow, ClosingTheWindowLetsItsQueryGo)
{
    // One row, so the query has something to read when the window goes away.
    InsertDirect({MakeRecord(1)});
    LogRecorder log;
    QPointer<DataViewWindow> w = Open();
    // The window is closed straight after the click, while its query still runs.
    QTest::mouseClick(Button(w, "QueryButton"), Qt::LeftButton);
    w->close();
    ASSERT_TRUE(WaitFor([&] { return w.isNull(); }));
    // The query is expected to give up after its window is gone, rather than hand rows to it.
    EXPECT_TRUE(WaitFor([&] { return log.Contains(LogLevel::Information, QStringLiteral("Query left off")); }));
}

TEST_F(RecordsWindow, OpensFixedAtItsSizeWithTheFifteenColumns)
{
    DataViewWindow* w = Open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Data Query"));
    EXPECT_EQ(w->size(), QSize(1300, 768));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));

    const QStringList headers = {"ID", "Functions", "Parameters", "Model", "Speed", "Range", "Frequency",
                                 "Level", "Bias", "Comparison", "Nominal", "Tolerance", "Value", "Para",
                                 "Measure time"};
    // Pixel widths of the fifteen columns, in the same order as the headers.
    const int widths[] = {40, 85, 95, 80, 65, 70, 90, 55, 55, 105, 90, 70, 100, 100, 180};
    QTableView* grid = w->Grid();
    ASSERT_EQ(grid->model()->columnCount(), 15);
    for (int c = 0; c < 15; ++c) {
        EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(grid->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(grid->horizontalHeader()->isSortIndicatorShown());
    EXPECT_EQ(w->GridModel()->rowCount(), 0);
    EXPECT_EQ(Button(w, "QueryButton")->text(), QStringLiteral("Query"));
    EXPECT_EQ(Button(w, "ExportButton")->text(), QStringLiteral("Export"));
    EXPECT_EQ(Button(w, "DeleteButton")->text(), QStringLiteral("Delete"));
}

// Every list key gets a stale value first. Filling the lists must overwrite all eleven with the
// empty choice.
TEST_F(RecordsWindow, FillingTheListsSelectsTheirEmptyEntryAndClearsEveryListCondition)
{
    for (const char* key : kKeys)
        DataBase::SetQuery(QString::fromLatin1(key), QStringLiteral("left over"));
    LogRecorder log;
    DataViewWindow* w = Open();
    // Waits on two of the lists once more before the filter map is read.
    ASSERT_TRUE(WaitFor([&] { return List(w, "Std")->count() > 0 && List(w, "Module")->count() > 0; }));
    const auto filter = DataBase::QueryCmd();
    const QStringList info = log.Messages(LogLevel::Information);
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(List(w, key)->currentIndex(), 0);
        EXPECT_EQ(List(w, key)->itemText(0), QStringLiteral(""));
        EXPECT_EQ(filter.value(QString::fromLatin1(key)), QStringLiteral(""));
    }
    // Only six of the lists are checked for a log line. Each line ends in a space, because the
    // chosen name is empty.
    for (const char* line : {"ModuleONChange ", "Result ONChange ", "Compare ONChange ", "Std ONChange ",
                             "DianPingONChange ", "CycleONChange "})
        EXPECT_TRUE(info.contains(QString::fromLatin1(line))) << line;
    EXPECT_EQ(w->ViewModel()->CycleName(), QStringLiteral(""));
}

// On a slow machine the lists' choices load while the window is still being built: each list is
// filled as it is made, and ends as a list filled later does.
TEST_F(RecordsWindow, ChoicesLoadedBeforeTheListsAreMadeFillThem)
{
    // Holds the window's building at its first child until its view model has every list's
    // choices.
    struct SlowBuild : QObject {
        bool held = false;
        bool loaded = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* window = qobject_cast<DataViewWindow*>(watched);
            // The first such event comes from the window's constructor, before any list exists.
            // held makes sure the wait happens once.
            if (!held && window && event->type() == QEvent::ChildAdded) {
                held = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!window->ViewModel()->StdOption() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // loaded is false if the 30 s ran out first, and the test then fails on it.
                loaded = window->ViewModel()->StdOption() != nullptr;
            }
            // Returning false lets the event go on as usual.
            return false;
        }
    } slowBuild;
    // Installed on the whole application before Open, so the filter sees the window's first child
    // being added.
    qApp->installEventFilter(&slowBuild);
    for (const char* key : kKeys)
        DataBase::SetQuery(QString::fromLatin1(key), QStringLiteral("left over"));
    LogRecorder log;
    DataViewWindow* w = Open();
    qApp->removeEventFilter(&slowBuild);
    ASSERT_TRUE(slowBuild.loaded);
    const auto filter = DataBase::QueryCmd();
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(List(w, key)->currentIndex(), 0);
        EXPECT_EQ(List(w, key)->itemText(0), QStringLiteral(""));
        EXPECT_EQ(filter.value(QString::fromLatin1(key)), QStringLiteral(""));
    }
    EXPECT_TRUE(log.Messages(LogLevel::Information).contains(QStringLiteral("DianPingONChange ")));
}

// Each case picks a list entry by its shown name. The code written to the shared filter map, the
// single log line and the view model's key + "Name" property must all change at once.
TEST_F(RecordsWindow, AListChoiceWritesItsCodeAndTheLogLineAtOnce)
{
    DataViewWindow* w = Open();
    struct Case {
        const char* key;
        QString name;
        const char* code;
        QString line;
    };
    // The last case picks the empty entry back, which writes an empty code and a log line with
    // nothing after it.
    const Case cases[] = {
        {"Cycle", "1kHz", "1000", "CycleONChange 1kHz"},
        {"Compare", "Open", "1", "Compare ONChange Open"},
        {"Compare", "Close", "0", "Compare ONChange Close"},
        {"Model", "Serial", "SER", "ModelONChange Serial"},
        {"DianPing", "0.3v", "300", "DianPingONChange 0.3v"},
        {"Std", "100nF", "100", "Std ONChange 100nF"},
        {"Result", QString::fromUtf8("100Ω"), "100", QString::fromUtf8("Result ONChange 100Ω")},
        {"Module", "Auto", "AUTO", "ModuleONChange Auto"},
        {"Range", QString::fromUtf8("1kΩ"), "1000", QString::fromUtf8("RangeONChange 1kΩ")},
        {"Cycle", "", "", "CycleONChange "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // A new recorder for each case, so exactly one line per choice is expected.
        LogRecorder log;
        QComboBox* list = List(w, c.key);
        const int index = list->findText(c.name);
        ASSERT_GE(index, 0);
        list->setCurrentIndex(index);
        EXPECT_EQ(DataBase::QueryCmd().value(QString::fromLatin1(c.key)), QString::fromLatin1(c.code));
        EXPECT_EQ(log.Messages(LogLevel::Information), QStringList{c.line});
        EXPECT_EQ(w->ViewModel()->GetPropertyValue(QString::fromLatin1(c.key) + QStringLiteral("Name")).toString(),
                  c.name);
    }
    // The choice is in force for a query without anything else.
    for (const char* key : kKeys)
        List(w, key)->setCurrentIndex(0);
    // Records 1 and 2 keep MakeRecord's cycle, and record 3 is given cycle "100". Choosing "100Hz"
    // should therefore list record 3 alone.
    InsertDirect({MakeRecord(1), MakeRecord(2)});
    {
        LcrData other = MakeRecord(3);
        other.Cycle = QStringLiteral("100");
        InsertDirect({other});
    }
    List(w, "Cycle")->setCurrentIndex(List(w, "Cycle")->findText(QStringLiteral("100Hz")));
    Query(w, 1);
    EXPECT_EQ(w->GridModel()->RecordAt(0).DateLine, 3);
}

TEST_F(RecordsWindow, BoundsAndTimesAreEditedInTheWindowAndNormalisedByQuery)
{
    DataViewWindow* w = Open();
    auto* minMain = w->findChild<QLineEdit*>(QStringLiteral("MinMainValBox"));
    auto* start = w->findChild<Views::OptionalDateTimeEdit*>(QStringLiteral("StartTimePicker"));
    ASSERT_TRUE(minMain && start);
    // The typed text "10kr" stays as typed in the view model until a query runs.
    QTest::keyClicks(minMain, QStringLiteral("10kr"));
    EXPECT_EQ(w->ViewModel()->MinMainVal(), QStringLiteral("10kr"));

    EXPECT_FALSE(start->value().has_value());
    // The checkbox alone decides whether the start time is set: checked gives a value, unchecked
    // gives none.
    start->checkBox()->setChecked(true);
    ASSERT_TRUE(w->ViewModel()->StartTime().has_value());
    start->checkBox()->setChecked(false);
    EXPECT_FALSE(w->ViewModel()->StartTime().has_value());

    // The query rewrites "10kr" as "10kΩ", both in the box and in the "minMainVal" filter entry.
    Query(w, 0);
    EXPECT_EQ(minMain->text(), QString::fromUtf8("10kΩ"));
    EXPECT_EQ(DataBase::QueryCmd().value("minMainVal"), QString::fromUtf8("10kΩ"));

    const QDateTime picked(QDate(2025, 3, 1), QTime(8, 0, 0), Qt::LocalTime);
    // A time set on the view model must show in the picker. The update may be queued, so the test
    // waits for it.
    w->ViewModel()->SetEndTime(picked);
    auto* end = w->findChild<Views::OptionalDateTimeEdit*>(QStringLiteral("EndTimePicker"));
    ASSERT_TRUE(WaitFor([&] { return end->value() == std::optional<QDateTime>(picked); }));
    EXPECT_EQ(end->editor()->text(), QStringLiteral("2025-03-01 08:00:00"));
}

// Cancel hides the popup and leaves both rows. The 200 ms pause would give a delete that had
// started time to show in the row count.
TEST_F(RecordsWindow, DeleteThenCancelDeletesNothing)
{
    InsertDirect({MakeRecord(1), MakeRecord(2)});
    DataViewWindow* w = Open();
    QTest::mouseClick(Button(w, "DeleteButton"), Qt::LeftButton);
    Views::PopConfirm* confirm = w->DeleteConfirm();
    ASSERT_TRUE(WaitFor([&] { return confirm->isVisible(); }));
    EXPECT_EQ(confirm->findChild<QLabel*>(QStringLiteral("PopConfirmHeader"))->text(),
              QString::fromUtf8("Confirm to Delete this Data？"));
    EXPECT_EQ(confirm->findChild<QLabel*>(QStringLiteral("PopConfirmContent"))->text(),
              QStringLiteral("This Change Cannot Be Reversed"));
    QTest::mouseClick(confirm->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(confirm->isVisible());
    QTest::qWait(200);
    EXPECT_EQ(RowCount(), 2);
    EXPECT_EQ(Button(w, "DeleteButton")->text(), QStringLiteral("Delete"));
}

// While another connection holds the store, OK must leave the window showing "Deleting", with the
// popup up and its OK disabled. Only when the lock is gone does the delete remove the rows and
// restore the button.
TEST_F(RecordsWindow, DeleteThenOkShowsDeletingUntilTheDeleteHasEnded)
{
    InsertDirect({MakeRecord(1), MakeRecord(2)});
    DataViewWindow* w = Open();
    QPushButton* del = Button(w, "DeleteButton");

    // Another connection holds the file for a while: the delete waits for it.
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    // Joiner is declared after holder, so it is destroyed first. On any early return it releases
    // the lock and joins the thread, so the std::thread is never destroyed while joinable, which
    // would call std::terminate.
    struct Joiner {
        std::atomic<bool>& release;
        std::thread& thread;
        ~Joiner()
        {
            release = true;
            if (thread.joinable())
                thread.join();
        }
    };
    std::thread holder;
    Joiner joiner{release, holder};
    // An exclusive transaction on a separate connection, held until release is set.
    holder = std::thread([&] {
        auto db = Connect();
        db.exec("BEGIN EXCLUSIVE");
        locked = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        db.exec("COMMIT");
    });
    // The lock must be held before the click, so the delete meets it.
    ASSERT_TRUE(WaitFor([&] { return locked.load(); }));

    QTest::mouseClick(del, Qt::LeftButton);
    Views::PopConfirm* confirm = w->DeleteConfirm();
    ASSERT_TRUE(WaitFor([&] { return confirm->isVisible(); }));
    QTest::mouseClick(confirm->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !del->isEnabled() && del->text() == QStringLiteral("Deleting"); }));
    // After 300 ms the window must still be waiting, not just slow to react.
    QTest::qWait(300);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_EQ(del->text(), QStringLiteral("Deleting"));
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_FALSE(confirm->OkButton()->isEnabled());

    // Releasing and joining ends the lock, so the delete can complete.
    release = true;
    holder.join();
    EXPECT_TRUE(WaitFor([&] { return del->isEnabled() && !confirm->isVisible(); }));
    EXPECT_EQ(del->text(), QStringLiteral("Delete"));
    EXPECT_EQ(RowCount(), 0);
}

// Opening a second window fills its lists, which writes their empty choices into the shared
// filter map; the first window's Delete and Export still act on the choices it shows.
TEST_F(RecordsWindow, DeleteAndExportActOnTheListChoicesTheirWindowShows)
{
    // Builds a record with a given cycle code and main value.
    auto record = [](qint64 n, const char* cycle, double main) {
        LcrData r = MakeRecord(n);
        r.Cycle = QString::fromLatin1(cycle);
        r.MainStdValue = main;
        return r;
    };
    // With cycle 1kHz (code "1000") and a lower bound of 1kR, records 1 (5000) and 2 (20000)
    // match. Record 3 is below the bound at 500, and records 4 to 6 have other cycles.
    InsertDirect({record(1, "1000", 5000.0), record(2, "1000", 20000.0), record(3, "1000", 500.0),
                  record(4, "100", 5000.0), record(5, "10000", 5000.0), record(6, "120", 20000.0)});

    DataViewWindow* a = Open();
    List(a, "Cycle")->setCurrentIndex(List(a, "Cycle")->findText(QStringLiteral("1kHz")));
    a->ViewModel()->SetMinMainVal(QStringLiteral("1kR"));
    Query(a, 2);
    std::vector<qint64> listed;
    for (int row = 0; row < a->GridModel()->rowCount(); ++row)
        listed.push_back(a->GridModel()->RecordAt(row).DateLine);
    ASSERT_EQ(listed, (std::vector<qint64>{1, 2}));

    // The second window's fill writes the empty cycle into the shared map, as the next assertion
    // shows.
    Open();
    ASSERT_EQ(DataBase::QueryCmd().value("Cycle"), QStringLiteral(""));  // the second window's fill
    EXPECT_EQ(List(a, "Cycle")->currentText(), QStringLiteral("1kHz"));

    // Pressing Export puts window A's own choice back into the map, before the dialog opens.
    QTest::mouseClick(Button(a, "ExportButton"), Qt::LeftButton);
    EXPECT_EQ(DataBase::QueryCmd().value("Cycle"), QStringLiteral("1000"));
    Views::ExportWindow* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<Views::ExportWindow*>(top); e && e->isVisible())
            dialog = e;
    ASSERT_NE(dialog, nullptr);
    // Another window fills its lists while the dialog is open; the export still writes A's rows.
    DataBase::SetQuery(QStringLiteral("Cycle"), QStringLiteral(""));
    // Even with the cycle emptied in between, the workbook holds only A's two rows.
    const TestSupport::XlsxBook book = ExportIn(dialog);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.maxRow, 3);  // the header and rows 1 and 2
    EXPECT_EQ(book.cell(QStringLiteral("A2")).value.toInt(), 1);
    EXPECT_EQ(book.cell(QStringLiteral("A3")).value.toInt(), 2);
    dialog->close();
    DataBase::SetQuery(QStringLiteral("Cycle"), QStringLiteral(""));  // as another window's fill would

    // Delete removes just records 1 and 2, while the grid keeps showing them until the next query.
    Delete(a);
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{3, 4, 5, 6}));
    EXPECT_EQ(a->GridModel()->rowCount(), 2);  // shown until the next query
}

// Two windows with bounds and times of their own: what B's Query sets never reaches A's Export
// or Delete, which act on exactly the rows A lists.
TEST_F(RecordsWindow, DeleteAndExportActOnTheBoundsAndTimesOfTheirWindowsLastQuery)
{
    // Readings of 1 nF to 21 nF, one a minute.
    const qint64 t0 = 1748736000;  // 2025-06-01 00:00:00 UTC
    // Reading n is made n minutes after t0.
    std::vector<LcrData> records;
    for (int n = 1; n <= 21; ++n) {
        LcrData r = MakeRecord(t0 + n * 60);
        r.MainStdValue = Models::NumberText::ScaleByThousands(n, -3);
        records.push_back(r);
    }
    InsertDirect(records);
    auto at = [t0](int minute) { return QDateTime::fromSecsSinceEpoch(t0 + minute * 60, Qt::UTC); };
    auto listedIds = [](DataViewWindow* w) {
        std::vector<qint64> ids;
        for (int row = 0; row < w->GridModel()->rowCount(); ++row)
            ids.push_back(w->GridModel()->RecordAt(row).Id);
        return ids;
    };
    // The ids window A must list.
    const std::vector<qint64> aRows = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

    // A: from 10 nF, minutes 1 to 20 (the 21st is left out by time alone).
    DataViewWindow* a = Open();
    a->ViewModel()->SetMinMainVal(QStringLiteral("10nF"));
    // The start bound is inclusive and the end bound exclusive. With start at(1) and end at(21),
    // reading 21, made at at(21), is left out, so A lists readings 10 to 20, eleven rows.
    a->ViewModel()->SetStartTime(at(1));
    a->ViewModel()->SetEndTime(at(21));
    Query(a, 11);
    ASSERT_EQ(listedIds(a), aRows);
    // B: no bound, from minute 15 on.
    DataViewWindow* b = Open();
    // From minute 15 on, with no bound, B lists readings 15 to 21, seven rows.
    b->ViewModel()->SetStartTime(at(15));
    Query(b, 7);

    QTest::mouseClick(Button(a, "ExportButton"), Qt::LeftButton);
    Views::ExportWindow* dialog = a->findChild<Views::ExportWindow*>();
    ASSERT_TRUE(dialog && dialog->isVisible());
    // B queries again while A's dialog is open: an upper bound and another time range.
    b->ViewModel()->SetMaxMainVal(QStringLiteral("5nF"));
    b->ViewModel()->SetStartTime(std::nullopt);
    // At most 5 nF and before minute 3 leaves readings 1 and 2, because reading 3 falls on the
    // exclusive end.
    b->ViewModel()->SetEndTime(at(3));
    Query(b, 2);
    const TestSupport::XlsxBook book = ExportIn(dialog);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(ExportedIds(book), aRows);
    dialog->close();

    // B once more with no bound and no time, as in the first place; then A's Delete.
    b->ViewModel()->SetMaxMainVal(QString());
    b->ViewModel()->SetEndTime(std::nullopt);
    // With no bound and no time, B lists all 21 rows just before A deletes.
    Query(b, 21);
    Delete(a);
    std::vector<qint64> left;
    // Readings 10 to 20 are gone; readings 1 to 9 and 21 remain.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 21})
        left.push_back(t0 + n * 60);
    EXPECT_EQ(StoredDateLines(), left);
    EXPECT_EQ(a->ViewModel()->MinMainVal(), QStringLiteral("10nF"));
}

// Ids run on past the largest 32-bit number: the grid and the workbook show each as the store
// holds it.
TEST_F(RecordsWindow, IdsPastTheLargest32BitNumberAreShownAndExportedWhole)
{
    // Ids on both sides of the 32-bit limits, set after the insert.
    const std::vector<qint64> ids = {2147483647, 2147483648, 2147483657, 4294967296, 4294967297};
    std::vector<LcrData> records;
    // MakeRecord(i) gives DateLine i, which the update below uses to find each row.
    for (size_t i = 0; i < ids.size(); ++i)
        records.push_back(MakeRecord(qint64(i)));
    InsertDirect(records);
    {
        auto db = Connect();
        SQLite::Statement renumber(db, "UPDATE \"LcrData\" SET \"Id\" = ? WHERE \"DateLine\" = ?");
        for (size_t i = 0; i < ids.size(); ++i) {
            // The statement is reset before each new pair of values is bound.
            renumber.reset();
            renumber.bind(1, static_cast<int64_t>(ids[i]));
            renumber.bind(2, static_cast<int64_t>(i));
            renumber.exec();
        }
    }

    DataViewWindow* w = Open();
    Query(w, int(ids.size()));
    QStringList shown, expected;
    for (int row = 0; row < w->GridModel()->rowCount(); ++row)
        shown << w->GridModel()->data(w->GridModel()->index(row, 0)).toString();
    for (const qint64 id : ids)
        expected << QString::number(id);
    EXPECT_EQ(shown, expected);

    QTest::mouseClick(Button(w, "ExportButton"), Qt::LeftButton);
    Views::ExportWindow* dialog = w->findChild<Views::ExportWindow*>();
    ASSERT_TRUE(dialog && dialog->isVisible());
    const TestSupport::XlsxBook book = ExportIn(dialog);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(ExportedIds(book), ids);
    dialog->close();
}

// An end picked at or before 1970-01-01 00:00 UTC is a time like any other: Query lists, Export
// writes and Delete removes none of the rows of 2025; the box cleared lists them all again.
TEST_F(RecordsWindow, AnEndPickedAtOrBeforeTheEpochLeavesQueryExportAndDeleteNoRow)
{
    // Each case sets the machine's zone and picks a clock time on 1970-01-01. It gives the seconds
    // the view model is expected to put in its EndTime condition, and the text the picker should
    // show.
    const struct {
        const char* zone;
        QTime picked;  // on 1970-01-01, local clock
        const char* seconds;
        const char* shown;
    } cases[] = {
        {"Europe/Berlin", QTime(0, 30), "-1800", "1970-01-01 00:30:00"},
        {"UTC", QTime(0, 0), "0", "1970-01-01 00:00:00"},  // the field's lowest time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone stays in force only for this case.
        Tests::ScopedTimeZone zone(c.zone);
        DataBase::TrunCate();
        const qint64 t0 = 1735689600;  // 2025-01-01 00:00:00 UTC
        std::vector<LcrData> records;
        for (int day = 0; day < 20; ++day)
            records.push_back(MakeRecord(t0 + day * 86400));
        InsertDirect(records);
        const std::vector<qint64> all = StoredDateLines();

        DataViewWindow* w = Open();
        auto* end = w->findChild<Views::OptionalDateTimeEdit*>(QStringLiteral("EndTimePicker"));
        ASSERT_NE(end, nullptr);
        // Clicking the checkbox turns the end time on before a value is put in the editor.
        QTest::mouseClick(end->checkBox(), Qt::LeftButton);
        end->editor()->setDateTime(QDateTime(QDate(1970, 1, 1), c.picked, Qt::LocalTime));
        EXPECT_EQ(end->editor()->text().toStdString(), c.shown);
        Query(w, 0);
        // The picked time becomes these seconds, negative for Berlin, and no 2025 row lies before
        // them.
        EXPECT_EQ(w->ViewModel()->Conditions().value("EndTime"), QString::fromLatin1(c.seconds));

        QTest::mouseClick(Button(w, "ExportButton"), Qt::LeftButton);
        QPointer<Views::ExportWindow> dialog = w->findChild<Views::ExportWindow*>();
        ASSERT_TRUE(dialog && dialog->isVisible());
        const TestSupport::XlsxBook book = ExportIn(dialog);
        ASSERT_TRUE(book.ok) << book.error.toStdString();
        EXPECT_EQ(book.maxRow, 1);  // the header alone
        dialog->close();
        // The window takes no input while its dialog exists, so Delete must wait for the dialog to
        // be gone.
        ASSERT_TRUE(WaitFor([&] { return dialog.isNull(); }));

        Delete(w);
        EXPECT_EQ(StoredDateLines(), all);

        // With the box unchecked the end time is dropped, and all 20 rows are listed again.
        QTest::mouseClick(end->checkBox(), Qt::LeftButton);
        EXPECT_EQ(end->editor()->text().trimmed().toStdString(), "");
        Query(w, 20);
        w->close();
    }
}

TEST_F(RecordsWindow, OnlyTheValueParaAndTimeColumnsSortAndTheyDoSoFromTheHeader)
{
    // Shown texts, stored numbers, para texts and para values for records 1 to 4, plus each
    // record's time offset in seconds.
    const char* mains[] = {"2.0k", "0LH", "1.0k", "3.0"};
    const double mainValues[] = {2000.0, Models::Config::OL, 1000.0, 3.0};
    const char* secs[] = {"b", "a", "d", "c"};
    const double secValues[] = {2.0, 1.0, 4.0, 3.0};
    const qint64 seconds[] = {30, 10, 40, 20};
    std::vector<LcrData> records;
    for (int i = 0; i < 4; ++i) {
        LcrData r = MakeRecord(i + 1);
        r.show_main = QString::fromLatin1(mains[i]);
        r.MainStdValue = mainValues[i];
        r.show_sec = QString::fromLatin1(secs[i]);
        r.SecStdValue = secValues[i];
        r.DateLine = 1735700000 + seconds[i];
        r.CurDateTime = Models::ZonedTime::FromDateTime(QDateTime::fromSecsSinceEpoch(r.DateLine));
        records.push_back(r);
    }
    InsertDirect(records);
    DataViewWindow* w = Open();
    Query(w, 4);

    QHeaderView* header = w->Grid()->horizontalHeader();
    // Clicks the middle of a column's header section. The column must first be scrolled into view,
    // so its section has a position inside the viewport.
    auto clickHeader = [&](int column) {
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    auto ids = [&] {
        std::vector<int> out;
        for (int row = 0; row < w->GridModel()->rowCount(); ++row)
            out.push_back(w->GridModel()->index(row, 0).data().toInt());
        return out;
    };
    const std::vector<int> stored = {1, 2, 3, 4};
    ASSERT_EQ(ids(), stored);
    // Columns 0 to 11 ignore header clicks: the order stays as stored.
    for (int column = 0; column < 12; ++column) {
        w->Grid()->scrollTo(w->GridModel()->index(0, column));
        clickHeader(column);
        EXPECT_EQ(ids(), stored) << "column " << column;
    }
    w->Grid()->scrollTo(w->GridModel()->index(0, 12));
    // Values 2000, OL, 1000 and 3 for records 1 to 4 sort ascending as 4, 3, 1, 2, with the
    // overload last.
    clickHeader(12);  // by the stored number, the overload ("0LH", shown as "0L") last
    EXPECT_EQ(ids(), (std::vector<int>{4, 3, 1, 2}));
    EXPECT_EQ(w->GridModel()->index(3, 12).data().toString(), QStringLiteral("0L"));
    clickHeader(12);
    // The second click sorts descending, and the overload still comes last.
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 4, 2}));
    clickHeader(13);
    // Para values 2, 1, 4 and 3 sort ascending as 2, 1, 4, 3.
    EXPECT_EQ(ids(), (std::vector<int>{2, 1, 4, 3}));
    w->Grid()->scrollTo(w->GridModel()->index(0, 14));
    clickHeader(14);
    // Offsets of 30, 10, 40 and 20 seconds sort ascending as 2, 4, 1, 3.
    EXPECT_EQ(ids(), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_FALSE(header->isSortIndicatorShown());

    // A selection follows its records through a sort.
    w->Grid()->selectRow(0);  // record 2
    // This click sorts the time column descending, as 3, 1, 4, 2, so record 2 moves from row 0 to
    // row 3.
    clickHeader(14);
    const QModelIndexList selected = w->Grid()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 3);

    // A new query shows the rows in the store's order again.
    Query(w, 4);
    EXPECT_EQ(ids(), stored);
}

// Clicks and keys go through the platform window, where Qt's window modality would stop them.
void ClickThroughWindow(QWidget* widget)
{
    // The point is the widget's centre mapped into its top-level window. The click is sent to that
    // window's QWindow, not to the widget.
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
}

void TypeThroughWindow(QLineEdit* box, char key)
{
    // The key goes to the window, which hands it to its focus widget, so the box must have focus
    // first.
    box->setFocus();
    QTest::keyClick(box->window()->windowHandle(), key);
}

TEST_F(RecordsWindow, ExportOpensItsDialogOverThatWindowWhichAloneTakesNoInput)
{
    // Two presses on the main window's records button open two records windows, both parented to
    // the main window.
    ViewModels::MainWindowViewModel mainViewModel;
    Views::MainWindow main;
    main.SetDataContext(&mainViewModel);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    auto* recordsButton = main.findChild<QPushButton*>(QStringLiteral("showDataWindowCommand"));
    ClickThroughWindow(recordsButton);
    ClickThroughWindow(recordsButton);
    const QList<DataViewWindow*> open = DataViewWindow::OpenWindows();
    ASSERT_EQ(open.size(), 2);
    DataViewWindow* other = open[0];
    // The later-opened window, the one whose Export is pressed below.
    DataViewWindow* owner = open[1];
    for (DataViewWindow* w : open) {
        // Adding them lets TearDown close them.
        _windows << w;
        ASSERT_EQ(w->parentWidget(), &main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    auto* ownerBox = owner->findChild<QLineEdit*>(QStringLiteral("MinMainValBox"));
    auto* otherBox = other->findChild<QLineEdit*>(QStringLiteral("MinMainValBox"));

    // One dialog per press, over the window whose Export was pressed (here the later one).
    ClickThroughWindow(Button(owner, "ExportButton"));
    QPointer<Views::ExportWindow> dialog;
    ASSERT_TRUE(WaitFor([&] {
        const auto dialogs = owner->findChildren<Views::ExportWindow*>();
        dialog = dialogs.size() == 1 ? dialogs.first() : nullptr;
        return dialog && dialog->isVisible();
    }));
    // The dialog is a child of the owner yet a window of its own.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(other->findChildren<Views::ExportWindow*>().isEmpty());

    // The main window's Close button and the other records window take clicks and keys.
    mainViewModel.SetSpBtnText(QStringLiteral("Close"));
    auto* connectButton = main.findChild<QPushButton*>(QStringLiteral("ClickBtnCommand"));
    ASSERT_TRUE(WaitFor([&] { return connectButton->text() == QStringLiteral("Close"); }));
    ClickThroughWindow(connectButton);
    // The connect button still reacts: its text goes from "Close" to "Open".
    EXPECT_EQ(mainViewModel.SpBtnText(), QStringLiteral("Open"));
    ClickThroughWindow(Button(other, "QueryButton"));
    // QueryLoading reading false means the other window's query started.
    EXPECT_FALSE(other->ViewModel()->QueryLoading());
    TypeThroughWindow(otherBox, '7');
    EXPECT_EQ(otherBox->text(), QStringLiteral("7"));

    // The owner takes neither; a press on it brings the dialog forward.
    ClickThroughWindow(Button(owner, "QueryButton"));
    ClickThroughWindow(Button(owner, "DeleteButton"));
    TypeThroughWindow(ownerBox, '7');
    // QueryLoading stays true and the popup stays hidden, so both clicks on the owner were
    // ignored.
    EXPECT_TRUE(owner->ViewModel()->QueryLoading());
    EXPECT_FALSE(owner->DeleteConfirm()->isVisible());
    // The typed key did not reach the owner's box either.
    EXPECT_EQ(ownerBox->text(), QString());

    // The dialog itself takes clicks; once it is closed the owner takes input again.
    ClickThroughWindow(dialog->findChild<QPushButton*>(QStringLiteral("CloseButton")));
    ASSERT_TRUE(WaitFor([&] { return dialog.isNull(); }));
    TypeThroughWindow(ownerBox, '7');
    EXPECT_EQ(ownerBox->text(), QStringLiteral("7"));
    ClickThroughWindow(Button(owner, "QueryButton"));
    EXPECT_FALSE(owner->ViewModel()->QueryLoading());
    // Both queries must finish before teardown closes their windows.
    EXPECT_TRUE(WaitFor([&] { return owner->ViewModel()->QueryLoading() && other->ViewModel()->QueryLoading(); }));
}

TEST_F(RecordsWindow, AHiddenExportDialogNoLongerBlocksItsOwner)
{
    // While the dialog is visible, the owner ignores the Query click. Once the dialog is hidden,
    // the same click starts a query.
    DataViewWindow* owner = Open();
    QTest::mouseClick(Button(owner, "ExportButton"), Qt::LeftButton);
    auto* dialog = owner->findChild<Views::ExportWindow*>();
    ASSERT_NE(dialog, nullptr);
    ClickThroughWindow(Button(owner, "QueryButton"));
    EXPECT_TRUE(owner->ViewModel()->QueryLoading());
    dialog->hide();
    ClickThroughWindow(Button(owner, "QueryButton"));
    EXPECT_FALSE(owner->ViewModel()->QueryLoading());
    EXPECT_TRUE(WaitFor([&] { return owner->ViewModel()->QueryLoading(); }));
}

} // namespace

namespace {

// Readings made on another zone's clock sort by when they were made, also where their clock time
// falls in the hour this machine's zone skips.
TEST(RecordsGridModel, TimeSortsByTheRecordedInstant)
{
    // Empties the store so the ids here run 1 to 4.
    DataBase::TrunCate();
    Tests::ScopedTimeZone berlin("Europe/Berlin");
    // On a UTC clock on 2025-03-30, the day Berlin's clocks skip 02:00-03:00 (01:00 UTC).
    const qint64 day = 1743292800;  // 2025-03-30 00:00:00 UTC
    // 03:05, 02:10, 02:50 and 01:55 on a UTC clock. 02:10 and 02:50 fall in the hour Berlin skips
    // that day.
    const qint64 minutes[] = {3 * 60 + 5, 2 * 60 + 10, 2 * 60 + 50, 60 + 55};
    std::vector<LcrData> records;
    for (qint64 minute : minutes) {
        LcrData r = MakeRecord(day + minute * 60);
        // The reading's clock keeps offset 0 rather than taking the machine's zone.
        r.CurDateTime = Models::ZonedTime::FromDateTime(
            QDateTime::fromSecsSinceEpoch(r.DateLine, Qt::OffsetFromUTC, 0));
        records.push_back(r);
    }
    InsertDirect(records);

    Views::LcrDataTableModel model;
    // Rows are read back through the store, so their times are the ones it returns.
    model.SetRows(std::make_shared<const std::vector<LcrData>>(DataBase::Query(1, 100, {})));
    auto ids = [&] {
        std::vector<int> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.RecordAt(row).Id);
        return out;
    };
    model.sort(Views::LcrDataTableModel::kTimeColumn, Qt::AscendingOrder);
    // By instant the order is 01:55, 02:10, 02:50, 03:05, that is records 4, 2, 3, 1.
    EXPECT_EQ(ids(), (std::vector<int>{4, 2, 3, 1}));
    // Record 2 shows its own UTC clock time, even though that hour does not exist in Berlin.
    EXPECT_EQ(model.CellText(1, Views::LcrDataTableModel::kTimeColumn), QStringLiteral("2025-03-30 02:10:00"));
    model.sort(Views::LcrDataTableModel::kTimeColumn, Qt::DescendingOrder);
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 2, 4}));
}

// A reading made west of UTC keeps its instant and its offset under any zone of this machine, so
// it shows its own clock time and sorts by when it was made among readings of other zones.
TEST(RecordsGridModel, ReadingsWestOfUtcKeepTheirInstantInAnyZone)
{
    // UTC 13:30 at -5, 10:00 at 0, 12:00 at +9 and 09:00 at -5. Their own clocks show 08:30,
    // 10:00, 21:00 and 04:00.
    const qint64 day = 1748736000;  // 2025-06-01 00:00:00 UTC
    const struct {
        qint64 utcMinute;
        int offsetHours;
    } readings[] = {{13 * 60 + 30, -5}, {10 * 60, 0}, {12 * 60, 9}, {9 * 60, -5}};
    // The same readings are checked under two different machine zones.
    for (const char* zoneName : {"Europe/Berlin", "Asia/Tokyo"}) {
        SCOPED_TRACE(zoneName);
        Tests::ScopedTimeZone zone(zoneName);
        DataBase::TrunCate();
        std::vector<LcrData> records;
        for (const auto& reading : readings) {
            LcrData r = MakeRecord(day + reading.utcMinute * 60);
            r.CurDateTime = Models::ZonedTime::FromDateTime(QDateTime::fromMSecsSinceEpoch(
                r.DateLine * 1000 + 250, Qt::OffsetFromUTC, reading.offsetHours * 3600));
            records.push_back(r);
        }
        InsertDirect(records);

        const std::vector<LcrData> read = DataBase::Query(1, 100, {});
        ASSERT_EQ(read.size(), std::size(readings));
        auto instantAndOffset = [](const LcrData& r) {
            return std::pair(r.CurDateTime.utcMsecs, r.CurDateTime.offsetSeconds);
        };
        // Instant and offset must come back unchanged for each reading, in insertion order.
        for (size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(instantAndOffset(read[i]), instantAndOffset(records[i])) << "reading " << i + 1;

        Views::LcrDataTableModel model;
        model.SetRows(std::make_shared<const std::vector<LcrData>>(read));
        model.sort(Views::LcrDataTableModel::kTimeColumn, Qt::AscendingOrder);
        std::vector<int> ids;
        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row) {
            ids.push_back(model.RecordAt(row).Id);
            shown << model.CellText(row, Views::LcrDataTableModel::kTimeColumn);
        }
        // By instant, 09:00, 10:00, 12:00 and 13:30 UTC give records 4, 2, 3, 1, each shown at its
        // own clock time.
        EXPECT_EQ(ids, (std::vector<int>{4, 2, 3, 1}));
        EXPECT_EQ(shown.join(" | ").toStdString(),
                  "2025-06-01 04:00:00 | 2025-06-01 10:00:00 | 2025-06-01 21:00:00 | 2025-06-01 08:30:00");
    }
}

TEST(RecordsGridModel, ValueAndParaSortByTheStoredNumberWithOverloadsLast)
{
    using Views::LcrDataTableModel;
    const double OL = Models::Config::OL;
    struct Row {
        const char* main;
        double mainValue;
        const char* sec;
        double secValue;
    };
    // As text "100.12nF" < "2.0nF" < "OL" and "-5.0" < "0L" < "12.0": all wrong by number.
    const Row input[] = {
        {"100.12nF", 100.12e-9, "12.0", 12.0},  {"2.0nF", 2.0e-9, "0L", OL},
        {"OL", OL, "-5.0", -5.0},               {"1.5uF", 1.5e-6, "0.003", 0.003},
        {"2.0nF", 2.0e-9, "0L", OL},            {"0.0pF", 0.0, "12.0", 12.0},
    };
    // These rows never reach the store, so ids are given by hand as 1 to 6.
    auto rows = std::make_shared<std::vector<LcrData>>();
    for (const Row& r : input) {
        LcrData d = MakeRecord(qint64(rows->size()) + 1);
        d.Id = int(rows->size()) + 1;
        d.show_main = QString::fromLatin1(r.main);
        d.MainStdValue = r.mainValue;
        d.show_sec = QString::fromLatin1(r.sec);
        d.SecStdValue = r.secValue;
        rows->push_back(d);
    }
    LcrDataTableModel model;
    model.SetRows(rows);
    auto ids = [&] {
        std::vector<int> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.RecordAt(row).Id);
        return out;
    };
    // Equal numbers, overloads among them, keep the list's order in both directions.
    const struct {
        int column;
        Qt::SortOrder order;
        std::vector<int> expected;
    } cases[] = {
        {LcrDataTableModel::kValueColumn, Qt::AscendingOrder, {6, 2, 5, 1, 4, 3}},
        {LcrDataTableModel::kValueColumn, Qt::DescendingOrder, {4, 1, 2, 5, 6, 3}},
        {LcrDataTableModel::kParaColumn, Qt::AscendingOrder, {3, 4, 1, 6, 2, 5}},
        {LcrDataTableModel::kParaColumn, Qt::DescendingOrder, {1, 6, 4, 3, 2, 5}},
    };
    for (const auto& c : cases) {
        model.sort(c.column, c.order);
        EXPECT_EQ(ids(), c.expected) << "column " << c.column << " order " << c.order;
    }
    EXPECT_EQ(model.index(0, LcrDataTableModel::kParaColumn).data().toString(), QStringLiteral("12.0"));
    // Column 0 cannot be sorted, so the last para order stays.
    model.sort(0, Qt::AscendingOrder);  // not sortable: the order stays
    EXPECT_EQ(ids(), cases[3].expected);
    // Setting the same rows again shows them in their listed order.
    model.SetRows(rows);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

} // namespace
