/*
 * Decides what must finish before the program may quit. If there are no running exports or
 * deletes, Wait returns an empty string and the caller can quit at once. Otherwise it closes the
 * main window and every other visible top-level window, except records windows that are running a
 * delete and windows tied to a running export. It then logs what it waits for and starts a 50 ms
 * timer that calls quit once both counts reach zero and, if boxesAreRead, no message box is shown.
 * The returned text names what is awaited: "exports", "deletes" or "exports and deletes".
 */
#include "WorkAtExit.h"

#include "DataViewWindow.h"
#include "ExportWindow.h"
#include "Models/RunningDeletes.h"
#include "Models/RunningExports.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "ViewModels/DataViewWindowViewModel.h"
#include "ViewModels/ExportWindowViewModel.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace Velmora::Views {

namespace {

constexpr int kPollMs = 50;

// A dialog without a view model counts as not exporting.
bool isExporting(const ExportWindow* dialog) { return dialog->ViewModel() && dialog->ViewModel()->Exporting(); }

// A window that is, or holds, the dialog of a running export.
bool holdsRunningExport(QWidget* window)
{
    if (auto* dialog = qobject_cast<ExportWindow*>(window); dialog && isExporting(dialog))
        return true;
    // findChildren searches recursively, so an export dialog nested at any depth counts.
    const auto dialogs = window->findChildren<ExportWindow*>();
    return std::any_of(dialogs.cbegin(), dialogs.cend(), isExporting);
}

// A records window whose Delete runs: it stays on screen, saying so on its Delete button.
bool runsDelete(QWidget* window)
{
    auto* records = qobject_cast<DataViewWindow*>(window);
    return records && records->ViewModel() && records->ViewModel()->Deleting();
}

} // namespace

QString WorkAtExit::Wait(QWidget* mainWindow, bool boxesAreRead, std::function<void()> quit)
{
    const int exports = Models::RunningExports::Count();
    const int deletes = Models::RunningDeletes::Count();
    if (exports == 0 && deletes == 0)
        return QString();
    if (mainWindow && mainWindow->isVisible())
        mainWindow->close();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The main window was closed above; hidden windows and records windows running a delete
        // are left as they are.
        if (window == mainWindow || !window->isVisible() || runsDelete(window))
            continue;
        // Windows with no running export close. A window that only holds a running export dialog
        // is hidden instead of closed, and the export dialog itself stays visible.
        if (!holdsRunningExport(window))
            window->close();
        else if (!qobject_cast<ExportWindow*>(window))
            window->hide();
    }
    QStringList awaited;
    if (exports > 0) {
        Models::StructuredLog::Information(
            QStringLiteral("The program ends once %1 running export(s) have saved their workbook").arg(exports));
        awaited << QStringLiteral("exports");
    }
    if (deletes > 0) {
        Models::StructuredLog::Information(
            QStringLiteral("The program ends once %1 running delete(s) have ended").arg(deletes));
        awaited << QStringLiteral("deletes");
    }

    // Parented to the application so it outlives every window closed above.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setObjectName(QStringLiteral("WorkAtExit"));
    poll->setInterval(kPollMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, boxesAreRead, quit = std::move(quit)] {
        // Keeps polling until both counts are zero.
        if (Models::RunningExports::Count() > 0 || Models::RunningDeletes::Count() > 0)
            return;
        // An export or Delete that failed, or an export that lacks rows, posted its message box
        // before it ended; its log said the same.
        if (boxesAreRead) {
            // Delivers pending posted events, so a box posted just before the counts fell to zero
            // is already open when AnyShown checks.
            QCoreApplication::sendPostedEvents();
            if (Platform::MessageBox::AnyShown())
                return;
        }
        // deleteLater is used because this runs inside the timer's own slot; stop keeps the timer
        // from firing again, so quit runs once.
        poll->deleteLater();
        poll->stop();
        quit();
    });
    poll->start();
    return awaited.join(QStringLiteral(" and "));
}

} // namespace Velmora::Views
