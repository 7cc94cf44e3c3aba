#pragma once

#include <QApplication>

#include <thread>

class QSocketNotifier;

namespace Velmora {

namespace Views {
class MainWindow;
}
namespace ViewModels {
class MainWindowViewModel;
}

// The application: start-up (logging, settings, tables, culture, styles, main window, failure
// and lifetime hooks) and the exit path (settings written back, shutdown logged, foreground
// threads waited for).
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    // Structured log, settings, parameter tables, run log, culture and styles.
    void Initialize();
    // Main window with its view model, then the failure and lifetime handlers.
    void OnFrameworkInitializationCompleted();
    // Runs the event loop, then the exit path; returns the exit code.
    int Run();

    // The program's font: Inter, the platform's default family where Inter has no glyph.
    static void SetUpFont();

    // Exceptions escaping an event handler or slot are logged and the loop carries on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    enum class ExitRequest { WindowsClosed, Signal };
    enum class ExitState { Running, WaitingForWork, Ending };

    void watchQuitSignals();
    void quitFromSignal();
    // Closing the main window or a quit signal: the event loop ends at once, or once every
    // running export has saved its workbook and every running Delete has ended (their windows
    // stay on screen meanwhile; after a close, so does the message box of one that fails, until
    // it is read). A signal while it waits ends the loop at once: the exit path then says how many
    // Deletes were left unfinished, their rows kept, and names the exports left unfinished.
    void requestExit(ExitRequest request);
    void endLoop();
    // Once the loop has ended: the Deletes still running never commit; how many is logged.
    static void abandonRunningDeletes();
    // After the exit flush: the exports still running are logged by their target and their
    // scratch folders removed, as the process ends without them.
    static void abandonRunningExports();

    Views::MainWindow* _mainWindow = nullptr;
    ViewModels::MainWindowViewModel* _viewModel = nullptr;
    std::thread _fontWarmUp;  // joined once the main window is shown
    QSocketNotifier* _signalNotifier = nullptr;
    ExitState _exitState = ExitState::Running;
    QString _awaited;  // what the exit waits for, in words
};

} // namespace Velmora
