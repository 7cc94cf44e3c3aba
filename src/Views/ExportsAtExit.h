#pragma once

#include <functional>

class QWidget;

namespace Velmora::Views {

// How the program ends while exports run. The main window goes, as when the operator closes it;
// each running export's dialog stays on screen with its progress (the window it belongs to is
// hidden, since closing that would take the dialog with it); every other window closes. Once
// every export has ended, and the operator has read any message box an export showed, `quit` is
// called.
class ExportsAtExit {
public:
    ExportsAtExit() = delete;

    // Returns false, and does nothing, when no export runs. Called on the UI thread.
    static bool Wait(QWidget* mainWindow, std::function<void()> quit);
};

} // namespace Velmora::Views
