/*
 * Shows text in a plain message box over the main window, or passes it to a handler set in place
 * of boxes. Show queues the box onto the application object's thread and returns. ShowAndWait
 * builds the box at once and runs its own modal loop. The handler sits in a mutex-guarded static
 * and is copied out before each call, so it runs without the lock.
 */
#include "MessageBox.h"

#include "DialogOwner.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <mutex>

namespace Velmora::Platform {

namespace {
std::mutex handlerMutex;
std::function<void(const QString&)>& handlerSlot()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

QWidget* mainWindow()
{
    // The main window is found by class name. When there is none, the active window is used, which
    // may be null; SetTransientOwner then does nothing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("Velmora::Views::MainWindow"))
            return w;
    return QApplication::activeWindow();
}

// Over the main window but not its child widget: a box keeps the application's look, not the
// main window's style sheet.
QMessageBox* makeBox(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
    DialogOwner::SetTransientOwner(box, mainWindow());
    return box;
}

void showOnUiThread(const QString& text)
{
    QMessageBox* box = makeBox(text);
    // No pointer to the box is kept, so it frees itself once dismissed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() returns at once and leaves the window-modal box to the event loop.
    box->open();
}
// A handler set by a test (or another front end) takes the text in place of a box.
bool handOver(const QString& text)
{
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(handlerMutex);
        // The handler is called outside the lock, so it may call SetHandler itself without
        // deadlocking.
        handler = handlerSlot();
    }
    if (!handler)
        return false;
    handler(text);
    return true;
}
} // namespace

void MessageBox::SetHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(handlerMutex);
    handlerSlot() = std::move(handler);
}

void MessageBox::Show(const QString& text)
{
    if (handOver(text))
        return;
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // The queued call runs the lambda on the application object's thread on a later turn of its
    // event loop. `text` is captured by value.
    QMetaObject::invokeMethod(app, [text] { showOnUiThread(text); }, Qt::QueuedConnection);
}

void MessageBox::ShowAndWait(const QString& text)
{
    if (handOver(text))
        return;
    // A box needs widgets, so under a plain QCoreApplication, or with no application at all,
    // nothing is shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // exec() runs its own loop, so the box works after the main event loop has ended; the
    // unique_ptr deletes the box when it returns.
    std::unique_ptr<QMessageBox> box(makeBox(text));
    box->exec();
}

bool MessageBox::AnyShown()
{
    const auto windows = QApplication::topLevelWidgets();
    // Any visible top-level QMessageBox counts, including boxes not made here.
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](QWidget* w) { return w->isVisible() && qobject_cast<QMessageBox*>(w); });
}

} // namespace Velmora::Platform
