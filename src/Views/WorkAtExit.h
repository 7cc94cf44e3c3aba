#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace Velmora::Views {

// How the program ends while exports or Deletes run. The main window goes, as when the operator
// closes it; each running export's dialog stays on screen with its progress (the window it
// belongs to is hidden, since closing that would take the dialog with it), and so does each
// records window whose Delete runs; every other window closes. Once every export and Delete has
// ended, and, where `boxesAreRead`, the operator has read any message box one of them showed,
// `quit` is called.
class WorkAtExit {
public:
    WorkAtExit() = delete;

    // What it waits for, in words ("exports", "deletes" or "exports and deletes"); empty, and
    // nothing done, when nothing runs. `boxesAreRead` is false when nobody may be at the screen
    // (the program was told to end by a signal). Called on the UI thread.
    static QString Wait(QWidget* mainWindow, bool boxesAreRead, std::function<void()> quit);
};

} // namespace Velmora::Views
