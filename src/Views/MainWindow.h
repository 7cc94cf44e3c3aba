#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QCloseEvent;
class QComboBox;

namespace Velmora::ViewModels {
class MainWindowViewModel;
}

namespace Velmora::Views {

class LogTextBox;

// The main window: live readings, the instrument's settings, the port choice, the parameter
// buttons and the run log. Everything it shows and offers is bound to its data context.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* owner = nullptr);
    ~MainWindow() override;

    // The window's icon as an image. Safe on any thread: the start-up decodes it ahead, beside
    // the rest of its work.
    static QImage IconImage();

    // The data context; the window does not own it.
    void SetDataContext(ViewModels::MainWindowViewModel* viewModel);
    ViewModels::MainWindowViewModel* DataContext() const { return _dataContext; }

    // Writes the shown port into the settings in memory, as [serial] name.
    void ComboBox1_OnSelectionChanged();
    // Keeps the newest log line in view.
    void TextBox_TextChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void InitializeComponent();
    void Window_OnClosing(QCloseEvent* event);
    void OpenStdRongXianWindow();
    void OpenDataViewWindow();

    LogTextBox* LogBox = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPointer<ViewModels::MainWindowViewModel> _dataContext;
};

} // namespace Velmora::Views
