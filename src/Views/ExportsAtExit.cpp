/*
 * Defers the end of the program while exports are still running. Wait closes the main window and
 * every visible window that holds no running export dialog, and hides windows that only own such a
 * dialog. It then polls every 50 ms until RunningExports reports none and no message box is open,
 * and only then calls quit. The poll timer is parented to the application object, so it outlives
 * every window closed here.
 */
#include "ExportsAtExit.h"

#include "ExportWindow.h"
#include "Models/RunningExports.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "ViewModels/ExportWindowViewModel.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Velmora::Views {

namespace {

constexpr int kPollMs = 50;

// A dialog whose view model is null counts as not exporting.
bool isExporting(const ExportWindow* dialog) { return dialog->ViewModel() && dialog->ViewModel()->Exporting(); }

// A window that is, or holds, the dialog of a running export.
bool holdsRunningExport(QWidget* window)
{
    if (auto* dialog = qobject_cast<ExportWindow*>(window); dialog && isExporting(dialog))
        return true;
    // findChildren searches recursively, so a running dialog nested at any depth keeps its window
    // from being closed; the window is hidden instead.
    const auto dialogs = window->findChildren<ExportWindow*>();
    return std::any_of(dialogs.cbegin(), dialogs.cend(), isExporting);
}

} // namespace

bool ExportsAtExit::Wait(QWidget* mainWindow, std::function<void()> quit)
{
    const int running = Models::RunningExports::Count();
    if (running == 0)
        return false;
    if (mainWindow && mainWindow->isVisible())
        mainWindow->close();
    // Windows already hidden are left alone, as is the main window handled above.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == mainWindow || !window->isVisible())
            continue;
        if (!holdsRunningExport(window))
            window->close();
        else if (!qobject_cast<ExportWindow*>(window))
            window->hide();
    }
    Models::StructuredLog::Information(
        QStringLiteral("The program ends once %1 running export(s) have saved their workbook").arg(running));

    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setObjectName(QStringLiteral("ExportsAtExit"));
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, quit = std::move(quit)] {
        if (Models::RunningExports::Count() > 0)
            return;
        // An export that failed, or lacks rows, posted its message box before it ended.
        QCoreApplication::sendPostedEvents();
        if (Platform::MessageBox::AnyShown())
            return;
        // The lambda still finishes after deleteLater, because deletion waits for the event loop;
        // stopping also keeps a second timeout from calling quit again.
        poll->deleteLater();
        poll->stop();
        quit();
    });
    poll->start();
    return true;
}

} // namespace Velmora::Views
