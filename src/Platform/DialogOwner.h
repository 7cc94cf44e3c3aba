#pragma once

class QWidget;

namespace Velmora::Platform {

// How a dialog sits over the window it belongs to.
//
// Qt's window modality blocks the owner and every window above it (a records window's dialog
// would also block the main window), so a dialog that must block its owner alone uses
// BlockOwnerInput. A dialog made a child widget takes on its owner's style sheet, so a dialog
// that keeps the application's own look stays a separate window made transient for its owner.
class DialogOwner {
public:
    DialogOwner() = delete;

    // Keeps `dialog`, a window without a parent widget, above `owner`'s window and placed over it,
    // without taking on any window's style sheet. Call before the dialog is first shown.
    static void SetTransientOwner(QWidget* dialog, QWidget* owner);

    // While `dialog` is visible, `owner` and the widgets inside it take no mouse, key or wheel
    // input, and the window frame's close control leaves the owner open; a press on the owner
    // brings the dialog to the front. The dialog itself, its own dialogs and every other window
    // stay usable. Ends when the dialog is hidden, closed or destroyed.
    static void BlockOwnerInput(QWidget* dialog, QWidget* owner);
};

} // namespace Velmora::Platform
