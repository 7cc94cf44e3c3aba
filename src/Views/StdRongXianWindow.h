#pragma once

#include <QWidget>

class QComboBox;

namespace Velmora::ViewModels {
class StdRongXianWindowViewModel;
}

namespace Velmora::Views {

// The nominal and tolerance dialog: frameless, non-modal, centred on its owner; it makes its
// own view model and closes when that view model sends a CloseWindowMessage.
class StdRongXianWindow : public QWidget {
    Q_OBJECT
public:
    explicit StdRongXianWindow(QWidget* owner = nullptr);
    ~StdRongXianWindow() override;

    ViewModels::StdRongXianWindowViewModel* DataContext() const { return _dataContext; }

private:
    void InitializeComponent();
    void Bind();
    void OnCloseWindowMessage(QObject* sender);

    QComboBox* StdCombo = nullptr;
    ViewModels::StdRongXianWindowViewModel* _dataContext = nullptr;  // owned as a child
};

} // namespace Velmora::Views
