#include "App.h"

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/ExportScratch.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/RunningDeletes.h"
#include "Models/RunningExports.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/MainWindow.h"
#include "Views/WorkAtExit.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace Velmora {

using Models::Config;
using Models::StructuredLog;

namespace {

int signalPipe[2] = {-1, -1};

// Whether a quit signal has come: such a signal usually comes from the system (shutdown, logout, a
// service manager) with nobody at the screen, so from then on no box waits for a click. Set in
// the handler itself, so that it holds before the event loop has seen the signal.
std::atomic<bool> quitSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

void onQuitSignal(int)
{
    quitSignalled.store(true);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

QtMessageHandler defaultQtHandler = nullptr;

// The kit's own diagnostics at warning level and above.
void qtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (defaultQtHandler)
        defaultQtHandler(type, context, message);
}

void logTermination()
{
    const std::exception_ptr exception = std::current_exception();
    StructuredLog::Error(QStringLiteral("Unhandled exception"),
                         exception ? StructuredLog::ExceptionText(exception)
                                   : QStringLiteral("terminate called without an active exception"));
    Models::ExportScratch::RemoveAllOfThisProcess();
    std::abort();
}

QString loadFailureText(const Models::IniParseError& e)
{
    QString text = e.LineNumber > 0
                       ? QStringLiteral("Couldn't load the settings file \"%1\", line %2 \"%3\": %4")
                             .arg(e.File)
                             .arg(e.LineNumber)
                             .arg(e.LineText, e.Message)
                       : QStringLiteral("Couldn't read the settings file \"%1\": %2").arg(e.File, e.Message);
    return text + QStringLiteral("\nThe program starts with empty settings and leaves this file unchanged.");
}

// How long the exit path lets a Delete's commit that is under way finish.
constexpr std::chrono::seconds kCommitsUnderWay(5);

// Readings still queued once the connection's threads have ended get a last chance; what still
// cannot be stored is counted and logged (also on standard error), and shown in a box the exit
// waits on unless a quit signal has come.
void storeQueuedReadings()
{
    if (Models::DataBase::WriteQueue().IsEmpty())
        return;
    Models::DataBase& store = Models::DataBase::Instance(Config::Instance().getPath());
    const Models::DataBase::Unstored left = store.StoreQueuedAtExit(std::chrono::seconds(5));
    if (left.Count == 0)
        return;
    const QString text = QStringLiteral("%1 readings could not be stored: %2").arg(left.Count).arg(left.Error);
    StructuredLog::Error(text);
    if (!quitSignalled.load())
        Platform::MessageBox::ShowAndWait(text);
}

} // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {}

App::~App()
{
    if (_fontWarmUp.joinable())
        _fontWarmUp.join();
}

void App::Initialize()
{
    defaultQtHandler = qInstallMessageHandler(qtMessages);
    SetUpFont();
    // Reading the system's font set-up and finding the fonts that stand in for Inter's missing
    // glyphs takes milliseconds: it runs beside the settings and the window's construction, which
    // wait for it only where they first need a font. The window's icon is decoded there first.
    _fontWarmUp = std::thread([] {
        Views::MainWindow::IconImage();
        QFontMetricsF(QApplication::font()).horizontalAdvance(QStringLiteral("0：Ω"));
    });

    const QString workingDirectory = QDir::currentPath();
    StructuredLog::Configure(workingDirectory);

    Config& config = Config::Instance();
    config.SetCurPath(workingDirectory);
    try {
        config.Load();
    } catch (const Models::IniParseError& e) {
        // The operator's file is kept as it is: the run goes on with empty settings and exit
        // does not write it back.
        const QString text = loadFailureText(e);
        StructuredLog::Error(text);
        Platform::MessageBox::Show(text);
    }

    Models::Data::InitData();

    StructuredLog::Information(workingDirectory);
    StructuredLog::Information(QStringLiteral("loadCfg over"));

    Models::Logs::Instance();

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setStyle(QStringLiteral("Fusion"));
}

void App::SetUpFont()
{
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Inter"), font.family()});
    QApplication::setFont(font);
}

void App::OnFrameworkInitializationCompleted()
{
    _mainWindow = new Views::MainWindow();
    _viewModel = new ViewModels::MainWindowViewModel(this);
    _mainWindow->SetDataContext(_viewModel);
    _mainWindow->show();
    if (_fontWarmUp.joinable())
        _fontWarmUp.join();

    std::set_terminate(logTermination);
    // Background tasks log their own escaping exceptions (Models::BackgroundTask).
    QTimer::singleShot(0, this, [] { StructuredLog::Information(QStringLiteral("Application starting up")); });
    // The loop ends through requestExit alone, which lets running exports finish first.
    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::lastWindowClosed, this, [this] { requestExit(ExitRequest::WindowsClosed); });
    watchQuitSignals();
}

int App::Run()
{
    const int code = exec();
    _exitState = ExitState::Ending;  // however the loop ended
    abandonRunningDeletes();
    // A scan started with the window may outlast a quick close; the exit below ends the process
    // without waiting for threads.
    if (_viewModel)
        _viewModel->FinishPortScan();

    // However the loop ended, the foreground threads must see the process stopping.
    Config::IsRunning.store(false);
    Config& config = Config::Instance();
    if (config.LoadFailed()) {
        StructuredLog::Error(QStringLiteral("env.ini not written: it could not be loaded at start-up"));
    } else {
        try {
            config.Save();
        } catch (const std::exception& e) {
            StructuredLog::Error(QString::fromStdString(e.what()));
        }
    }
    StructuredLog::Information(QStringLiteral("Application is Shutting down"));
    Models::ForegroundThreads::JoinAll();
    storeQueuedReadings();
    abandonRunningExports();
    return code;
}

void App::abandonRunningDeletes()
{
    // From here a Delete rolls back instead of committing, so the log can say at once that its
    // rows are kept; the readings queued behind it are stored once it has.
    if (const int left = Models::RunningDeletes::Abandon(kCommitsUnderWay); left > 0)
        StructuredLog::Error(QStringLiteral("%1 delete(s) left unfinished: the program ended before they were done; "
                                            "their rows are kept")
                                 .arg(left));
}

void App::abandonRunningExports()
{
    for (const QString& target : Models::RunningExports::Abandon())
        StructuredLog::Error(
            QStringLiteral("Export to %1 left unfinished: the program ended before the workbook was saved").arg(target));
}

bool App::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        StructuredLog::Error(QStringLiteral("Unhandled exception"), StructuredLog::ExceptionText(std::current_exception()));
        return false;
    }
}

// SIGTERM, SIGINT and SIGHUP (its terminal closed) end the program the way closing the main window
// does: settings written, readings stored.
void App::watchQuitSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    _signalNotifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &byte, 1);
        quitFromSignal();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

void App::quitFromSignal() { requestExit(ExitRequest::Signal); }

void App::requestExit(ExitRequest request)
{
    switch (_exitState) {
    case ExitState::Running:
        Config::IsRunning.store(false);
        // Set first: the wait closes the main window, which asks again.
        _exitState = ExitState::WaitingForWork;
        _awaited = Views::WorkAtExit::Wait(_mainWindow, !quitSignalled.load(), [this] {
            closeAllWindows();
            endLoop();
        });
        if (!_awaited.isEmpty())
            return;
        if (request == ExitRequest::Signal)
            closeAllWindows();
        endLoop();
        return;
    case ExitState::WaitingForWork:
        // Told again to end, by a signal: the main window is gone by now (the wait closed it, and
        // that close is what asks here otherwise).
        if (request != ExitRequest::Signal)
            return;
        StructuredLog::Information(QStringLiteral("The program ends now, without waiting any longer for ") + _awaited);
        closeAllWindows();
        endLoop();
        return;
    case ExitState::Ending:
        // The exit path's own message box, if one is up, does not hold the program either.
        if (request == ExitRequest::Signal)
            closeAllWindows();
        return;
    }
}

void App::endLoop()
{
    _exitState = ExitState::Ending;
    quit();
}

} // namespace Velmora
