// Placeholder until the window lands.
#include "DataViewWindow.h"

namespace Velmora::Views {
DataViewWindow::DataViewWindow(QWidget* owner) : QWidget(owner, Qt::Window) {}
DataViewWindow::~DataViewWindow() = default;
} // namespace Velmora::Views
