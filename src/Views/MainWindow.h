#pragma once

#include <QWidget>

namespace Velmora::ViewModels {
class MainWindowViewModel;
}

namespace Velmora::Views {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* owner = nullptr);
    ~MainWindow() override;
    // The data context; the window does not own it.
    void SetDataContext(ViewModels::MainWindowViewModel* viewModel);
};

} // namespace Velmora::Views
