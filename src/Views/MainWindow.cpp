// Placeholder until the window lands.
#include "MainWindow.h"

namespace Velmora::Views {
MainWindow::MainWindow(QWidget* owner) : QWidget(owner, Qt::Window) {}
MainWindow::~MainWindow() = default;
void MainWindow::SetDataContext(ViewModels::MainWindowViewModel*) {}
} // namespace Velmora::Views
