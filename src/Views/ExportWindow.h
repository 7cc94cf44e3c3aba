#pragma once

#include <QWidget>

namespace Velmora::ViewModels {
class MainWindowViewModel;
}

namespace Velmora::Views {

class ExportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ExportWindow(QWidget* owner = nullptr);
    ~ExportWindow() override;
};

} // namespace Velmora::Views
