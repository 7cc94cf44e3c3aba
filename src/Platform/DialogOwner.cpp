/*
 * Ties a dialog to the window it belongs to in two ways. SetTransientOwner makes the dialog's
 * platform window transient for the owner's top-level window. BlockOwnerInput installs an
 * application-wide event filter, parented to the dialog, that swallows input and frame-close
 * events aimed at the owner while the dialog is visible. The filter object is destroyed with the
 * dialog, and Qt then removes it from the application.
 */
#include "DialogOwner.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace Velmora::Platform {

namespace {

// These are the event types the filter may swallow; paint, resize, timer and all other events
// reach the owner as usual.
bool IsInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Watches the application's events while its dialog lives (it is the dialog's child).
class OwnerInputBlock final : public QObject {
public:
    OwnerInputBlock(QWidget* dialog, QWidget* owner) : QObject(dialog), _dialog(dialog), _owner(owner)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only a close sent by the window system, such as the frame's close control, counts here.
        // A close() called from code is not spontaneous and passes.
        const bool frameClose = event->type() == QEvent::Close && event->spontaneous();
        if (!frameClose && !IsInput(event->type()))
            return false;
        // QPointer reads as null once a widget is destroyed, so the filter goes quiet instead of
        // touching freed widgets. A hidden dialog also lets everything through.
        if (!_dialog || !_owner || !_dialog->isVisible() || !InsideOwner(watched))
            return false;
        if (frameClose) {
            // ignore() keeps the owner open, and returning true stops the event from reaching it.
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            _dialog->raise();
            _dialog->activateWindow();
        }
        return true;
    }

private:
    // The owner or a widget inside it, but not the dialog or anything inside the dialog.
    bool InsideOwner(const QObject* object) const
    {
        // The dialog is checked first, so a dialog parented to the owner stays usable. For
        // example, the chain button → dialog → owner meets the dialog first and returns false.
        for (; object; object = object->parent()) {
            if (object == _dialog)
                return false;
            if (object == _owner)
                return true;
        }
        return false;
    }

    QPointer<QWidget> _dialog;
    QPointer<QWidget> _owner;
};

} // namespace

void DialogOwner::SetTransientOwner(QWidget* dialog, QWidget* owner)
{
    if (!owner)
        return;
    // The owner's top-level window is used, because transient parents are top-level windows.
    QWidget* ownerWindow = owner->window();
    // winId() creates the native window when none exists, so windowHandle() has something to
    // return.
    ownerWindow->winId();  // the owner's platform window, made now if it has none yet
    dialog->winId();
    if (QWindow* handle = dialog->windowHandle())
        handle->setTransientParent(ownerWindow->windowHandle());
}

void DialogOwner::BlockOwnerInput(QWidget* dialog, QWidget* owner)
{
    // Nothing keeps or deletes the filter here; its parent, the dialog, owns it.
    if (dialog && owner && QCoreApplication::instance())
        new OwnerInputBlock(dialog, owner);
}

} // namespace Velmora::Platform
