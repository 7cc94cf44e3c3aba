/*
 * Checks that dialogs opened over the program's windows are top-level windows with no parent
 * widget, tied to their owner only through the native transient parent, and drawn with the
 * application's own style and palette. The two dialogs checked are the export dialog's save-file
 * picker and a message box. A global store environment is registered once for the test binary.
 * Each test first shows a main window bound to its view model, then opens dialogs on top of it.
 * The message-box test also clicks the main window while the box is up, to check that the box is
 * window-modal.
 */
#include "DataBaseTestSupport.h"

#include "Platform/DialogOwner.h"
#include "Platform/MessageBox.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/DataViewWindow.h"
#include "Views/ExportWindow.h"
#include "Views/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace Velmora;

namespace {

// Registered during static initialisation, so gtest takes ownership and sets the environment up
// before any test runs; the pointer is kept only so the call has somewhere to go.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Models::TestSupport::StoreEnvironment);

// A widget that no style sheet reaches draws with the application's style and palette.
void ExpectApplicationLook(QWidget* widget, const char* what)
{
    // Names the widget in every failure below, since callers run this helper for several widgets
    // in a row.
    SCOPED_TRACE(what);
    // An ASSERT in a void helper leaves only the helper, so the caller goes on with its next
    // widget.
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->style(), QApplication::style());
    // Walks up through every ancestor as well, because a style sheet set on any of them would
    // cascade down to the widget.
    for (QWidget* w = widget; w; w = w->parentWidget())
        EXPECT_TRUE(w->styleSheet().isEmpty()) << w->metaObject()->className();
    // QApplication::palette(widget) is the palette the application gives this widget's class, the
    // baseline its own colours must match.
    const QPalette normal = QApplication::palette(widget);
    EXPECT_EQ(widget->palette().color(QPalette::WindowText), normal.color(QPalette::WindowText));
    EXPECT_EQ(widget->palette().color(QPalette::Button), normal.color(QPalette::Button));
}

class DialogLook : public ::testing::Test {
protected:
    void SetUp() override
    {
        main.SetDataContext(&mainViewModel);
        main.show();
        // Waiting for exposure gives the main window a native window handle, which the
        // transient-parent checks compare against.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    }

    // Declared before the window, so it is built first and destroyed after the window that refers
    // to it.
    ViewModels::MainWindowViewModel mainViewModel;
    Views::MainWindow main;
};

TEST_F(DialogLook, TheSaveFileDialogKeepsTheApplicationLookOverTheExportDialog)
{
    // Both windows have parents, so Qt deletes them along with the fixture's main window; the
    // records window sits between main and the export dialog.
    auto* records = new Views::DataViewWindow(&main);
    records->show();
    auto* exporter = new Views::ExportWindow(records);
    exporter->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(exporter));

    QTest::mouseClick(exporter->findChild<QPushButton*>(QStringLiteral("SelectButton")), Qt::LeftButton);
    // QPointer becomes null when the dialog is destroyed, which the wait after closing the export
    // dialog relies on.
    QPointer<QFileDialog> files = exporter->SaveFileDialog();
    ASSERT_TRUE(files);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(files));
    // With no parent widget, no style sheet on the export dialog or its ancestors can reach the
    // picker; its only link to the owner is the native transient parent.
    EXPECT_EQ(files->parentWidget(), nullptr);
    EXPECT_EQ(files->windowHandle()->transientParent(), exporter->windowHandle());
    // These object names belong to child widgets inside the widget-based QFileDialog; a failed
    // lookup gives null, which the helper reports.
    for (const char* name : {"lookInLabel", "lookInCombo", "fileTypeLabel", "fileTypeCombo"})
        ExpectApplicationLook(files->findChild<QWidget*>(QString::fromLatin1(name)), name);

    // It goes with the export dialog, as a child would.
    exporter->close();
    // The picker must be destroyed, not just hidden, within five seconds of its owner closing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return files.isNull(); }, 5000));
    records->close();
}

TEST_F(DialogLook, AMessageBoxKeepsTheApplicationLookAndIsModalOverTheMainWindow)
{
    // No owner is passed here, yet the box is expected to take the main window as its transient
    // parent.
    Platform::MessageBox::Show(QStringLiteral("Please select the save path first"));
    QPointer<QMessageBox> box;
    // The box has no parent widget, so it is found by polling the top-level widgets for a visible
    // QMessageBox.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(top); b && b->isVisible())
                box = b;
        return !box.isNull();
    }, 5000));
    EXPECT_EQ(box->text(), QStringLiteral("Please select the save path first"));
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), main.windowHandle());
    // WindowModal blocks input only to the transient parent's window, which the click below tests.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    ExpectApplicationLook(box, "box");
    ExpectApplicationLook(box->button(QMessageBox::Ok), "OK button");
    for (QLabel* label : box->findChildren<QLabel*>())
        ExpectApplicationLook(label, "label");

    // The main window waits for OK: a click on it is not taken.
    auto* recordsButton = main.findChild<QPushButton*>(QStringLiteral("showDataWindowCommand"));
    // The click goes to the window handle at the button's centre mapped into main's coordinates.
    // This sends it through the window-system path that modality filters, not straight to the
    // button.
    QTest::mouseClick(main.windowHandle(), Qt::LeftButton, {}, recordsButton->mapTo(&main, recordsButton->rect().center()));
    QCoreApplication::processEvents();
    // No records window opened, so the click on the main window was blocked.
    EXPECT_TRUE(Views::DataViewWindow::OpenWindows().isEmpty());
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 5000));
}

} // namespace
