/*
 * Builds the fixed 900 x 506 main window from tables. kFieldRows drive the 4 x 3 grid of captions
 * and values, kBands the two reading bands, kParameterButtons the 4 x 3 button grid, and a local
 * table the three tool buttons. Each widget is named after a view-model property or command.
 * SetDataContext later looks the widgets up by those same names to bind texts, enablement and
 * clicks, so a name changed on one side must change on the other. The window paints its own
 * backdrop and parents the windows it opens.
 */
#include "MainWindow.h"

#include "Binding.h"
#include "ColourPanel.h"
#include "DataViewWindow.h"
#include "LogTextBox.h"
#include "ShrinkToFitLabel.h"
#include "StdRongXianWindow.h"
#include "WindowStyle.h"

#include "Models/Config.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Resources of a static library are registered only when referenced.
static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace Velmora::Views {

using ViewModels::MainWindowViewModel;

namespace {

// Place in the parameter grid, plus two property names. The caption name gives the caption label
// "<caption>Caption"; the value name is also the value label's object name.
struct FieldRow {
    int row, column;
    const char* caption;  // a caption of ViewModelBase
    const char* value;    // a property of MainWindowViewModel
};

// There are 12 entries, one for each cell of 4 rows by 3 columns, and each caption name appears
// once, so every "<caption>Caption" lookup finds one label.
const FieldRow kFieldRows[] = {
    {0, 0, "LangFunctions", "ModuleName"},   {0, 1, "LangSpeed", "SpeedName"}, {0, 2, "LangModel", "ModelName"},
    {1, 0, "LangFrequency", "CycleName"},    {1, 1, "LangLevel", "DianPingName"}, {1, 2, "LangNominal", "StdName"},
    {2, 0, "LangParameters", "ArgsName"},    {2, 1, "LangRange", "RangeName"}, {2, 2, "LangOutput", "ResultName"},
    {3, 0, "LangComparison", "CompareName"}, {3, 1, "LangBias", "BiasName"}, {3, 2, "LangTolerance", "RongXianName"},
};

using CommandOf = ViewModels::Command& (MainWindowViewModel::*)();

// The command name is the button's object name. get is the member function whose Command each
// click executes.
struct ParameterButton {
    int row, column;
    const char* caption;
    const char* command;
    CommandOf get;
};

// Buttons sit in a different arrangement from the fields with the same captions (LangSpeed is
// field 0,1 but button 2,0); only the names link them.
const ParameterButton kParameterButtons[] = {
    {0, 0, "LangFunctions", "BtnModuleClickCommand", &MainWindowViewModel::BtnModuleClickCommand},
    {0, 1, "LangParameters", "BtnArgsClickCommand", &MainWindowViewModel::BtnArgsClickCommand},
    {0, 2, "LangModel", "BtnModelClickCommand", &MainWindowViewModel::BtnModelClickCommand},
    {1, 0, "LangFrequency", "BtnCycleClickCommand", &MainWindowViewModel::BtnCycleClickCommand},
    {1, 1, "LangLevel", "BtnDianPingClickCommand", &MainWindowViewModel::BtnDianPingClickCommand},
    {1, 2, "LangBias", "BtnBiasClickCommand", &MainWindowViewModel::BtnBiasClickCommand},
    {2, 0, "LangSpeed", "BtnSpeedClickCommand", &MainWindowViewModel::BtnSpeedClickCommand},
    {2, 1, "LangRange", "BtnLiangChengClickCommand", &MainWindowViewModel::BtnLiangChengClickCommand},
    {2, 2, "LangOutput", "BtnResultClickCommand", &MainWindowViewModel::BtnResultClickCommand},
    {3, 0, "LangComparison", "BtnCompareClickCommand", &MainWindowViewModel::BtnCompareClickCommand},
    {3, 1, "LangNominal", "BtnStdClickCommand", &MainWindowViewModel::BtnStdClickCommand},
    {3, 2, "LangTolerance", "BtnRongXianClickCommand", &MainWindowViewModel::BtnRongXianClickCommand},
};

// The four property names double as the object names of the band's labels. unitWidth is the fixed
// width of the unit panel.
struct Band {
    const char* name;
    const char* colour;
    const char* leftUnit;
    const char* bw;
    const char* ret;
    const char* unit;
    int unitWidth;
};

// The main band and the secondary band, with unit panels 120 and 115 wide.
const Band kBands[] = {
    {"MainBand", "#D37107", "MainLeftUnitName", "MainBwName", "MainRetName", "MainUnitName", 120},
    {"SecBand", "#008080", "SecLeftUnitName", "SecBwName", "SecRetName", "SecUnitName", 115},
};

// Painted by paintEvent under everything; the remaining colours go to cells, captions and
// readings.
const QColor kBackdrop(0x32, 0x32, 0x32);
const QColor kCellColour(0x48, 0x48, 0x48);
const QColor kTextColour(0xA0, 0xA0, 0xA0);
const QColor kReadingColour(0xFF, 0xFF, 0xFF);

// The looks of the controls that react to the pointer: the connection strip, the parameter and tool
// buttons, the log box. The captions and readings get their fonts and colours directly: a style
// sheet over them would have to be matched against every one of them whenever the window is built
// and shown.
const char* const kControlRules =
    "#ConnectionStrip { background-color: #313131; }\n"
    "#ComboBox1 { color: #878787; background-color: #484848; }\n"
    "QPushButton[class~=\"mainWinBtnStyVal\"] { background-color: #484848; color: #A0A0A0; border: none; "
    "font-size: 16px; padding: 5px 0px; }\n"
    "QPushButton[class~=\"mainWinBtnStyVal\"]:hover { background-color: #878787; color: #A0A0A0; }\n"
    "QPushButton[class~=\"mainWinBtnStyVal\"]:disabled { background-color: #686868; }\n"
    "QPlainTextEdit[class~=\"mainWinStyval\"] { background-color: #484848; color: #FFFFFF; }\n"
    "QPlainTextEdit[class~=\"mainWinStyval\"]:hover { background-color: #484848; }\n";

void applyControlRules(QWidget* host)
{
    // Set on a host rather than on the window, so these rules reach only that host and its
    // children.
    host->setStyleSheet(QLatin1String(kControlRules));
}

// Label is a template so ShrinkToFitLabel instances come out of the same setup. Font size is in
// pixels and the colour goes through the palette, not a style sheet.
template <typename Label = QLabel>
Label* makeLabel(QWidget* parent, const QString& name, int pixels, const QColor& colour)
{
    auto* label = new Label(parent);
    label->setObjectName(name);
    label->setIndent(0);  // a label with a margin would otherwise add half an "x" of indent to it
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The rules in kControlRules select buttons by the class mainWinBtnStyVal given here. The fixed
// width is set by each caller.
QPushButton* makeButton(QWidget* parent, const QString& name, int width)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    WindowStyle::SetStyleClass(button, QStringLiteral("mainWinBtnStyVal"));
    button->setFixedWidth(width);
    return button;
}

QWidget* makeFieldRow(QWidget* parent, const FieldRow& field)
{
    // These are the widths per grid column. What is left goes to the value label and the stretch:
    // 192 − 105 − 8 = 79 in column 0, 165 − 20 − 60 − 8 = 77 in column 1, 180 − 85 − 8 = 87 in
    // column 2.
    static const int columnWidth[] = {192, 165, 180};
    static const int captionWidth[] = {105, 60, 85};
    auto* cell = new ColourPanel(parent, kCellColour);
    // The cell is "<value>Field" and the colon "<value>Colon"; SetDataContext looks up only the
    // caption and the value label.
    cell->setObjectName(QStringLiteral("%1Field").arg(QLatin1String(field.value)));
    cell->setFixedSize(columnWidth[field.column], 28);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Only the middle column starts with a 20-pixel gap before its caption.
    if (field.column == 1)
        row->addSpacing(20);
    auto* caption = makeLabel(cell, QStringLiteral("%1Caption").arg(QLatin1String(field.caption)), 18, kTextColour);
    caption->setFixedWidth(captionWidth[field.column]);
    auto* colon = makeLabel(cell, QStringLiteral("%1Colon").arg(QLatin1String(field.value)), 18, kTextColour);
    colon->setText(QStringLiteral(":"));
    colon->setFixedWidth(8);
    auto* value = makeLabel(cell, QLatin1String(field.value), 18, kTextColour);
    for (QLabel* label : {caption, colon, value}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(label);
    }
    // The stretch takes the leftover width, so a short value does not widen its label.
    row->addStretch(1);
    return cell;
}

// A band lays its four elements out left to right, like a horizontal stack panel. The symbol,
// number and unit panels keep their widths whatever they show: a text too wide for its panel is
// drawn smaller, so every element stays whole and in its place. Were the band too narrow for the
// separator at its own size, the separator would give way.
QWidget* makeBand(QWidget* parent, const Band& band)
{
    // Each band has its own colour from kBands and a fixed height of 115.
    auto* panel = new ColourPanel(parent, QColor(QLatin1String(band.colour)));
    panel->setObjectName(QLatin1String(band.name));
    panel->setFixedHeight(115);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The 20-pixel left margin sits inside the fixed 100-pixel width.
    auto* leftUnit = makeLabel<ShrinkToFitLabel>(panel, QLatin1String(band.leftUnit), 60, kReadingColour);
    leftUnit->setContentsMargins(20, 0, 0, 0);
    leftUnit->setFixedSize(100, 115);
    leftUnit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(leftUnit);

    // bw has no fixed width. It and the closing stretch share what remains of the 540-pixel band:
    // 540 − 100 − 250 − 120 = 70 in the main band, 75 in the secondary one.
    auto* bw = makeLabel<ShrinkToFitLabel>(panel, QLatin1String(band.bw), 70, kReadingColour);
    bw->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(bw);

    auto* retPanel = new QWidget(panel);
    retPanel->setObjectName(QStringLiteral("%1Panel").arg(QLatin1String(band.ret)));
    retPanel->setFixedSize(250, 115);
    auto* retLayout = new QHBoxLayout(retPanel);
    retLayout->setContentsMargins(0, 0, 0, 0);
    // The number is right-aligned inside its 250-wide panel, so it ends against the unit.
    auto* ret = makeLabel<ShrinkToFitLabel>(retPanel, QLatin1String(band.ret), 80, kReadingColour);
    ret->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    retLayout->addWidget(ret);
    row->addWidget(retPanel);

    auto* unitPanel = new QWidget(panel);
    unitPanel->setFixedSize(band.unitWidth, 115);
    auto* unitLayout = new QVBoxLayout(unitPanel);
    // The 26-pixel top margin and bottom alignment set the unit low in its panel, beside the foot
    // of the number.
    unitLayout->setContentsMargins(0, 26, 0, 0);
    auto* unit = makeLabel<ShrinkToFitLabel>(unitPanel, QLatin1String(band.unit), 60, kReadingColour);
    unitLayout->addWidget(unit, 0, Qt::AlignRight | Qt::AlignBottom);
    row->addWidget(unitPanel);
    row->addStretch(1);
    return panel;
}

// Hosts are placed by absolute geometry; the window itself has no layout.
QWidget* makeHost(QWidget* window, const QRect& geometry)
{
    auto* host = new QWidget(window);
    host->setGeometry(geometry);
    return host;
}

} // namespace

MainWindow::MainWindow(QWidget* owner) : QWidget(owner, Qt::Window)
{
    InitializeComponent();
}

QImage MainWindow::IconImage()
{
    // Decoded once, by whichever thread asks first; a second asker waits for the first.
    static const QImage icon = [] {
        // The resources must be registered before the ":/" path can resolve. If the read fails,
        // the null image is cached and returned on every call.
        initAssets();
        // Read as PNG outright: guessing the format would load every image plug-in.
        QImageReader reader(QStringLiteral(":/assets/velmora.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return icon;
}

MainWindow::~MainWindow() = default;

// The window is 900 x 506 with fixed cells; rows and columns sit at fixed offsets. Where an
// element is larger than its row (the connection strip, the log box) it keeps its size, centred
// on its row, and may reach into the neighbouring row.
void MainWindow::InitializeComponent()
{
    // The fixed size and the geometries below depend on one another; changing one means rechecking
    // the offsets of the others.
    setWindowTitle(QStringLiteral("Velmora"));
    setWindowIcon(QIcon(QPixmap::fromImage(IconImage())));
    setFixedSize(900, 506);
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_OpaquePaintEvent, true);  // paintEvent covers it all with the backdrop

    // Left column (550 wide): rows 125, 258, 125.
    auto* parameterHost = makeHost(this, QRect(0, 0, 550, 125));
    auto* parameterGrid = new QGridLayout(parameterHost);
    parameterGrid->setObjectName(QStringLiteral("ParameterGrid"));
    parameterGrid->setContentsMargins(5, 5, 5, 5);
    parameterGrid->setSpacing(0);
    // Every field is left-aligned in its cell, so the fixed widths decide its position, not the
    // grid's spread.
    for (const FieldRow& field : kFieldRows)
        parameterGrid->addWidget(makeFieldRow(parameterHost, field), field.row, field.column,
                                 Qt::AlignLeft | Qt::AlignVCenter);
    // The four rows share the 115 pixels left by the 5-pixel margins, about 28.75 each, which fits
    // the 28-high cells.
    for (int row = 0; row < 4; ++row)
        parameterGrid->setRowStretch(row, 1);
    // The empty fourth column takes all extra width. The three columns stay packed left: 192 + 165
    // + 180 = 537 of 540.
    parameterGrid->setColumnStretch(3, 1);

    // The reading row runs from 125 to 383, between the parameter grid and the log box.
    auto* readingHost = makeHost(this, QRect(0, 125, 550, 258));
    auto* readings = new QVBoxLayout(readingHost);
    readings->setContentsMargins(5, 2, 5, 5);
    readings->setSpacing(2);
    // Height used: 2 + 115 + 2 + 3 + 2 + 115 + 5 = 244 of 258, and the final stretch takes the
    // other 14.
    readings->addWidget(makeBand(readingHost, kBands[0]));
    auto* gap = new QWidget(readingHost);
    gap->setFixedHeight(3);
    readings->addWidget(gap);
    readings->addWidget(makeBand(readingHost, kBands[1]));
    readings->addStretch(1);

    // The log box's border is 130 high in a 125-high row with a bottom margin of 20: centred
    // on what the margins leave (383 .. 488), it spans 371 .. 501.
    LogBox = new LogTextBox(this);
    LogBox->setObjectName(QStringLiteral("LogBox"));
    LogBox->setGeometry(5, 371, 540, 130);
    WindowStyle::SetStyleClass(LogBox, QStringLiteral("mainWinStyval"));
    // Without WA_StyledBackground, the style sheet's background colour would not be painted for
    // these widgets.
    LogBox->setAttribute(Qt::WA_StyledBackground, true);
    applyControlRules(LogBox);
    // Every text change scrolls to the end, including a full refill by ShowText.
    connect(LogBox, &QPlainTextEdit::textChanged, this, &MainWindow::TextBox_TextChanged);

    // Right column (350 wide, grids 330 wide centred): rows 50, 190, 100, auto. The connection
    // strip (66 high, in a 60-high panel centred on the 50-high row) spans -5 .. 61.
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("ConnectionStrip"));
    // A y of −5 lets the strip reach above the window's top edge, as worked out above.
    strip->setGeometry(560, -5, 330, 66);
    strip->setAttribute(Qt::WA_StyledBackground, true);
    applyControlRules(strip);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(0);
    // ComboBox1 is public so SetDataContext and the selection handler can reach it; its items come
    // from the binding, not from here.
    ComboBox1 = new QComboBox(strip);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setFixedWidth(130);
    ComboBox1->setAttribute(Qt::WA_StyledBackground, true);
    auto* connectButton = makeButton(strip, QStringLiteral("ClickBtnCommand"), 90);
    auto* refreshButton = makeButton(strip, QStringLiteral("ReloadComListCommand"), 90);
    stripRow->addSpacing(2);
    stripRow->addWidget(ComboBox1, 0, Qt::AlignVCenter);
    stripRow->addSpacing(5 + 3);
    stripRow->addWidget(connectButton, 0, Qt::AlignVCenter);
    stripRow->addSpacing(3 + 3);
    stripRow->addWidget(refreshButton, 0, Qt::AlignVCenter);
    stripRow->addStretch(1);

    // Grid margins 0,5,0,5 plus button margins 0,5,0,5: 10 above the first row and between rows.
    auto* buttonHost = makeHost(this, QRect(560, 50, 330, 190));
    // Rules are applied per host, so these buttons get the hover and disabled looks.
    applyControlRules(buttonHost);
    auto* buttonGrid = new QGridLayout(buttonHost);
    buttonGrid->setObjectName(QStringLiteral("ButtonGrid"));
    buttonGrid->setContentsMargins(0, 10, 0, 10);
    buttonGrid->setHorizontalSpacing(0);
    // A vertical spacing of 10 between the four rows; the empty row 4 stretches to take leftover
    // height, so the buttons stay at the top.
    buttonGrid->setVerticalSpacing(10);
    for (const ParameterButton& spec : kParameterButtons)
        buttonGrid->addWidget(makeButton(buttonHost, QLatin1String(spec.command), 105),
                              spec.row, spec.column, Qt::AlignHCenter | Qt::AlignTop);
    // The three equal column stretches give each 105-wide button a 110-wide column in which to
    // centre.
    for (int column = 0; column < 3; ++column)
        buttonGrid->setColumnStretch(column, 1);
    buttonGrid->setRowStretch(4, 1);

    auto* toolHost = makeHost(this, QRect(560, 240, 330, 100));
    applyControlRules(toolHost);
    auto* toolGrid = new QGridLayout(toolHost);
    toolGrid->setObjectName(QStringLiteral("ToolGrid"));
    toolGrid->setContentsMargins(0, 10, 0, 10);
    toolGrid->setSpacing(0);
    // Only Export is enabled. Settings and Filter get no click connection in SetDataContext, so
    // they stay inert.
    const struct {
        const char* name;
        const char* text;
        bool enabled;
    } tools[] = {{"SettingsButton", "Settings", false},
                 {"FilterButton", "Filter", false},
                 {"showDataWindowCommand", "Export", true}};
    for (int column = 0; column < 3; ++column) {
        auto* button = makeButton(toolHost, QLatin1String(tools[column].name), 105);
        button->setText(QLatin1String(tools[column].text));
        button->setEnabled(tools[column].enabled);
        toolGrid->addWidget(button, 0, column, Qt::AlignHCenter | Qt::AlignTop);
        toolGrid->setColumnStretch(column, 1);
    }
    toolGrid->setRowStretch(1, 1);

    // This runs after setFixedSize, so centring uses the final 900 x 506.
    WindowStyle::CenterOnScreen(this);
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    // Only the exposed rectangle is filled. With WA_OpaquePaintEvent, Qt erases nothing first, so
    // the backdrop is all that lies under the children.
    QPainter(this).fillRect(event->rect(), kBackdrop);
}

void MainWindow::SetDataContext(MainWindowViewModel* viewModel)
{
    // Setting the same view model again returns early, so its connections are never made twice.
    if (_dataContext == viewModel)
        return;
    // Connections to an earlier data context end here.
    if (_dataContext) {
        // Connections are cut in both directions between the old view model and this window plus
        // every descendant, so no old signal reaches a widget and no widget reaches the old model.
        QList<QObject*> ends = findChildren<QObject*>();
        ends.append(this);
        for (QObject* end : ends) {
            disconnect(_dataContext, nullptr, end, nullptr);
            disconnect(end, nullptr, _dataContext, nullptr);
        }
    }
    _dataContext = viewModel;
    // A null view model leaves the window unbound; the widgets keep whatever they last showed.
    if (!viewModel)
        return;

    for (const FieldRow& field : kFieldRows) {
        BindText(viewModel, QLatin1String(field.caption),
                 findChild<QLabel*>(QStringLiteral("%1Caption").arg(QLatin1String(field.caption))));
        BindText(viewModel, QLatin1String(field.value), findChild<QLabel*>(QLatin1String(field.value)));
    }
    for (const Band& band : kBands)
        for (const char* name : {band.leftUnit, band.bw, band.ret, band.unit})
            BindText(viewModel, QLatin1String(name), findChild<QLabel*>(QLatin1String(name)));

    for (const ParameterButton& spec : kParameterButtons) {
        auto* button = findChild<QPushButton*>(QLatin1String(spec.command));
        BindText(viewModel, QLatin1String(spec.caption), button);
        // The member pointer is copied into the lambda, and the view model is the context object,
        // so Qt drops the connection if the view model is destroyed.
        const CommandOf get = spec.get;
        connect(button, &QPushButton::clicked, viewModel, [viewModel, get] { (viewModel->*get)().Execute(); });
    }

    auto* connectButton = findChild<QPushButton*>(QStringLiteral("ClickBtnCommand"));
    BindText(viewModel, QStringLiteral("SpBtnText"), connectButton);
    connect(connectButton, &QPushButton::clicked, viewModel, [viewModel] { viewModel->ClickBtnCommand().Execute(); });

    auto* refreshButton = findChild<QPushButton*>(QStringLiteral("ReloadComListCommand"));
    BindText(viewModel, QStringLiteral("LangRefresh"), refreshButton);
    BindEnabled(viewModel, QStringLiteral("ReloadBtnEnable"), refreshButton);
    connect(refreshButton, &QPushButton::clicked, viewModel, [viewModel] {
        // The refresh command is the only one here given an argument: the view model itself, as a
        // QObject.
        viewModel->ReloadComListCommand().Execute(QVariant::fromValue(static_cast<QObject*>(viewModel)));
    });

    auto* exportButton = findChild<QPushButton*>(QStringLiteral("showDataWindowCommand"));
    connect(exportButton, &QPushButton::clicked, viewModel,
            [viewModel] { viewModel->showDataWindowCommand().Execute(); });

    // Items come from ComboxArr and the selection from SerialName. Each selection change also goes
    // through ComboBox1_OnSelectionChanged, which stores it in the configuration.
    BindComboBox(viewModel, QStringLiteral("ComboxArr"), QStringLiteral("SerialName"), ComboBox1,
                 MissingSelection::ShowAsItem, [this](const QString&) { ComboBox1_OnSelectionChanged(); });

    LogTextBox* box = LogBox;
    // LogHandle carries the whole log each time; ShowText appends only what is new.
    BindOneWay(viewModel, QStringLiteral("LogHandle"), box, [box](const QVariant& v) { box->ShowText(v.toString()); });

    // The view model asks for windows by signal, and these slots create them as children of this
    // window.
    connect(viewModel, &MainWindowViewModel::OpenStdRongXianWindowRequested, this, &MainWindow::OpenStdRongXianWindow);
    connect(viewModel, &MainWindowViewModel::OpenDataViewWindowRequested, this, &MainWindow::OpenDataViewWindow);
}

void MainWindow::ComboBox1_OnSelectionChanged()
{
    // With nothing selected, an empty string is stored under serial/name instead of a stale entry.
    const QString value = ComboBox1->currentIndex() < 0 ? QStringLiteral("") : ComboBox1->currentText();
    Models::Config::SetKey(QStringLiteral("serial"), QStringLiteral("name"), value);
}

void MainWindow::TextBox_TextChanged() { LogBox->ScrollToEnd(); }

void MainWindow::closeEvent(QCloseEvent* event) { Window_OnClosing(event); }

void MainWindow::Window_OnClosing(QCloseEvent* event)
{
    // Closing always clears Config::IsRunning and is always accepted; nothing here can veto it.
    Models::Config::IsRunning = false;
    event->accept();
}

void MainWindow::OpenStdRongXianWindow()
{
    // Parented to the main window, so it is destroyed with it at the latest.
    auto* dialog = new StdRongXianWindow(this);
    dialog->show();
}

void MainWindow::OpenDataViewWindow()
{
    // Each request builds a new window, and WA_DeleteOnClose frees it when it closes.
    auto* window = new DataViewWindow(this);
    window->setAttribute(Qt::WA_DeleteOnClose);  // released when the operator closes it
    window->show();
}

} // namespace Velmora::Views
