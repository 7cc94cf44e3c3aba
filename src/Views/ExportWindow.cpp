/*
 * Builds and runs the data export dialog: a progress bar, a read-only path field with a Select
 * button, and Export and Close buttons, all driven by an ExportWindowViewModel. The view model's
 * PropertyChanged signal may fire on any thread, so a shared Relay forwards each change to the UI
 * thread by a queued call. Progress changes are coalesced through a single-shot timer, so the bar
 * is refreshed at most once per interval. The chosen save path goes to the view model through
 * SetStorePath, and the buttons run its commands. A CloseWindowMessage from this window's own view
 * model closes the window.
 */
#include "ExportWindow.h"

#include "Models/CloseWindowMessage.h"
#include "Models/StructuredLog.h"
#include "Platform/DialogOwner.h"
#include "Platform/Messenger.h"
#include "ViewModels/ExportWindowViewModel.h"
#include "WindowStyle.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>

namespace Velmora::Views {

using ViewModels::ExportWindowViewModel;

namespace {

// Progress changes arrive once per exported row; the bar shows the latest values at this pace.
constexpr int kProgressIntervalMs = 40;

// The selectors match the object names and the class property values set by styledButton and
// InitializeComponent; renaming either side drops that styling.
const char* const kStyle = R"(
Velmora--Views--ExportWindow { background: #323232; }
QFrame#RowGrid { background: #484848; }
QLabel { color: #A0A0A0; }
QPushButton[class="mainBtnStyVal"] {
    min-width: 80px; font-size: 16px; background: #484848; color: #A0A0A0;
    border: 1px solid #5A5A5A; border-radius: 3px;
}
QPushButton[class="mainBtnStyVal"]:hover { background: #878787; color: #A0A0A0; }
QPushButton[class="mainBtnStyVal"]:disabled { background: #FFE4C4; }
QPushButton#ExportButton { background: #008000; }
QPushButton#ExportButton:hover { background: #878787; }
QPushButton#ExportButton:disabled { background: #FFE4C4; }
QLineEdit[class="mainstyval"], QLineEdit[class="mainstyval"]:hover {
    background: #A0A0A0; border: 1px solid #5A5A5A; border-radius: 3px;
}
QProgressBar#ProgressBar { background: #A0A0A0; border: none; text-align: center; }
QProgressBar#ProgressBar::chunk { background: #009000; }
)";

// Adds a fixed-height cell to root with a 5-pixel margin around a RowGrid frame and returns the
// frame for the row's content; a 46-pixel row, for example, leaves a frame 36 pixels high.
QFrame* rowGrid(QVBoxLayout* root, int rowHeight)
{
    auto* cell = new QWidget;
    cell->setFixedHeight(rowHeight);
    auto* cellLayout = new QVBoxLayout(cell);
    cellLayout->setContentsMargins(5, 5, 5, 5);
    auto* grid = new QFrame;
    grid->setObjectName(QStringLiteral("RowGrid"));
    cellLayout->addWidget(grid);
    root->addWidget(cell);
    return grid;
}

// Gives the button the mainBtnStyVal class so the style sheet's button rules apply, with the
// caller's width and a fixed height of 34.
QPushButton* styledButton(int width)
{
    auto* button = new QPushButton;
    button->setProperty("class", QStringLiteral("mainBtnStyVal"));
    button->setFixedWidth(width);
    button->setFixedHeight(34);
    return button;
}

} // namespace

// Forwards the view model's changes to the window on the UI thread. Progress changes (one per
// row, up to a million) are coalesced: at most one is pending, and the bar reads the latest values.
struct ExportWindow::Relay {
    // Guards window, so the destructor cannot clear it while the relay lambda is posting a call to
    // it.
    std::mutex mutex;
    ExportWindow* window = nullptr;  // cleared when the window goes
    // Set by the first progress change after a refresh; later progress changes return early until
    // the timer's timeout resets it.
    std::atomic<bool> progressPending{false};
    // Kept so the destructor can cut the lambda off from the view model.
    QMetaObject::Connection connection;
};

ExportWindow::ExportWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // close(), including one triggered by a CloseWindowMessage, destroys the window and so runs
    // the destructor that detaches the relay.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    InitializeComponent(true);

    _viewModel = ExportWindowViewModel::Create();
    // The lambda holds its own copy of the shared pointer, so the Relay outlives this window while
    // a signal is still being handled.
    _relay = std::make_shared<Relay>();
    _relay->window = this;
    std::shared_ptr<Relay> relay = _relay;
    // No context object: runs on the setting thread, posts to this window only what it must.
    _relay->connection = connect(
        _viewModel.get(), &ViewModels::ViewModelBase::PropertyChanged,
        [relay](const QString& name, const QVariant& value) {
            // With 1000 rows, the first ProgressVal change sets progressPending and posts
            // ScheduleProgress; the changes that follow before the timer fires return here without
            // locking or posting.
            const bool progress = name == QLatin1String("ProgressVal") || name == QLatin1String("MaxDataNum");
            if (progress && relay->progressPending.exchange(true))
                return;
            // Under the lock, window is either live or null, so calls are posted only to a window
            // that has not begun destruction.
            std::lock_guard lock(relay->mutex);
            ExportWindow* window = relay->window;
            if (!window)
                return;
            if (progress)
                QMetaObject::invokeMethod(window, [window] { window->ScheduleProgress(); }, Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(
                    window, [window, name, value] { window->ApplyProperty(name, value); }, Qt::QueuedConnection);
        });
    // Pushes the current values once, because PropertyChanged only reports changes made after the
    // connection.
    for (const char* name : {"LangSaveFile", "LangSelect", "LangExport", "LangClose", "Enabled", "CloseEabled"})
        ApplyProperty(QString::fromLatin1(name), _viewModel->GetPropertyValue(QString::fromLatin1(name)));
    ApplyProgress();

    Platform::Messenger::Default().Register<Models::CloseWindowMessage>(
        this, [](QObject* recipient, const Models::CloseWindowMessage& message) {
            static_cast<ExportWindow*>(recipient)->OnCloseWindowMessage(recipient, message);
        });
}

ExportWindow::~ExportWindow()
{
    delete _fileDialog;  // goes with this dialog, as a child would
    {
        // Clearing window under the lock stops the relay from posting further calls; calls already
        // queued to this object are discarded by Qt when it is destroyed.
        std::lock_guard lock(_relay->mutex);
        _relay->window = nullptr;
    }
    disconnect(_relay->connection);
}

void ExportWindow::InitializeComponent(bool build)
{
    // Only the true case builds the widgets; the constructor passes true.
    if (!build)
        return;
    setWindowTitle(QStringLiteral("Data Export"));
    // The three rows take 46, 60 and 50 pixels of the 165; the trailing stretch absorbs the rest.
    setFixedSize(400, 165);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Row 0: the progress bar.
    QFrame* progressRow = rowGrid(root, 46);
    auto* progressLayout = new QHBoxLayout(progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("ProgressBar"));
    bar->setFixedSize(380, 34);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(bar, 0, Qt::AlignCenter);

    // Row 1: the path.
    QFrame* pathRow = rowGrid(root, 60);
    auto* pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    pathLayout->setSpacing(0);
    _saveFileLabel = new QLabel;
    _saveFileLabel->setStyleSheet(QStringLiteral("font-size: 16px;"));
    auto* colon = new QLabel(QStringLiteral(":"));
    colon->setStyleSheet(QStringLiteral("font-size: 18px;"));
    colon->setFixedWidth(8);
    auto* path = new QLineEdit;
    path->setObjectName(QStringLiteral("FilePath"));
    path->setProperty("class", QStringLiteral("mainstyval"));
    path->setFixedSize(210, 30);
    // Read-only, so its text changes only through FileChosen.
    path->setReadOnly(true);
    _selectButton = styledButton(90);
    _selectButton->setObjectName(QStringLiteral("SelectButton"));
    connect(_selectButton, &QPushButton::clicked, this, [this] { OpenFileButton_Click(); });
    pathLayout->addWidget(_saveFileLabel, 0, Qt::AlignVCenter);
    pathLayout->addWidget(colon, 0, Qt::AlignVCenter);
    pathLayout->addWidget(path, 0, Qt::AlignVCenter);
    pathLayout->addSpacing(5);
    pathLayout->addWidget(_selectButton, 0, Qt::AlignVCenter);
    pathLayout->addStretch(1);

    // Row 2: Export and Close.
    QFrame* buttonRow = rowGrid(root, 50);
    auto* buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(10, 0, 10, 0);
    buttonLayout->setSpacing(0);
    _exportButton = styledButton(80);
    _exportButton->setObjectName(QStringLiteral("ExportButton"));
    _closeButton = styledButton(80);
    _closeButton->setObjectName(QStringLiteral("CloseButton"));
    connect(_exportButton, &QPushButton::clicked, this, [this] { _viewModel->ButtonOnClickCommand().Execute(); });
    connect(_closeButton, &QPushButton::clicked, this, [this] { _viewModel->CloseExportCommand().Execute(); });
    buttonLayout->addStretch(1);
    buttonLayout->addWidget(_exportButton, 0, Qt::AlignVCenter);
    buttonLayout->addSpacing(20);
    buttonLayout->addWidget(_closeButton, 0, Qt::AlignVCenter);
    buttonLayout->addStretch(1);
    root->addStretch(1);

    // Looked up by object name after the layouts have parented every widget to this window, so the
    // lookup finds them.
    ProgressBar = findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    FilePath = findChild<QLineEdit*>(QStringLiteral("FilePath"));
}

QString ExportWindow::ShortPath(const QString& fullPath)
{
    // A 40-character path keeps its last 25 characters behind three dots, 28 characters in all; a
    // path of 25 or fewer is shown whole.
    constexpr qsizetype kShown = 25;
    if (fullPath.size() <= kShown)
        return fullPath;
    return QStringLiteral("...") + fullPath.right(kShown);
}

void ExportWindow::OpenFileButton_Click()
{
    // Not a child widget, so it keeps the application's look rather than this window's style
    // sheet; it blocks this dialog alone, so the main window stays usable while an export runs.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("请选择保存路径"));
    dialog->setObjectName(QStringLiteral("SaveFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("xlsx"));
    dialog->setNameFilter(QStringLiteral("Excel File (*.xlsx)"));
    connect(dialog, &QFileDialog::fileSelected, this, &ExportWindow::FileChosen);
    Platform::DialogOwner::SetTransientOwner(dialog, this);
    Platform::DialogOwner::BlockOwnerInput(dialog, this);
    // Only one dialog is kept: a second Select click deletes the previous dialog before storing
    // the new one.
    delete _fileDialog;
    _fileDialog = dialog;
    dialog->show();
}

QFileDialog* ExportWindow::SaveFileDialog() const { return _fileDialog; }

void ExportWindow::FileChosen(const QString& fullPath)
{
    // An empty path is ignored, so the field and the view model keep the last choice.
    if (fullPath.isEmpty())
        return;
    fileFullPath = fullPath;
    // The field shows the shortened form, while the view model gets the full path.
    FilePath->setText(ShortPath(fullPath));
    _viewModel->SetStorePath(fileFullPath);
    Models::StructuredLog::Information(QStringLiteral("filePAth=") + fileFullPath);
}

void ExportWindow::OnCloseWindowMessage(QObject* /*recipient*/, const Models::CloseWindowMessage& message)
{
    // Every open window receives close messages, so only one sent by this window's own view model
    // closes it; a null Sender is ignored.
    if (message.Sender && message.Sender.data() == static_cast<QObject*>(_viewModel.get()))
        close();
}

void ExportWindow::ApplyProperty(const QString& name, const QVariant& value)
{
    ApplyProgress();  // the bar is never behind a later change (the end of an export)
    // Names not matched below change nothing beyond the progress refresh.
    if (name == QLatin1String("LangSaveFile"))
        _saveFileLabel->setText(value.toString());
    else if (name == QLatin1String("LangSelect"))
        _selectButton->setText(value.toString());
    else if (name == QLatin1String("LangExport"))
        _exportButton->setText(value.toString());
    else if (name == QLatin1String("LangClose"))
        _closeButton->setText(value.toString());
    else if (name == QLatin1String("Enabled"))
        _exportButton->setEnabled(value.toBool());
    else if (name == QLatin1String("CloseEabled"))
        _closeButton->setEnabled(value.toBool());
}

void ExportWindow::ScheduleProgress()
{
    // Made on first use and reused; being single-shot and started only when idle, it fires once
    // per 40 ms burst, and its timeout resets progressPending so the next change schedules again.
    if (!_progressTimer) {
        _progressTimer = new QTimer(this);
        _progressTimer->setSingleShot(true);
        _progressTimer->setInterval(kProgressIntervalMs);
        connect(_progressTimer, &QTimer::timeout, this, [this] {
            _relay->progressPending = false;
            ApplyProgress();
        });
    }
    if (!_progressTimer->isActive())
        _progressTimer->start();
}

void ExportWindow::ApplyProgress()
{
    // Both values are read from the view model at refresh time, so intermediate values skipped by
    // the coalescing never reach the bar.
    const int maximum = _viewModel->MaxDataNum();
    const int value = _viewModel->ProgressVal();
    if (maximum <= 0) {
        // An empty range would turn the bar into a busy indicator: show it empty instead.
        ProgressBar->setRange(0, 1);
        ProgressBar->setValue(0);
        return;
    }
    ProgressBar->setRange(0, maximum);
    // With MaxDataNum 200 and ProgressVal 250, the range is 0 to 200 and the value is clamped to
    // 200; a negative value shows as 0.
    ProgressBar->setValue(qBound(0, value, maximum));
}

void ExportWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show centres the window; later shows leave it where the user moved it.
    if (_placed)
        return;
    _placed = true;
    WindowStyle::CenterOnScreen(this);
}

} // namespace Velmora::Views
