// The program as main.cpp builds it (App, its windows, its exit path), with an operator scripted
// inside it, for tests/test_AppExit.cpp: the test runs it as a child process in a working
// directory of its own and reads what it left (log, workbook, settings, data.db, folders).
//
//   velmora_exit_driver <scenario> [key=value ...]
//
// Scenarios:
//   wait     an export under way, then the first request to end (`first`): close (the main
//            window), dialog (the export's dialog, then the main window), TERM, INT or HUP. The
//            export is held before its workbook is packed until the exit's wait has looked at it.
//   abandon  an export that never ends; the first request, then `second` (TERM, INT or HUP) once
//            the program waits for it. A reading is queued meanwhile, for the exit flush.
//   box      an export that fails once the program waits for it (`target` is a folder); `second`,
//            if given, once its message box is up (nobody reads the box otherwise).
//   scan     the main window closed while the start-up port scan is still under way.
//   unstored `first` with a reading queued that data.db (a table of another layout) cannot take.
//            When the exit's message box about it is up: `second`, or without it the operator
//            reads the box (OK).
//   delete   a Delete of every row under way, held (`hold`) while readings are queued; then
//            `first`. Without `second` the Delete goes on once the exit's wait has looked at it;
//            with `second`, that request follows once the program waits, and the Delete goes on
//            only once the program has ended without it. A message box during the exit gets
//            `second` (TERM without it).
//   query    a Query of every row under way, its read slowed to 4 ms a row, in runs of 100 rows;
//            once it reads, readings are queued (no connection runs: the exit flush stores them)
//            and `first` follows. A message box during the exit gets `second` (TERM without it).
// Keys: rows (records in data.db, 3000), target (the export's path), first, second, hold (where
// a Delete is held: statement, before its statement runs (the default); start, before its task's
// thread runs its first instruction; commit, at its commit).
// Every message box the program shows is said on standard output ("driver: message box: ...").
//
// Holds, made by taking the place of the library functions the program calls (the program itself
// has no hooks): the workbook's packing (workbook_close), a Delete's statement and the rows of a
// Query (sqlite3_step), a Delete's commit (sqlite3_exec), the threads started by the confirmation
// of a Delete (pthread_create), the platform's port listing, and pthread_join, through which the
// exit path's wait for the port scan releases the held scan.
#include "App.h"
#include "Models/DataBase.h"
#include "Models/LcrDataTable.h"
#include "Models/RunningDeletes.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "SampleRecord.h"
#include "Views/DataViewWindow.h"
#include "Views/ExportWindow.h"
#include "ViewModels/ExportWindowViewModel.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainWindow.h"
#include "Views/PopConfirm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace Velmora;

namespace {

// A thread stops at Wait until Release, or until `orOnceThis` holds (looked at every few
// milliseconds), at most longer than any test waits for the driver; the driver looks whether one is
// stopped there.
class Hold {
public:
    void Wait(const std::function<bool()>& orOnceThis = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::unique_lock lock(_mutex);
        ++_waiting;
        while (!_released && std::chrono::steady_clock::now() < deadline && !(orOnceThis && orOnceThis()))
            _changed.wait_for(lock, orOnceThis ? std::chrono::milliseconds(5) : std::chrono::milliseconds(1000));
        --_waiting;
    }
    void Release()
    {
        std::lock_guard lock(_mutex);
        _released = true;
        _changed.notify_all();
    }
    bool Holding()
    {
        std::lock_guard lock(_mutex);
        return _waiting > 0;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _waiting = 0;
    bool _released = false;
};

Hold saves;                  // exports, before their workbook is packed
Hold deletes;                // Deletes, before their statement runs
Hold starts;                 // threads started by a Delete's confirmation, before they run
Hold commits;                // Deletes, at their commit
Hold scan;                   // the start-up port scan, before it lists the ports
std::atomic<bool> holdSaves{false};
std::atomic<bool> holdDeletes{false};
std::atomic<bool> holdStarts{false};
std::atomic<bool> holdCommits{false};
std::atomic<bool> holdScan{false};
std::atomic<bool> slowQuery{false};
std::atomic<bool> queryReading{false};
std::atomic<qint64> firstRequestAt{0};  // steady clock, ms; 0 before the first request

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
pthread_t uiThread;
std::atomic<bool> scanThreadKnown{false};
pthread_t scanThread;

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void say(const QString& text)
{
    std::fprintf(stdout, "driver: %s\n", qPrintable(text));
    std::fflush(stdout);
}

} // namespace

extern "C" lxw_error workbook_close(lxw_workbook* workbook)
{
    static const auto real = next<lxw_error (*)(lxw_workbook*)>("workbook_close");
    if (holdSaves)
        saves.Wait();
    return real(workbook);
}

extern "C" int sqlite3_step(sqlite3_stmt* statement)
{
    static const auto real = next<int (*)(sqlite3_stmt*)>("sqlite3_step");
    static constexpr char kDelete[] = "DELETE FROM \"LcrData\"";
    static constexpr char kQueryRows[] = "SELECT \"Id\",\"Module\",";
    if (holdDeletes) {
        const char* sql = sqlite3_sql(statement);
        if (sql && std::strncmp(sql, kDelete, sizeof kDelete - 1) == 0)
            deletes.Wait();
    }
    if (slowQuery) {
        const char* sql = sqlite3_sql(statement);
        if (sql && std::strncmp(sql, kQueryRows, sizeof kQueryRows - 1) == 0) {
            queryReading = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    }
    return real(statement);
}

extern "C" int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* argument,
                            char** error)
{
    static const auto real = next<int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**)>(
        "sqlite3_exec");
    // The program's only transaction committed through this call is a Delete's. Once the program
    // has ended without waiting for the Delete, the commit goes on: the exit lets a commit under
    // way finish.
    if (holdCommits && sql && std::strncmp(sql, "COMMIT", 6) == 0)
        commits.Wait([] { return Models::RunningDeletes::Abandoned(); });
    return real(db, sql, callback, argument, error);
}

namespace {

struct HeldStart {
    void* (*start)(void*);
    void* argument;
};

void* startWhenReleased(void* held)
{
    const HeldStart start = *static_cast<HeldStart*>(held);
    delete static_cast<HeldStart*>(held);
    starts.Wait();
    return start.start(start.argument);
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    static const auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    if (!holdStarts || !pthread_equal(pthread_self(), uiThread))
        return real(thread, attributes, start, argument);
    auto* held = new HeldStart{start, argument};
    const int result = real(thread, attributes, startWhenReleased, held);
    if (result != 0)
        delete held;
    return result;
}

QList<QSerialPortInfo> QSerialPortInfo::availablePorts()
{
    static const auto real = next<QList<QSerialPortInfo> (*)()>("_ZN15QSerialPortInfo14availablePortsEv");
    if (holdScan.exchange(false)) {
        scanThread = pthread_self();
        scanThreadKnown = true;
        scan.Wait();
    }
    return real();
}

extern "C" int pthread_join(pthread_t thread, void** result)
{
    static const auto real = next<int (*)(pthread_t, void**)>("pthread_join");
    if (scanThreadKnown && pthread_equal(thread, scanThread))
        scan.Release();  // the exit path waits for the scan: let it finish
    return real(thread, result);
}

namespace {

// Runs `action` on the UI thread once `condition` holds, looking every 10 ms.
void when(std::function<bool()> condition, std::function<void()> action)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition = std::move(condition), action = std::move(action)] {
        if (!condition())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start(10);
}

void fillStore(int rows)
{
    Models::DataBase& store = Models::DataBase::Instance(QDir::currentPath());
    store._init();
    SQLite::Database db(QFile::encodeName(store.FilePath()).toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db, Models::LcrDataTable::InsertSql());
    Models::LcrData r = Tests::SampleRecord();
    r.Module = r.DetModule = QStringLiteral("C");
    r.show_main = QStringLiteral("1.000nF");
    r.CurDateTime = Models::ZonedTime::FromDateTime(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    for (int i = 0; i < rows; ++i) {
        insert.reset();
        Models::LcrDataTable::BindInsert(insert, r);
        insert.exec();
    }
    tx.commit();
}

int signalNumber(const QString& name)
{
    static const QMap<QString, int> numbers{{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    return numbers.value(name, 0);
}

Views::MainWindow* mainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = qobject_cast<Views::MainWindow*>(w))
            return main;
    return nullptr;
}

QMessageBox* shownBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

void click(QWidget* window, const char* name)
{
    if (auto* button = window ? window->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr)
        button->click();
    else
        say(QStringLiteral("no button %1").arg(QString::fromLatin1(name)));
}

// A request to end, as the operator or the system makes it.
void request(const QString& how, QPointer<Views::ExportWindow> dialog)
{
    say(QStringLiteral("request: ") + how);
    qint64 none = 0;
    firstRequestAt.compare_exchange_strong(none, nowMs());
    if (const int number = signalNumber(how)) {
        ::kill(::getpid(), number);
        return;
    }
    if (how == QLatin1String("dialog") && dialog)
        dialog->close();
    if (Views::MainWindow* main = mainWindow())
        main->close();
}

class Scenario {
public:
    Scenario(QString name, QMap<QString, QString> keys) : _name(std::move(name)), _keys(std::move(keys)) {}

    void Start()
    {
        // The exit's wait logs when it begins; its poll timer is then a child of the application.
        Models::StructuredLog::AddObserver([this](Models::LogLevel, const QString& message) {
            if (message.startsWith(QStringLiteral("The program ends once")))
                _waiting = true;
        });
        if (_name == QLatin1String("scan")) {
            when([] { return scan.Holding(); }, [] { request(QStringLiteral("close"), nullptr); });
            return;
        }
        if (_name == QLatin1String("unstored")) {
            Models::DataBase::Send(reading());
            when([] { return mainWindow() && mainWindow()->isVisible(); },
                 [this] { request(_keys.value(QStringLiteral("first")), nullptr); });
            when([] { return shownBox() != nullptr; }, [this] {
                say(QStringLiteral("message box: ") + shownBox()->text());
                const QString second = _keys.value(QStringLiteral("second"));
                if (!second.isEmpty())
                    request(second, nullptr);
                else
                    shownBox()->button(QMessageBox::Ok)->click();
            });
            return;
        }
        when([] { return shownBox() != nullptr; }, [] { say(QStringLiteral("message box: ") + shownBox()->text()); });
        when([] { return mainWindow() && mainWindow()->isVisible(); },
             [] { click(mainWindow(), "showDataWindowCommand"); });
        if (_name == QLatin1String("delete")) {
            StartDelete();
            return;
        }
        if (_name == QLatin1String("query")) {
            StartQuery();
            return;
        }
        holdSaves = true;
        when([] { return !Views::DataViewWindow::OpenWindows().isEmpty(); },
             [] { click(Views::DataViewWindow::OpenWindows().first(), "ExportButton"); });
        when([this] { return exportDialog() != nullptr; }, [this] {
            _dialog = exportDialog();
            _dialog->FileChosen(_keys.value(QStringLiteral("target")));
            click(_dialog, "ExportButton");
        });
        when([] { return saves.Holding(); }, [this] { Underway(); });
    }

private:
    static constexpr int kReadings = 5;

    // Delete, confirmed, in the records window; readings queued while it is held (no connection
    // runs: the exit flush stores them).
    void StartDelete()
    {
        const QString where = _keys.value(QStringLiteral("hold"), QStringLiteral("statement"));
        Hold* held = where == QLatin1String("start") ? &starts : where == QLatin1String("commit") ? &commits : &deletes;
        holdCommits = where == QLatin1String("commit");
        holdDeletes = where == QLatin1String("statement");
        const QString second = _keys.value(QStringLiteral("second"));
        Models::StructuredLog::AddObserver([second, held](Models::LogLevel, const QString& message) {
            if (!second.isEmpty() && message == QLatin1String("Application is Shutting down"))
                held->Release();
        });
        when([] { return !Views::DataViewWindow::OpenWindows().isEmpty(); },
             [] { click(Views::DataViewWindow::OpenWindows().first(), "DeleteButton"); });
        when([] { return recordsWindow() && recordsWindow()->DeleteConfirm()->isVisible(); }, [where] {
            // Only the threads this click starts: the Delete's task.
            holdStarts = where == QLatin1String("start");
            recordsWindow()->DeleteConfirm()->OkButton()->click();
            holdStarts = false;
        });
        when([held] { return held->Holding(); }, [this, second, held] {
            for (int i = 0; i < kReadings; ++i)
                Models::DataBase::Send(reading());
            request(_keys.value(QStringLiteral("first")), nullptr);
            when([this] { return _waiting.load(); }, [this, second, held] {
                Views::DataViewWindow* records = recordsWindow();
                say(QStringLiteral("while the program waits: main window %1, records window %2")
                        .arg(mainWindow() && mainWindow()->isVisible() ? QStringLiteral("shown") : QStringLiteral("gone"),
                             records && records->isVisible() ? QStringLiteral("shown") : QStringLiteral("gone")));
                if (!second.isEmpty()) {
                    request(second, nullptr);
                    return;
                }
                auto* poll = qApp->findChild<QTimer*>(QStringLiteral("WorkAtExit"));
                if (!poll) {
                    say(QStringLiteral("no wait for deletes"));
                    return;
                }
                QObject::connect(poll, &QTimer::timeout, poll, [held] { held->Release(); });
            });
        });
        when([] { return Platform::MessageBox::AnyShown(); },
             [second] { request(second.isEmpty() ? QStringLiteral("TERM") : second, nullptr); });
    }

    void StartQuery()
    {
        slowQuery = true;
        Models::DataBase::SetRunRows(100);
        when([] { return recordsWindow() != nullptr; }, [] { click(recordsWindow(), "QueryButton"); });
        when([] { return queryReading.load(); }, [this] {
            for (int i = 0; i < kReadings; ++i)
                Models::DataBase::Send(reading());
            request(_keys.value(QStringLiteral("first")), nullptr);
        });
        when([] { return Platform::MessageBox::AnyShown(); }, [this] {
            const QString second = _keys.value(QStringLiteral("second"));
            request(second.isEmpty() ? QStringLiteral("TERM") : second, nullptr);
        });
    }

    static Views::DataViewWindow* recordsWindow()
    {
        const auto open = Views::DataViewWindow::OpenWindows();
        return open.isEmpty() ? nullptr : open.first();
    }

    static Models::LcrData reading()
    {
        Models::LcrData r = Tests::SampleRecord();
        r.Module = r.DetModule = QStringLiteral("C");
        r.CurDateTime = Models::ZonedTime::FromDateTime(QDateTime::currentDateTime());
        return r;
    }

    static Views::ExportWindow* exportDialog()
    {
        const auto open = Views::DataViewWindow::OpenWindows();
        return open.isEmpty() ? nullptr : open.first()->findChild<Views::ExportWindow*>();
    }

    // The export is under way, held before its workbook is packed.
    void Underway()
    {
        if (_name == QLatin1String("abandon"))
            Models::DataBase::Send(reading());  // stored by the exit flush, as no connection runs
        request(_keys.value(QStringLiteral("first")), _dialog);
        if (_name == QLatin1String("abandon")) {
            when([this] { return _waiting.load(); }, [this] { request(_keys.value(QStringLiteral("second")), _dialog); });
            return;
        }
        // The export goes on once the exit's wait has looked at it: a loop that already ended
        // never lets it go.
        when([this] { return _waiting.load(); }, [this] {
            auto* poll = qApp->findChild<QTimer*>(QStringLiteral("WorkAtExit"));
            if (!poll) {
                say(QStringLiteral("no wait for exports"));
                return;
            }
            QObject::connect(poll, &QTimer::timeout, poll, [] { saves.Release(); });
        });
        if (_name == QLatin1String("box") && !_keys.value(QStringLiteral("second")).isEmpty())
            when([] { return Platform::MessageBox::AnyShown(); },
                 [this] { request(_keys.value(QStringLiteral("second")), _dialog); });
    }

    QString _name;
    QMap<QString, QString> _keys;
    QPointer<Views::ExportWindow> _dialog;
    std::atomic<bool> _waiting{false};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora_exit_driver <wait|abandon|box|scan|unstored|delete|query> [key=value ...]\n");
        return 2;
    }
    const QString scenario = QString::fromLocal8Bit(argv[1]);
    QMap<QString, QString> keys{{QStringLiteral("rows"), QStringLiteral("3000")}};
    for (int i = 2; i < argc; ++i) {
        const QString pair = QString::fromLocal8Bit(argv[i]);
        const qsizetype eq = pair.indexOf(u'=');
        if (eq > 0)
            keys.insert(pair.left(eq), pair.mid(eq + 1));
    }
    holdScan = scenario == QLatin1String("scan");
    uiThread = pthread_self();
    if (scenario == QLatin1String("unstored"))
        SQLite::Database(QFile::encodeName(QDir::current().filePath(QStringLiteral("data.db"))).toStdString(),
                         SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec("CREATE TABLE \"LcrData\"(\"Id\" INTEGER PRIMARY KEY)");
    else if (scenario != QLatin1String("scan"))
        fillStore(keys.value(QStringLiteral("rows")).toInt());
    ViewModels::ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(0));

    int appArgc = 1;  // the program has no options: the scenario's words are not the kit's
    App app(appArgc, argv);
    app.Initialize();
    app.OnFrameworkInitializationCompleted();
    Scenario run(scenario, keys);
    run.Start();
    const int code = app.Run();
    say(QStringLiteral("ended"));
    if (const qint64 requested = firstRequestAt.load())
        say(QStringLiteral("ended %1 ms after the first request").arg(nowMs() - requested));
    std::fflush(nullptr);
    ::_exit(code);
}
