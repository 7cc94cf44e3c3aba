// The records window with a large history: from pressing Query to the rows painted in the grid,
// peak memory, scrolling and sorting.
//
//   bench_records [rows]                  (default 1000000) builds data.db in a temporary folder
//                                         and runs the window over it
//   bench_records <rows> build <dir>      only builds <dir>/data.db
//   bench_records <rows> query <dir>      DataBase::Query alone over <dir>/data.db: time, the
//                                         records' heap bytes per row, peak memory (bare_query
//                                         reads the same rows with the SQLite C API alone)
//   bench_records <rows> window <dir>     the window over <dir>/data.db
//
// The query task's fixed 1000 ms pause is measured separately and left out of the query figure.
// The peak of each window query is its own: the peak is reset before the press.

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LcrDataTable.h"
#include "Models/StructuredLog.h"
#include "SampleRecord.h"
#include "ViewModels/DataViewWindowViewModel.h"
#include "Views/DataViewWindow.h"
#include "Views/LcrDataTableModel.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

using namespace Velmora;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the event loop until `condition` holds or `timeoutMs` has passed.
template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs)
{
    // A condition that already holds returns true at once without pumping events; the deadline is
    // checked only after a failed check, so the last wait may run up to one 5 ms pump past it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        // The window, the model reset and the repaints only advance inside this call, so any wait
        // for GUI results must go through WaitFor rather than sleep.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);  // leave the cores to the work being measured
    }
    return true;
}

void Pump(int ms)
{
    // The condition never holds, so this always runs the event loop for the full `ms` and drops
    // the false result.
    WaitFor([] { return false; }, ms);
}

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

long StatusKb(const char* field)
{
    // A line such as "VmHWM:   123456 kB" yields 123456: the field name is cut off, spaces
    // trimmed, and the first space-separated token is parsed. It returns -1 if the file can't be
    // opened or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// Starts a new peak (VmHWM) at the current resident size.
void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Bytes the allocator has handed out and not taken back.
size_t HeapBytes()
{
    // In glibc, uordblks counts bytes in use from the heap arenas and hblkhd counts bytes in
    // separately mmapped blocks; the sum includes both small and large allocations.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double CpuMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
}

// Readings as the instrument sends them, two a second, with varying settings and values.
void FillStore(const QString& file, int rows)
{
    // Rows vary with the index: Module repeats every 4 rows and Cycle changes every 7 rows. For
    // example, i = 15 gives Module "Z" and Cycle cycles[(15/7)%5] = "1000".
    const char* cycles[] = {"100", "120", "1000", "10000", "100000"};
    const char* modules[] = {"R", "C", "L", "Z"};
    SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
    // Every insert runs in one transaction committed after the loop, so nothing is stored if the
    // build stops early.
    db.exec("PRAGMA synchronous = OFF");
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, Models::LcrDataTable::InsertSql());
    const qint64 start = 1735689600;  // 2025-01-01 00:00:00 UTC
    for (int i = 0; i < rows; ++i) {
        Models::LcrData r = Tests::SampleRecord();
        r.Module = QString::fromLatin1(modules[i % 4]);
        r.DetModule = r.Module;
        r.Cycle = QString::fromLatin1(cycles[(i / 7) % 5]);
        r.Compare = QString::number(i % 2);
        r.DianPing = QStringLiteral("300");
        r.Result = QStringLiteral("100");
        // The mantissa lies between 1.0 and about 101.0. For i = 1, 7919 % 100000 = 7919 gives
        // 8.919, which is stored as MainVal "8.9190e3", show_main "8.9190k" and MainStdValue 8919.
        const double mantissa = 1.0 + (i * 7919 % 100000) / 1000.0;
        r.MainVal = QString::number(mantissa, 'f', 4) + QStringLiteral("e3");
        r.SecVal = QStringLiteral("0.5e0");
        r.MainStdValue = mantissa * 1000.0;
        r.SecStdValue = 0.5;
        // Two rows share each second. In CurDateTime the odd row falls 500 ms later, so i = 3
        // gives start + 1 s + 500 ms at a UTC+8 offset.
        r.DateLine = start + i / 2;
        r.show_main = QString::number(mantissa, 'f', 4) + QStringLiteral("k");
        r.show_sec = QString::number(0.5 + (i % 1000) / 1000.0, 'f', 4);
        r.show_main_unit = QStringLiteral("Rs");
        r.CurDateTime = Models::ZonedTime::FromDateTime(
            QDateTime::fromMSecsSinceEpoch((start + i / 2) * 1000 + (i % 2) * 500, Qt::OffsetFromUTC, 8 * 3600));
        // The prepared statement is reset before each bind so it can be executed again.
        insert.reset();
        Models::LcrDataTable::BindInsert(insert, r);
        insert.exec();
    }
    transaction.commit();
}

int QueryAlone(const QString& dir)
{
    // The instance is created before the heap and CPU baselines are taken, so its setup is not
    // counted in the query's time or its bytes per row.
    Models::DataBase::Instance(dir);
    const size_t heap0 = HeapBytes();
    const double cpu0 = CpuMs();
    const auto t = Clock::now();
    const std::vector<Models::LcrData> rows = Models::DataBase::Query(1, 100);
    const double wall = Ms(t, Clock::now());
    const double cpu = CpuMs() - cpu0;
    // Heap growth is divided by the row count: 400,000,000 bytes over 1,000,000 rows gives 400.0.
    // An empty result prints 0 and exits with 1.
    const double perRow = rows.empty() ? 0.0 : double(HeapBytes() - heap0) / double(rows.size());
    std::printf("query: %zu rows in %.0f ms (%.0f ms CPU), %.1f heap bytes a row, peak %ld kB\n", rows.size(), wall,
                cpu, perRow, StatusKb("VmHWM:"));
    return rows.empty() ? 1 : 0;
}

int Window()
{
    std::printf("memory before the window:    VmRSS %ld kB, VmHWM %ld kB\n", StatusKb("VmRSS:"), StatusKb("VmHWM:"));
    Clock::time_point t;

    auto* window = new Views::DataViewWindow();
    window->show();
    // Timing starts only once the window is exposed, so mapping the window is not counted as
    // first-paint time. The run fails if that takes more than 10 s.
    if (!WaitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10000))
        return 1;
    auto* vm = window->ViewModel();
    // This result is not checked, so a timeout still continues. Pump then lets pending events run
    // for 100 ms before measuring.
    WaitFor([&] { return vm->StdOption() != nullptr; }, 10000);
    Pump(100);
    QTableView* grid = window->Grid();
    Views::LcrDataTableModel* model = window->GridModel();

    // Both stamps are raw clock ticks in atomics, because the observer and the direct-connected
    // slot run on whichever thread logs or emits. 0 means not seen yet.
    std::atomic<Clock::rep> pauseEnded{0};
    std::atomic<Clock::rep> rowsSet{0};
    Models::StructuredLog::AddObserver([&](Models::LogLevel, const QString& message) {
        // This log message is taken as the end of the query task's fixed pause; the time from the
        // press to it is reported as the pause.
        if (message == QLatin1String("innit module btn"))
            pauseEnded = Clock::now().time_since_epoch().count();
    });
    QObject::connect(vm, &ViewModels::ViewModelBase::PropertyChanged, vm,
                     [&](const QString& name, const QVariant& value) {
                         // A change counts only when its value holds Rows that convert to true.
                         if (name == QLatin1String("LcrDataSource") && value.value<ViewModels::DataViewWindowViewModel::Rows>())
                             rowsSet = Clock::now().time_since_epoch().count();
                     },
                     Qt::DirectConnection);
    Clock::time_point reset;
    QObject::connect(model, &QAbstractItemModel::modelReset, model, [&] { reset = Clock::now(); });

    auto queryOnce = [&](const char* label) {
        pauseEnded = 0;
        rowsSet = 0;
        const long before = StatusKb("VmRSS:");
        // The peak is reset just before the press, so the VmHWM printed afterwards belongs to this
        // query alone.
        ResetPeak();
        const auto pressed = Clock::now();
        window->findChild<QPushButton*>(QStringLiteral("QueryButton"))->click();
        // The wait ends once the rows were set and the grid's model holds the same rows as the
        // view model. The repaint then paints synchronously, so `painted` includes the first full
        // paint.
        WaitFor([&] { return rowsSet.load() != 0 && model->GetRows() == vm->LcrDataSource(); }, 120000);
        grid->viewport()->repaint();
        const auto painted = Clock::now();
        // A stamp still at 0 turns into the clock's epoch here, which makes the figures that use
        // it meaningless for that run.
        const Clock::time_point afterPause{Clock::duration(pauseEnded.load())};
        const Clock::time_point set{Clock::duration(rowsSet.load())};
        std::printf("%s\n", label);
        std::printf("  press -> rows painted:     %.0f ms, of which the fixed pause %.0f ms\n", Ms(pressed, painted),
                    Ms(pressed, afterPause));
        // The split is: Query runs from the end of the pause to the rows being set, reset from the
        // rows being set to modelReset, and first paint from the reset to the synchronous repaint.
        std::printf("  without the pause:         %.0f ms  (Query %.0f ms, reset %.0f ms, first paint %.0f ms)\n",
                    Ms(afterPause, painted), Ms(afterPause, set), Ms(set, reset), Ms(reset, painted));
        std::printf("  memory:                    VmRSS %ld kB before the press, %ld kB after; peak %ld kB\n", before,
                    StatusKb("VmRSS:"), StatusKb("VmHWM:"));
        QPushButton* query = window->findChild<QPushButton*>(QStringLiteral("QueryButton"));
        // The wait lasts until QueryLoading() is true and the Query button is enabled again, so
        // scrolling and the second query start after this one has fully finished.
        WaitFor([&] { return vm->QueryLoading() && query->isEnabled(); }, 10000);
    };
    queryOnce("first query");
    if (qEnvironmentVariableIsSet("BENCH_SCREENSHOT"))
        window->grab().save(qEnvironmentVariable("BENCH_SCREENSHOT"));

    // Scrolling: to the end at once, then page by page and with the wheel-sized steps.
    t = Clock::now();
    // Each measured step ends with an explicit repaint, so painting the visible rows is counted
    // and not left to a later event.
    grid->scrollToBottom();
    grid->viewport()->repaint();
    std::printf("scroll to the end + paint:   %.1f ms\n", Ms(t, Clock::now()));
    QScrollBar* bar = grid->verticalScrollBar();
    bar->setValue(0);
    double worst = 0, total = 0;
    const int steps = 300;
    for (int i = 0; i < steps; ++i) {
        t = Clock::now();
        // The product is computed in qint64 because the scrollbar maximum times i can pass int
        // range for large histories. With maximum 1,000,000, step 150 lands at 500,000.
        bar->setValue(int(qint64(bar->maximum()) * i / steps));
        grid->viewport()->repaint();
        const double ms = Ms(t, Clock::now());
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("jumps across the list:       %d frames, mean %.2f ms, worst %.2f ms\n", steps, total / steps, worst);
    worst = total = 0;
    for (int i = 0; i < steps; ++i) {
        t = Clock::now();
        // One single step per frame, as a wheel notch would move the list.
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        grid->viewport()->repaint();
        const double ms = Ms(t, Clock::now());
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("line steps:                  %d frames, mean %.2f ms, worst %.2f ms\n", steps, total / steps, worst);

    // Sorting from the header, as the operator does it.
    QHeaderView* header = grid->horizontalHeader();
    // The time column is clicked twice, so the second figure is for a click on the column that was
    // just sorted.
    for (int column : {Views::LcrDataTableModel::kTimeColumn, Views::LcrDataTableModel::kTimeColumn,
                       Views::LcrDataTableModel::kValueColumn}) {
        grid->scrollTo(model->index(0, column));
        t = Clock::now();
        // Emitting the header's signal runs whatever is connected to a header click without
        // synthesizing a mouse event.
        emit header->sectionClicked(column);
        grid->viewport()->repaint();
        // Columns are printed 1-based.
        std::printf("sort column %d + paint:      %.0f ms\n", column + 1, Ms(t, Clock::now()));
    }
    std::printf("memory after sorting:        VmRSS %ld kB, VmHWM %ld kB\n", StatusKb("VmRSS:"), StatusKb("VmHWM:"));

    // The second press measures loading a new list while the first one is still held, with its own
    // peak.
    queryOnce("second query (replaces the first list)");

    window->close();
    // The pump lets the close and its follow-up events run before exit.
    Pump(50);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The phase and folder are read only when both are given. With zero or one argument the run
    // takes the window path over a temporary folder, and at least one row is built.
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    const QString phase = argc > 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("window");
    const QString given = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    Models::StructuredLog::SetConsoleEnabled(false);
    // Build and query need no widgets, so a core application suffices.
    if (phase == QLatin1String("build") || phase == QLatin1String("query")) {
        QCoreApplication app(argc, argv);
        if (phase == QLatin1String("query"))
            return QueryAlone(given);
        Models::DataBase& store = Models::DataBase::Instance(given);
        store._init();
        const auto t = Clock::now();
        FillStore(store.FilePath(), rows);
        std::printf("rows stored: %d (%.0f ms to build the file)\n", rows, Ms(t, Clock::now()));
        return 0;
    }
    // An unknown phase ends with exit code 2.
    if (phase != QLatin1String("window"))
        return 2;

    // The offscreen platform is used unless the caller set one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    QTemporaryDir temporary;
    // A given folder is used as is. Otherwise the temporary folder, which QTemporaryDir removes on
    // exit, is used.
    const QString dir = given.isEmpty() ? temporary.path() : given;
    Models::Config::Instance().SetCurPath(dir);
    Models::Data::InitData();
    Models::DataBase& store = Models::DataBase::Instance(dir);
    store._init();
    // A given folder's existing data.db is opened without adding rows; only the temporary folder
    // is filled.
    if (given.isEmpty()) {
        const auto t = Clock::now();
        FillStore(store.FilePath(), rows);
        std::printf("rows stored:                 %d (%.0f ms to build the file)\n", rows, Ms(t, Clock::now()));
    }
    return Window();
}
