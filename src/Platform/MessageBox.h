#pragma once

#include <QString>
#include <functional>

namespace Velmora::Platform {

// The program's message box: the text alone, no title, no icon, one OK button, modal over the
// main window; Show returns at once without waiting for the operator. Callable from any thread
// (the box is shown on the UI thread).
class MessageBox {
public:
    static void Show(const QString& text);
    // The same box, shown at once and waited for: for the exit path, after the event loop has
    // ended. Called on the UI thread.
    static void ShowAndWait(const QString& text);

    // Whether a message box is on screen (UI thread).
    static bool AnyShown();

    // Tests replace the box with a recorder; an empty function restores the box.
    static void SetHandler(std::function<void(const QString&)> handler);
};

} // namespace Velmora::Platform
