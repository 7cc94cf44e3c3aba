#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Velmora::Models {
class CloseWindowMessage;
}
namespace Velmora::ViewModels {
class ExportWindowViewModel;
}

namespace Velmora::Views {

// The "Data Export" dialog: progress bar, the chosen path, Select, Export and Close.
// It deletes itself when closed; a running export goes on and saves its file.
class ExportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ExportWindow(QWidget* owner = nullptr);
    ~ExportWindow() override;

    ViewModels::ExportWindowViewModel* ViewModel() const { return _viewModel.get(); }

    // The path box's text: the path itself up to 25 UTF-16 code units, else "..." and its last 25.
    static QString ShortPath(const QString& fullPath);

    // Opens the save-file dialog and returns at once; the choice arrives in FileChosen.
    void OpenFileButton_Click();
    // The save-file dialog last opened, until it is deleted after closing; else null.
    QFileDialog* SaveFileDialog() const;
    // The save-file dialog's answer: shows the path, makes it this dialog's export path and logs it.
    void FileChosen(const QString& fullPath);

    QString fileFullPath;
    QProgressBar* ProgressBar = nullptr;
    QLineEdit* FilePath = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Relay;

    void InitializeComponent(bool build);
    void OnCloseWindowMessage(QObject* recipient, const Models::CloseWindowMessage& message);
    void ApplyProperty(const QString& name, const QVariant& value);
    void ScheduleProgress();
    void ApplyProgress();

    std::shared_ptr<ViewModels::ExportWindowViewModel> _viewModel;
    std::shared_ptr<Relay> _relay;
    QLabel* _saveFileLabel = nullptr;
    QPushButton* _selectButton = nullptr;
    QPushButton* _exportButton = nullptr;
    QPushButton* _closeButton = nullptr;
    QTimer* _progressTimer = nullptr;
    QPointer<QFileDialog> _fileDialog;
    bool _placed = false;
};

} // namespace Velmora::Views
