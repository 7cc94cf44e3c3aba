/*
 * Builds and runs the records query window. The filter band holds option lists, whose choices go
 * both to the database query, through change, and to the view model's matching names; it also
 * holds bound min/max boxes and date pickers. The command column runs the view model's query,
 * export and confirmed delete commands. The grid shows the rows the view model publishes and sorts
 * them on header clicks. A window is listed in a UI-thread list from its first show until it
 * closes or is destroyed, and its view model is dismissed along with it.
 */
#include "DataViewWindow.h"

#include "Binding.h"
#include "ExportWindow.h"
#include "LcrDataTableModel.h"
#include "Models/DataBase.h"
#include "Models/StructuredLog.h"
#include "OptionalDateTimeEdit.h"
#include "Platform/DialogOwner.h"
#include "PopConfirm.h"
#include "ViewModels/DataViewWindowViewModel.h"
#include "ViewModels/ExportWindowViewModel.h"
#include "WindowStyle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace Velmora::Views {

using ViewModels::DataViewWindowViewModel;
using VM = DataViewWindowViewModel;

namespace {

// A window joins on its first show and leaves on an accepted close or on destruction, whichever
// comes first; removeAll makes the second removal harmless.
QList<DataViewWindow*>& openWindows()
{
    static QList<DataViewWindow*> list;  // UI thread only
    return list;
}

// The window's style sheet. Its selectors match the dynamic properties filterCell and caption set
// below, and the style classes given by SetStyleClass, matched word by word with ~=.
const char* const kStyle = R"(
#DataViewWindow { background: #323232; }
QWidget[filterCell="true"] { background: #484848; }
QLabel[caption="true"] { color: #A0A0A0; font-size: 18px; }
QComboBox { color: #A0A0A0; background: #878787; }
QPushButton[class~="mainBtnStyVal"] { font-size: 18px; background: #747474; color: #A0A0A0; border: none; }
QPushButton[class~="keyQueryColVal"] { background: #D37107; color: #FFFFFF; }
QPushButton[class~="keyExportColVal"] { background: #008080; color: #FFFFFF; }
QPushButton[class~="keyEmptyColVal"] { background: #008000; color: #FFFFFF; }
QPushButton[class~="mainBtnStyVal"]:disabled { background: #FFE4C4; color: #8C8C8C; }
QPushButton[class~="mainBtnStyVal"]:hover { background: #878787; color: #A0A0A0; }
QLineEdit[class~="mainstyval"] { background: #A0A0A0; }
QLineEdit[class~="mainstyval"]:hover { background: #A0A0A0; }
Velmora--Views--OptionalDateTimeEdit { color: #484848; background: #A0A0A0; }
QDateTimeEdit { color: #000000; background: #A0A0A0; }
QDateTimeEdit:hover { background: #A0A0A0; }
QTableView#RecordGrid { background: #878787; gridline-color: #A0A0A0; border: 0px; }
QTableView#RecordGrid QHeaderView::section { color: #484848; background: #A0A0A0; border: 1px solid #323232; }
QTableView#RecordGrid QHeaderView::up-arrow, QTableView#RecordGrid QHeaderView::down-arrow { image: none; width: 0px; }
)";

// Height of each option cell; two rows of these cells fill the parameter lists.
constexpr int kCellHeight = 36;

QLabel* captionLabel(ViewModels::ViewModelBase* vm, const char* caption, int width, QWidget* parent)
{
    // The caption text comes from the view-model property named by caption and follows that
    // property's changes.
    auto* label = new QLabel(parent);
    label->setProperty("caption", true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A width of 0 leaves the label free to size itself.
    if (width > 0)
        label->setFixedWidth(width);
    BindText(vm, QString::fromLatin1(caption), label);
    return label;
}

QLabel* plainLabel(const QString& text, int width, QWidget* parent)
{
    // The text is fixed, but the label has the same caption look as captionLabel.
    auto* label = new QLabel(text, parent);
    label->setProperty("caption", true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (width > 0)
        label->setFixedWidth(width);
    return label;
}

// One filter cell: a #484848 row holding a caption, ":" and the value control.
QWidget* filterCell(int width, int height, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    cell->setProperty("filterCell", true);
    // A plain QWidget paints no style-sheet background without this attribute, and the cell's
    // colour comes from the sheet.
    cell->setAttribute(Qt::WA_StyledBackground);
    if (width > 0)
        cell->setFixedWidth(width);
    cell->setFixedHeight(height);
    // Callers fetch this layout with cell->layout() and cast it to QHBoxLayout, so it must stay a
    // horizontal box.
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return cell;
}

// Applies a view-model property to a control, skipping notifications that a later change has
// already overtaken (so a two-way control never steps back to an older value).
template <typename T, typename Apply>
void bindValue(VM* vm, const char* name, QObject* context, T (VM::*getter)() const, Apply apply)
{
    // Example: the operator types "1" and then "12". The queued "1" arrives while the getter
    // already holds "12" and is skipped; then "12" is applied.
    BindOneWay(vm, QString::fromLatin1(name), context, [vm, getter, apply](const QVariant& v) {
        const T value = v.value<T>();
        // Written with == alone, so T needs nothing but equality.
        if (!(value == (vm->*getter)()))
            return;
        apply(value);
    });
}

QLineEdit* boundTextBox(VM* vm, const char* name, QString (VM::*getter)() const,
                        void (VM::*setter)(const QString&), QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name) + QStringLiteral("Box"));
    WindowStyle::SetStyleClass(box, QStringLiteral("mainstyval"));
    box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Each box is 70 pixels wide; a min box, a dash and a max box share one cell.
    box->setFixedWidth(70);
    bindValue(vm, name, box, getter, [box](const QString& text) {
        if (box->text() != text)
            box->setText(text);
    });
    // textChanged also fires on setText, but then the setter receives the value the view model
    // already holds.
    QObject::connect(box, &QLineEdit::textChanged, box, [vm, setter](const QString& text) { (vm->*setter)(text); });
    return box;
}

OptionalDateTimeEdit* boundPicker(VM* vm, const char* name, VM::OptionalTime (VM::*getter)() const,
                                  void (VM::*setter)(const VM::OptionalTime&), QWidget* parent)
{
    auto* picker = new OptionalDateTimeEdit(parent);
    picker->setObjectName(QString::fromLatin1(name) + QStringLiteral("Picker"));
    // Needed so that the sheet's background for OptionalDateTimeEdit is painted.
    picker->setAttribute(Qt::WA_StyledBackground);
    picker->setFixedWidth(195);
    bindValue(vm, name, picker, getter, [picker](const VM::OptionalTime& value) {
        if (picker->value() != value)
            picker->setValue(value);
    });
    // Every change from the picker, whether made by the operator or by setValue, sets the
    // view-model value; an echo carries the value just applied.
    QObject::connect(picker, &OptionalDateTimeEdit::valueChanged, picker,
                     [vm, setter](const VM::OptionalTime& value) { (vm->*setter)(value); });
    return picker;
}

QLabel* dashLabel(QWidget* parent)
{
    auto* dash = plainLabel(QStringLiteral("-"), 0, parent);
    // Ten pixels on either side keep the dash clear of the two controls.
    dash->setContentsMargins(10, 0, 10, 0);
    return dash;
}

} // namespace

DataViewWindow::DataViewWindow(QWidget* owner)
    : QWidget(owner, Qt::Window), _viewModel(DataViewWindowViewModel::Create())
{
    // Closing deletes the window, which runs the destructor's Dismiss and Unregister.
    setAttribute(Qt::WA_DeleteOnClose);
    // Builds the whole widget tree now; each binding reads the view model's current value as it is
    // made.
    InitializeComponent(true);
}

DataViewWindow::~DataViewWindow()
{
    // Its running tasks keep the view model; a Query's rows would have nowhere to show.
    _viewModel->Dismiss();
    // Also needed without a close event: a window destroyed together with its owner gets no
    // closeEvent and would otherwise stay listed.
    Unregister();
}

// Returns a copy, so callers may close windows while walking it.
QList<DataViewWindow*> DataViewWindow::OpenWindows() { return openWindows(); }

void DataViewWindow::Unregister() { openWindows().removeAll(this); }

void DataViewWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A later show after a hide neither lists the window twice nor moves it back to the centre.
    if (_shownOnce)
        return;
    _shownOnce = true;
    openWindows().append(this);
    WindowStyle::CenterOnScreen(this);
}

void DataViewWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // If the close was ignored, the window stays open and stays listed.
    if (event->isAccepted())
        Unregister();
}

void DataViewWindow::InitializeComponent(bool build)
{
    // With false, nothing is built.
    if (!build)
        return;
    WindowStyle::SetWindowSheet(this, QStringLiteral("DataViewWindow"), QString::fromLatin1(kStyle));
    setWindowTitle(QStringLiteral("Data Query"));
    // A width of 1300 matches the 1170-pixel filters plus the 130-pixel command column.
    setFixedSize(1300, 768);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildFilterBand());
    // Stretch 1 gives the grid all the height below the fixed band.
    layout->addWidget(BuildGrid(), 1);
}

QWidget* DataViewWindow::BuildFilterBand()
{
    auto* band = new QWidget(this);
    // 124 pixels hold both grids: 5+36+36+5 = 82 for the lists and 1+39+1 = 41 for the bounds, 123
    // in all, with the stretch taking the last pixel.
    band->setFixedHeight(124);
    auto* columns = new QHBoxLayout(band);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* filters = new QWidget(band);
    // 1170 plus the command column's 130 makes 1300, the window's width.
    filters->setFixedWidth(1170);
    auto* rows = new QVBoxLayout(filters);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(BuildParameterLists());
    rows->addWidget(BuildBoundsRow());
    rows->addStretch(1);

    columns->addWidget(filters);
    columns->addWidget(BuildCommands());
    columns->addStretch(1);
    return band;
}

void DataViewWindow::AddList(QComboBox*& slot, const QString& key, const char* optionProperty,
                                   const char* nameProperty, void (DataViewWindow::*handler)())
{
    VM* vm = _viewModel.get();
    auto* list = new QComboBox(this);
    // The handler finds the list through its member, and the options may already be loaded (the
    // view model's load does not wait for a window that is slow to build): set it before binding.
    slot = list;
    list->setObjectName(key + QStringLiteral("ComboBox"));

    // Options arrive once, from the background load: filling selects the empty first entry,
    // which goes through the handler like any choice and so clears the key's condition.
    BindOneWay(vm, QString::fromLatin1(optionProperty), list, [this, list, handler](const QVariant& v) {
        // A null value has nothing to show and leaves the list as it is.
        const auto options = v.value<VM::Options>();
        if (!options)
            return;
        {
            // Blocked so that clearing and refilling raise no index changes; afterwards the
            // handler runs once, explicitly, for the final index.
            const QSignalBlocker block(list);
            list->clear();
            list->addItems(*options);
            // An empty option list selects nothing, and the handler then sees the empty text.
            list->setCurrentIndex(options->isEmpty() ? -1 : 0);
        }
        (this->*handler)();
    });
    // Fires for the operator's choices and for the unblocked setCurrentIndex below.
    connect(list, &QComboBox::currentIndexChanged, this, [this, handler] { (this->*handler)(); });

    const QString name = QString::fromLatin1(nameProperty);
    BindOneWay(vm, name, list, [vm, list, name](const QVariant& v) {
        const QString value = v.toString();
        if (value != vm->GetPropertyValue(name).toString())
            return;  // overtaken by a later change
        // An exact, case-sensitive match is required; a name not among the options leaves the
        // current choice.
        const int index = list->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Setting the index runs the handler, which writes the same name back.
        if (index >= 0 && index != list->currentIndex())
            list->setCurrentIndex(index);
    });
}

QWidget* DataViewWindow::BuildParameterLists()
{
    VM* vm = _viewModel.get();
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setSpacing(0);
    // The widths 240+240+170+190+140+170 make 1150, which with 10 pixels of margins fits in the
    // 1170-pixel filters.
    const int columnWidths[] = {240, 240, 170, 190, 140, 170};
    for (int c = 0; c < 6; ++c) {
        grid->setColumnMinimumWidth(c, columnWidths[c]);
        grid->setColumnStretch(c, 0);
    }

    // Each cell takes its column's width; a caption width of 0 lets the caption size itself.
    auto place = [&](int row, int column, const char* caption, int captionWidth, QWidget* control, int controlWidth) {
        QWidget* cell = filterCell(columnWidths[column], kCellHeight, panel);
        auto* line = static_cast<QHBoxLayout*>(cell->layout());
        line->addWidget(captionLabel(vm, caption, captionWidth, cell));
        line->addWidget(plainLabel(QStringLiteral(":"), 8, cell));
        // Moves the control, which was created elsewhere, into the cell.
        control->setParent(cell);
        control->setFixedWidth(controlWidth);
        line->addWidget(control, 0, Qt::AlignVCenter);
        line->addStretch(1);
        grid->addWidget(cell, row, column);
    };

    // The lists must exist before place puts them into cells, since place reads these members.
    AddList(ModuleComboBox, QStringLiteral("Module"), "ModuleOption", "ModuleName",
            &DataViewWindow::ModuleOnSelectionChanged);
    AddList(CycleComboBox, QStringLiteral("Cycle"), "CycleOption", "CycleName",
            &DataViewWindow::CycleOnSelectionChanged);
    AddList(ArgsComboBox, QStringLiteral("Args"), "ArgsOption", "ArgsName", &DataViewWindow::ArgsOnSelectionChanged);
    AddList(CompareComboBox, QStringLiteral("Compare"), "CompareOption", "CompareName",
            &DataViewWindow::CompareOnSelectionChanged);
    AddList(RangeComboBox, QStringLiteral("Range"), "RangeOption", "RangeName", &DataViewWindow::RangeOnSelectionChanged);
    AddList(SpeedComboBox, QStringLiteral("Speed"), "SpeedOption", "SpeedName", &DataViewWindow::SpeedOnSelectionChanged);
    AddList(StdComboBox, QStringLiteral("Std"), "StdOption", "StdName", &DataViewWindow::StdOnSelectionChanged);
    AddList(BiasComboBox, QStringLiteral("Bias"), "BiasOption", "BiasName", &DataViewWindow::BiasOnSelectionChanged);
    AddList(DianPingComboBox, QStringLiteral("DianPing"), "DianPingOption", "DianPingName",
            &DataViewWindow::DianPingOnSelectionChanged);
    AddList(ModelComboBox, QStringLiteral("Model"), "ModelOption", "ModelName", &DataViewWindow::ModelOnSelectionChanged);
    AddList(ResultComboBox, QStringLiteral("Result"), "ResultOption", "ResultName",
            &DataViewWindow::ResultOnSelectionChanged);

    // The tolerance box filters nothing: the record store has no tolerance condition.
    auto* tolerance = new QLineEdit(panel);
    tolerance->setObjectName(QStringLiteral("ToleranceBox"));
    WindowStyle::SetStyleClass(tolerance, QStringLiteral("mainstyval"));
    tolerance->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Two rows by six columns; Tolerance and Nominal share a column.
    place(0, 0, "LangFunctions", 95, ModuleComboBox, 130);
    place(1, 0, "LangFrequency", 95, CycleComboBox, 130);
    place(0, 1, "LangParameters", 105, ArgsComboBox, 120);
    place(1, 1, "LangComparison", 0, CompareComboBox, 120);
    place(0, 2, "LangRange", 60, RangeComboBox, 90);
    place(1, 2, "LangSpeed", 60, SpeedComboBox, 90);
    place(0, 3, "LangTolerance", 85, tolerance, 90);
    place(1, 3, "LangNominal", 85, StdComboBox, 90);
    place(0, 4, "LangBias", 45, BiasComboBox, 80);
    place(1, 4, "LangLevel", 45, DianPingComboBox, 80);
    place(0, 5, "LangModel", 65, ModelComboBox, 95);
    place(1, 5, "LangOutput", 65, ResultComboBox, 95);
    return panel;
}

QWidget* DataViewWindow::BuildBoundsRow()
{
    VM* vm = _viewModel.get();
    auto* panel = new QWidget(this);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(5, 1, 5, 1);
    grid->setSpacing(0);
    // With stretches of 1:1:2, the date-time cell gets half the row's width.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 2);

    auto row = [&](int column, const char* caption, QWidget* lower, QWidget* upper) {
        // Width 0 leaves the cell unfixed, so it takes its share of the stretch.
        QWidget* cell = filterCell(0, 39, panel);
        auto* line = static_cast<QHBoxLayout*>(cell->layout());
        QLabel* label = captionLabel(vm, caption, 0, cell);
        // Indents the caption 10 pixels from the cell's left edge.
        label->setContentsMargins(10, 0, 0, 0);
        line->addWidget(label);
        lower->setParent(cell);
        upper->setParent(cell);
        line->addWidget(lower, 0, Qt::AlignVCenter);
        line->addWidget(dashLabel(cell));
        line->addWidget(upper, 0, Qt::AlignVCenter);
        line->addStretch(1);
        grid->addWidget(cell, 0, column);
    };

    // The main-value bounds, the secondary-value bounds and the time span each fill one cell.
    row(0, "LangFunctions", boundTextBox(vm, "MinMainVal", &VM::MinMainVal, &VM::SetMinMainVal, panel),
        boundTextBox(vm, "MaxMainVal", &VM::MaxMainVal, &VM::SetMaxMainVal, panel));
    row(1, "LangParameters", boundTextBox(vm, "MinSecVal", &VM::MinSecVal, &VM::SetMinSecVal, panel),
        boundTextBox(vm, "MaxSecVal", &VM::MaxSecVal, &VM::SetMaxSecVal, panel));
    OptionalDateTimeEdit* start = boundPicker(vm, "StartTime", &VM::StartTime, &VM::SetStartTime, panel);
    // After setFixedWidth(195) only the minimum drops, so the layout may narrow a picker but never
    // widen it past 195.
    start->setMinimumWidth(80);
    OptionalDateTimeEdit* end = boundPicker(vm, "EndTime", &VM::EndTime, &VM::SetEndTime, panel);
    end->setMinimumWidth(90);
    row(2, "LangDateTime", start, end);
    return panel;
}

QWidget* DataViewWindow::BuildCommands()
{
    VM* vm = _viewModel.get();
    auto* column = new QWidget(this);
    // The filterCell property gives the column the same background as the cells.
    column->setProperty("filterCell", true);
    column->setAttribute(Qt::WA_StyledBackground);
    column->setFixedWidth(120);
    auto* outer = new QWidget(this);
    // 130 pixels wide, with 5-pixel margins around the 120-pixel column.
    outer->setFixedWidth(130);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(5, 5, 5, 5);
    outerLayout->addWidget(column);

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // A button's caption and enabled state follow the named view-model properties. Its class
    // string holds the shared look plus one colour class.
    auto button = [&](const char* name, const char* colourClass, const char* caption, const char* enabled) {
        auto* b = new QPushButton(column);
        b->setObjectName(QString::fromLatin1(name));
        WindowStyle::SetStyleClass(b, QStringLiteral("mainBtnStyVal ") + QString::fromLatin1(colourClass));
        b->setFixedWidth(115);
        b->setFixedHeight(31);
        b->setCursor(Qt::PointingHandCursor);
        BindText(vm, QString::fromLatin1(caption), b);
        BindEnabled(vm, QString::fromLatin1(enabled), b);
        // Puts 5 pixels above each button.
        stack->addSpacing(5);
        stack->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    _queryButton = button("QueryButton", "keyQueryColVal", "QueryBtnName", "QueryLoading");
    _exportButton = button("ExportButton", "keyExportColVal", "ExportBtnName", "ExportLoading");
    _deleteButton = button("DeleteButton", "keyEmptyColVal", "ClearBtnName", "ClearLoading");
    stack->addStretch(1);

    // Query and export run the view model's commands directly; export then asks for the dialog
    // through ExportWindowRequested.
    connect(_queryButton, &QPushButton::clicked, this, [vm] { vm->ClickBtnCommand().Execute(); });
    connect(_exportButton, &QPushButton::clicked, this, [vm] { vm->showDataWindowCommand().Execute(); });
    connect(vm, &VM::ExportWindowRequested, this, &DataViewWindow::OpenExportWindow);

    // Nothing is deleted without the confirmation; OK closes it once the delete has ended.
    _deleteConfirm = new PopConfirm(this);
    // The confirmation's header and body text follow the caption properties.
    BindOneWay(vm, QStringLiteral("LangConfirmDelete"), _deleteConfirm,
               [this](const QVariant& v) { _deleteConfirm->SetHeader(v.toString()); });
    BindOneWay(vm, QStringLiteral("LangTips"), _deleteConfirm,
               [this](const QVariant& v) { _deleteConfirm->SetContent(v.toString()); });
    // The delete button only opens the confirmation below itself.
    connect(_deleteButton, &QPushButton::clicked, this, [this] { _deleteConfirm->ShowUnder(_deleteButton); });
    ViewModels::AsyncCommand* confirm = &vm->DeleteConfirmCommand();
    // Both buttons follow whether the delete command can run, so neither a second delete nor a
    // cancel starts while it cannot.
    connect(confirm, &ViewModels::AsyncCommand::CanExecuteChanged, _deleteConfirm, [this](bool can) {
        _deleteConfirm->OkButton()->setEnabled(can);
        _deleteConfirm->CancelButton()->setEnabled(can);
    });
    connect(confirm, &ViewModels::AsyncCommand::Completed, _deleteConfirm, [this] { _deleteConfirm->hide(); });
    connect(_deleteConfirm, &PopConfirm::Confirmed, this, [confirm] {
        // Checked again here, since Confirmed may arrive while the command cannot run.
        if (confirm->CanExecute())
            confirm->ExecuteAsync();
    });
    connect(_deleteConfirm, &PopConfirm::Cancelled, this, [this, vm] {
        // Runs the view model's cancel, then hides the confirmation.
        vm->DeleteCancelCommand().Execute();
        _deleteConfirm->hide();
    });
    return outer;
}

QWidget* DataViewWindow::BuildGrid()
{
    VM* vm = _viewModel.get();
    auto* area = new QWidget(this);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(5, 5, 5, 5);

    // Owned by the window rather than by the view.
    _gridModel = new LcrDataTableModel(this);
    _grid = new QTableView(area);
    _grid->setObjectName(QStringLiteral("RecordGrid"));
    _grid->setModel(_gridModel);
    _grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    _grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _grid->setShowGrid(true);
    _grid->setGridStyle(Qt::SolidLine);
    _grid->setWordWrap(false);
    // View sorting is off, so header clicks reach only OnHeaderClicked, which sorts the model.
    _grid->setSortingEnabled(false);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights keep a million rows cheap: nothing is measured per row.
    QHeaderView* rowsHeader = _grid->verticalHeader();
    rowsHeader->hide();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setDefaultSectionSize(28);
    QHeaderView* header = _grid->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // One width per column, in the model's column order.
    const int widths[LcrDataTableModel::kColumnCount] = {40, 85, 95, 80, 65, 70, 90, 55, 55, 105, 90, 70, 100, 100, 180};
    for (int c = 0; c < LcrDataTableModel::kColumnCount; ++c)
        _grid->setColumnWidth(c, widths[c]);

    // Column 0 has no caption property; the loop below starts at 1 and leaves that header's text
    // to the model.
    const char* captions[LcrDataTableModel::kColumnCount] = {
        nullptr,        "LangFunctions", "LangParameters", "LangModel",   "LangSpeed",
        "LangRange",    "LangFrequency", "LangLevel",      "LangBias",    "LangComparison",
        "LangNominal",  "LangTolerance", "LangValue",      "LangPara",    "LangMeasureTime"};
    for (int c = 1; c < LcrDataTableModel::kColumnCount; ++c)
        BindOneWay(vm, QString::fromLatin1(captions[c]), _gridModel,
                   [this, c](const QVariant& v) { _gridModel->SetHeaderText(c, v.toString()); });

    // A new row set drops the remembered sort, so the next click on any column sorts ascending.
    bindValue(vm, "LcrDataSource", _gridModel, &VM::LcrDataSource, [this](const VM::Rows& rows) {
        _sortColumn = -1;
        _sortOrder = Qt::AscendingOrder;
        _gridModel->SetRows(rows);
    });
    connect(header, &QHeaderView::sectionClicked, this, &DataViewWindow::OnHeaderClicked);

    layout->addWidget(_grid);
    return area;
}

void DataViewWindow::OpenExportWindow()
{
    // Over this window, which alone takes no input while the dialog is open: the main window and
    // other records windows stay usable during a long export.
    auto* dialog = new ExportWindow(this);
    // The export acts on this window's conditions as they stand when the dialog's button is
    // pressed. The dialog's export may outlive this window; it keeps the conditions' holder.
    dialog->ViewModel()->SetFilterSource([records = _viewModel] { return records->WriteListChoices(); });
    Platform::DialogOwner::BlockOwnerInput(dialog, this);
    dialog->show();
}

void DataViewWindow::OnHeaderClicked(int column)
{
    // Clicking an unsortable column leaves the sort state as it was.
    if (!LcrDataTableModel::IsSortable(column))
        return;
    // Example: the first click on column 3 sorts ascending, the second descending, and the third
    // ascending again; a click on column 5 then starts at ascending.
    _sortOrder = (column == _sortColumn && _sortOrder == Qt::AscendingOrder) ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder;
    _sortColumn = column;
    _gridModel->sort(column, _sortOrder);
}

// --- list handlers ----------------------------------------------------------------------------

void DataViewWindow::OnSelectionChanged(QComboBox* list, const QString& key, const QString& logPrefix)
{
    // With nothing selected, the condition gets the empty text.
    const QString text = list->currentIndex() < 0 ? QStringLiteral("") : list->currentText();
    // Each choice is logged with its prefix, for example "ModuleONChange " followed by the text.
    Models::StructuredLog::Information(logPrefix + text);
    change(key, text);
    // The selected value is bound both ways to the view model's name of this key.
    _viewModel->SetPropertyValue(key + QStringLiteral("Name"), text);
}

void DataViewWindow::ModuleOnSelectionChanged()
{
    // Each handler passes its list, its log prefix and its key, which names both the <key>Option
    // and <key>Name properties.
    OnSelectionChanged(ModuleComboBox, QStringLiteral("Module"), QStringLiteral("ModuleONChange "));
}
void DataViewWindow::ArgsOnSelectionChanged()
{
    OnSelectionChanged(ArgsComboBox, QStringLiteral("Args"), QStringLiteral("ArgsONChange "));
}
void DataViewWindow::ModelOnSelectionChanged()
{
    OnSelectionChanged(ModelComboBox, QStringLiteral("Model"), QStringLiteral("ModelONChange "));
}
void DataViewWindow::CycleOnSelectionChanged()
{
    OnSelectionChanged(CycleComboBox, QStringLiteral("Cycle"), QStringLiteral("CycleONChange "));
}
void DataViewWindow::BiasOnSelectionChanged()
{
    OnSelectionChanged(BiasComboBox, QStringLiteral("Bias"), QStringLiteral("BiasONChange "));
}
void DataViewWindow::SpeedOnSelectionChanged()
{
    OnSelectionChanged(SpeedComboBox, QStringLiteral("Speed"), QStringLiteral("SpeedONChange "));
}
void DataViewWindow::RangeOnSelectionChanged()
{
    OnSelectionChanged(RangeComboBox, QStringLiteral("Range"), QStringLiteral("RangeONChange "));
}
void DataViewWindow::ResultOnSelectionChanged()
{
    OnSelectionChanged(ResultComboBox, QStringLiteral("Result"), QStringLiteral("Result ONChange "));
}
void DataViewWindow::CompareOnSelectionChanged()
{
    OnSelectionChanged(CompareComboBox, QStringLiteral("Compare"), QStringLiteral("Compare ONChange "));
}
void DataViewWindow::StdOnSelectionChanged()
{
    OnSelectionChanged(StdComboBox, QStringLiteral("Std"), QStringLiteral("Std ONChange "));
}
void DataViewWindow::DianPingOnSelectionChanged()
{
    OnSelectionChanged(DianPingComboBox, QStringLiteral("DianPing"), QStringLiteral("DianPingONChange "));
}

void DataViewWindow::change(const QString& name, const QString& val)
{
    // Only a choice that ListChoiceCode maps to a code changes the database query; otherwise the
    // key's condition stays as it was.
    if (const auto code = DataViewWindowViewModel::ListChoiceCode(name, val))
        Models::DataBase::SetQuery(name, *code);
}

} // namespace Velmora::Views
