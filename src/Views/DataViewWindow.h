#pragma once

#include <QWidget>

namespace Velmora::ViewModels {
class MainWindowViewModel;
}

namespace Velmora::Views {

class DataViewWindow : public QWidget {
    Q_OBJECT
public:
    explicit DataViewWindow(QWidget* owner = nullptr);
    ~DataViewWindow() override;
};

} // namespace Velmora::Views
