// Placeholder until the window lands.
#include "ExportWindow.h"

namespace Velmora::Views {
ExportWindow::ExportWindow(QWidget* owner) : QWidget(owner, Qt::Window) {}
ExportWindow::~ExportWindow() = default;
} // namespace Velmora::Views
