/*
 * Builds a fixed 320x240 frameless window of three rows: the nominal value with a unit combo, the
 * tolerance in percent, and OK and Cancel. InitializeComponent creates the controls under object
 * names; the constructor then creates the view model as a child, and Bind finds each control by
 * name and ties it to a view-model property or command. The window registers for
 * CloseWindowMessage on the default Messenger and closes only when the sender is its own view
 * model. Because of WA_DeleteOnClose, closing also deletes the window and its view model.
 */
#include "StdRongXianWindow.h"

#include "Binding.h"
#include "WindowStyle.h"

#include "Models/CloseWindowMessage.h"
#include "Platform/Messenger.h"
#include "ViewModels/StdRongXianWindowViewModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace Velmora::Views {

using ViewModels::StdRongXianWindowViewModel;

namespace {

// A fixed-width grey label; its font size goes into its own sheet, so it overrides the window's
// rules.
QLabel* makeLabel(QWidget* parent, const QString& name, int fontSize, int width)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedWidth(width);
    label->setIndent(0);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    WindowStyle::AddOwnStyle(label, QStringLiteral("font-size: %1px; color: #A0A0A0;").arg(fontSize));
    return label;
}

// The mainstyval class picks up the window sheet's grey background; its 39-pixel height equals the
// panel's.
QLineEdit* makeTextBox(QWidget* parent, const QString& name)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    WindowStyle::SetStyleClass(box, QStringLiteral("mainstyval"));
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    box->setFixedSize(80, 39);  // stretched over the row, as the panel gives it
    return box;
}

// The mainBtnStyVal class gives the window sheet's face, hover and disabled rules.
QPushButton* makeButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    WindowStyle::SetStyleClass(button, QStringLiteral("mainBtnStyVal"));
    button->setFixedWidth(80);
    return button;
}

// One of the three rows: a 39-high panel, margin 10,0,10,0, centred in a #484848 grid that
// keeps `outer` margins inside its 80-high slot.
QHBoxLayout* addRow(QWidget* window, QVBoxLayout* root, const QString& name, const QMargins& outer)
{
    // Returns the panel's row layout for the caller to fill. The outer margins give the first row
    // a 10-pixel top edge and the last a 10-pixel bottom edge in the window's #323232.
    auto* slot = new QWidget(window);
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(outer);
    auto* grid = new QWidget(slot);
    grid->setObjectName(name + QStringLiteral("Grid"));
    WindowStyle::SetBackground(grid, QStringLiteral("#484848"));
    slotLayout->addWidget(grid);
    auto* gridLayout = new QHBoxLayout(grid);
    gridLayout->setContentsMargins(10, 0, 10, 0);
    auto* panel = new QWidget(grid);
    panel->setObjectName(name);
    panel->setFixedHeight(39);
    WindowStyle::SetBackground(panel, QStringLiteral("#484848"));
    // Centred, so the panel takes the width of its controls, not the whole grid.
    gridLayout->addWidget(panel, 0, Qt::AlignCenter);
    // Each of the three slots gets stretch 1, so each takes 240 / 3 = 80 pixels of height.
    root->addWidget(slot, 1);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

StdRongXianWindow::StdRongXianWindow(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    InitializeComponent();
    // Created after InitializeComponent and before Bind, which looks up the controls by name and
    // binds them to this object; as a child, it is deleted with the window.
    _dataContext = new StdRongXianWindowViewModel(this);
    Bind();
    // The callback casts the recipient back to this window; OnCloseWindowMessage filters messages
    // by sender.
    Platform::Messenger::Default().Register<Models::CloseWindowMessage>(
        this, [](QObject* recipient, const Models::CloseWindowMessage& message) {
            static_cast<StdRongXianWindow*>(recipient)->OnCloseWindowMessage(message.Sender.data());
        });
    // owner->window() centres on the owner's top-level window even when the owner is a child
    // control. This runs after setFixedSize, so the frame already has its final size.
    WindowStyle::CenterOnOwner(this, owner ? owner->window() : nullptr);
}

StdRongXianWindow::~StdRongXianWindow() = default;

void StdRongXianWindow::InitializeComponent()
{
    setWindowTitle(QStringLiteral("StdRongXianWindow"));
    setFixedSize(320, 240);
    // The window's object name lets the #StdRongXianWindow rule match; the class selectors match
    // the style classes set by makeTextBox and makeButton.
    WindowStyle::SetWindowSheet(this, QStringLiteral("StdRongXianWindow"), QStringLiteral(
        "#StdRongXianWindow { background-color: #323232; }\n"
        "QPushButton[class~=\"mainBtnStyVal\"] { font-size: 16px; background-color: #484848; color: #A0A0A0; border: none; padding: 5px 0px; }\n"
        "QPushButton[class~=\"mainBtnStyVal\"]:hover { background-color: #878787; color: #A0A0A0; }\n"
        "QPushButton[class~=\"mainBtnStyVal\"]:disabled { background-color: #FFE4C4; }\n"
        "QLineEdit[class~=\"mainstyval\"] { background-color: #A0A0A0; }\n"
        "QLineEdit[class~=\"mainstyval\"]:hover { background-color: #A0A0A0; }\n"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    QHBoxLayout* nominal = addRow(this, root, QStringLiteral("NominalRow"), QMargins(10, 10, 10, 0));
    nominal->addWidget(makeLabel(this, QStringLiteral("LangNominal"), 24, 115));
    nominal->addWidget(makeLabel(this, QStringLiteral("NominalColon"), 18, 10));
    nominal->addWidget(makeTextBox(this, QStringLiteral("StdName")));
    nominal->addSpacing(5);
    StdCombo = new QComboBox(this);
    StdCombo->setObjectName(QStringLiteral("StdCombo"));
    StdCombo->setFixedWidth(70);
    WindowStyle::AddOwnStyle(StdCombo, QStringLiteral("color: #A0A0A0; background-color: #878787;"));
    nominal->addWidget(StdCombo, 0, Qt::AlignVCenter);

    QHBoxLayout* tolerance = addRow(this, root, QStringLiteral("ToleranceRow"), QMargins(10, 0, 10, 0));
    tolerance->addWidget(makeLabel(this, QStringLiteral("LangTolerance"), 24, 115));
    tolerance->addWidget(makeLabel(this, QStringLiteral("ToleranceColon"), 18, 10));
    tolerance->addWidget(makeTextBox(this, QStringLiteral("RongXianName")));
    tolerance->addSpacing(5);
    // The percent sign is fixed text; it is not bound to the view model.
    auto* percent = makeLabel(this, QStringLiteral("Percent"), 24, 70);
    percent->setText(QStringLiteral("%"));
    tolerance->addWidget(percent);

    QHBoxLayout* buttons = addRow(this, root, QStringLiteral("ButtonRow"), QMargins(10, 0, 10, 10));
    auto* ok = makeButton(this, QStringLiteral("ButtonOnClickCommand"), QStringLiteral("OK"));
    // Its own face, over the style's; the pointer-over and disabled faces still come from the style.
    WindowStyle::AddOwnStyle(ok, QStringLiteral("background-color: #008000;"), QStringLiteral(":enabled:!hover"));
    buttons->addWidget(ok, 0, Qt::AlignVCenter);
    buttons->addSpacing(20);
    buttons->addWidget(makeButton(this, QStringLiteral("CloseExportCommand"), QStringLiteral("Cancel")), 0,
                       Qt::AlignVCenter);

    // Both colon labels have unique names, so findChild returns the ones just added to the rows.
    findChild<QLabel*>(QStringLiteral("NominalColon"))->setText(QStringLiteral(":"));
    findChild<QLabel*>(QStringLiteral("ToleranceColon"))->setText(QStringLiteral(":"));
}

void StdRongXianWindow::Bind()
{
    StdRongXianWindowViewModel* vm = _dataContext;
    BindText(vm, QStringLiteral("LangNominal"), findChild<QLabel*>(QStringLiteral("LangNominal")));
    BindText(vm, QStringLiteral("LangTolerance"), findChild<QLabel*>(QStringLiteral("LangTolerance")));
    // Two-way: typing updates the view model, and changes in the view model update the box.
    BindTextTwoWay(vm, QStringLiteral("StdName"), findChild<QLineEdit*>(QStringLiteral("StdName")));
    BindTextTwoWay(vm, QStringLiteral("RongXianName"), findChild<QLineEdit*>(QStringLiteral("RongXianName")));
    // The combo's items come from UnitNameArr, and its selection is tied to StdUnitName.
    BindComboBox(vm, QStringLiteral("UnitNameArr"), QStringLiteral("StdUnitName"), StdCombo, MissingSelection::Hide);
    // With vm as the context object, the connection ends when the view model is destroyed.
    connect(findChild<QPushButton*>(QStringLiteral("ButtonOnClickCommand")), &QPushButton::clicked, vm,
            [vm] { vm->ButtonOnClickCommand().Execute(); });
    connect(findChild<QPushButton*>(QStringLiteral("CloseExportCommand")), &QPushButton::clicked, vm,
            [vm] { vm->CloseExportCommand().Execute(); });
}

void StdRongXianWindow::OnCloseWindowMessage(QObject* sender)
{
    // A null sender or any other view model's message is ignored, so another window's close
    // message does not close this one.
    if (sender == nullptr || sender != _dataContext)
        return;
    // Widgets must be closed on their own thread; from any other thread, the close is queued to
    // it.
    if (QThread::currentThread() == thread())
        close();
    else
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

} // namespace Velmora::Views
