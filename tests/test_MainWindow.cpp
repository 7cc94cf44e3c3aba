/*
 * Widget tests of MainWindow bound to a MainWindowViewModel. The fixture builds both, sets the
 * view model as the window's data context, and waits until the start-up port scan has logged
 * "LoadComList" once. Tests look widgets up by object name, then check grid cells, captions,
 * rendered colours taken from grabbed images, that reading labels draw whole inside their bands,
 * the port combo's writes to Config, and how the log box follows new text. View-model changes
 * reach the widgets through the event loop, possibly from other threads, so WaitWithEvents polls
 * while processing events.
 */
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/Logs.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/LogTextBox.h"
#include "Views/MainWindow.h"
#include "Views/ShrinkToFitLabel.h"
#include "Platform/SerialLink.h"
#include "LogRecorder.h"
#include "App.h"
#include "Views/StdRongXianWindow.h"
#include "QStringPrinter.h"
#include "WaitWithEvents.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <thread>

using Velmora::Models::Config;
using Velmora::Models::Logs;
using Velmora::Tests::WaitWithEvents;
using Velmora::ViewModels::MainWindowViewModel;
using Velmora::Views::LogTextBox;
using Velmora::Views::MainWindow;
using Velmora::Views::StdRongXianWindow;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // Runs once for the suite, before any window or view model is built.
    static void SetUpTestSuite() { Velmora::Models::Data::InitData(); }

    void SetUp() override
    {
        vm = std::make_unique<MainWindowViewModel>();
        window = std::make_unique<MainWindow>();
        window->SetDataContext(vm.get());
        // The start-up port scan has set its list, so a list a test sets stays.
        ASSERT_TRUE(WaitWithEvents([&] { return events.Count(Velmora::Models::LogLevel::Information, "LoadComList") == 1; }));
    }

    void TearDown() override
    {
        // The window was handed the view model as a raw pointer, so it is destroyed first and
        // never outlives that pointer.
        window.reset();
        vm.reset();
        // ClosingClearsIsRunningAndCloses sets this false; restoring it keeps the next test's
        // state as it was.
        Config::IsRunning = true;
    }

    template <typename T>
    T* child(const QString& name)
    {
        // Searches every descendant; a missing name records a failure but does not stop the test.
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // Declared before vm and window, so it is destroyed after them and still records events
    // emitted while they are torn down.
    Velmora::Tests::LogRecorder events;
    std::unique_ptr<MainWindowViewModel> vm;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, WindowSettings)
{
    EXPECT_EQ(window->windowTitle(), "Velmora");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->size(), QSize(900, 506));
    // Equal minimum and maximum sizes pin the window at 900 × 506.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
    window->show();
    const QPoint offset = window->frameGeometry().center() - window->screen()->availableGeometry().center();
    // The window's frame is centred on the screen's available area, within 4 pixels of Manhattan
    // distance.
    EXPECT_LE(offset.manhattanLength(), 4);
}

TEST_F(MainWindowTest, FieldRowsAndButtonsSitInTheirCells)
{
    struct Cell {
        const char* name;
        int row, column;
        const char* caption;
    };
    // Twelve cells form 4 rows × 3 columns; name is the value label's object name, and its
    // container is named name + "Field".
    const Cell fields[] = {
        {"ModuleName", 0, 0, "Functions"},   {"SpeedName", 0, 1, "Speed"},   {"ModelName", 0, 2, "Model"},
        {"CycleName", 1, 0, "Frequency"},    {"DianPingName", 1, 1, "Level"}, {"StdName", 1, 2, "Nominal"},
        {"ArgsName", 2, 0, "Parameters"},    {"RangeName", 2, 1, "Range"},   {"ResultName", 2, 2, "Output"},
        {"CompareName", 3, 0, "Comparison"}, {"BiasName", 3, 1, "Bias"},     {"RongXianName", 3, 2, "Tolerance"},
    };
    auto* parameterGrid = window->findChild<QGridLayout*>("ParameterGrid");
    ASSERT_NE(parameterGrid, nullptr);
    for (const Cell& f : fields) {
        SCOPED_TRACE(f.name);
        QWidget* cell = child<QWidget>(QStringLiteral("%1Field").arg(f.name));
        // Row and column start at -1 so they can never match an expected cell by accident.
        int row = -1, column = -1, rs = 0, cs = 0;
        parameterGrid->getItemPosition(parameterGrid->indexOf(cell), &row, &column, &rs, &cs);
        EXPECT_EQ(row, f.row);
        EXPECT_EQ(column, f.column);
        const auto labels = cell->findChildren<QLabel*>();
        // Each cell holds exactly three labels, expected in the order caption, ":", value.
        ASSERT_EQ(labels.size(), 3);
        EXPECT_EQ(labels[0]->text(), f.caption);
        EXPECT_EQ(labels[1]->text(), ":");
        EXPECT_EQ(labels[2]->objectName(), f.name);
        EXPECT_EQ(cell->height(), 28);
    }

    // The button grid follows its own order, not the field grid's: Parameters, for example, is
    // button (0, 1) but field (2, 0).
    const Cell buttons[] = {
        {"BtnModuleClickCommand", 0, 0, "Functions"},   {"BtnArgsClickCommand", 0, 1, "Parameters"},
        {"BtnModelClickCommand", 0, 2, "Model"},        {"BtnCycleClickCommand", 1, 0, "Frequency"},
        {"BtnDianPingClickCommand", 1, 1, "Level"},     {"BtnBiasClickCommand", 1, 2, "Bias"},
        {"BtnSpeedClickCommand", 2, 0, "Speed"},        {"BtnLiangChengClickCommand", 2, 1, "Range"},
        {"BtnResultClickCommand", 2, 2, "Output"},      {"BtnCompareClickCommand", 3, 0, "Comparison"},
        {"BtnStdClickCommand", 3, 1, "Nominal"},        {"BtnRongXianClickCommand", 3, 2, "Tolerance"},
    };
    auto* buttonGrid = window->findChild<QGridLayout*>("ButtonGrid");
    ASSERT_NE(buttonGrid, nullptr);
    for (const Cell& b : buttons) {
        SCOPED_TRACE(b.name);
        auto* button = child<QPushButton>(b.name);
        int row = -1, column = -1, rs = 0, cs = 0;
        buttonGrid->getItemPosition(buttonGrid->indexOf(button), &row, &column, &rs, &cs);
        EXPECT_EQ(row, b.row);
        EXPECT_EQ(column, b.column);
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_EQ(button->width(), 105);
        EXPECT_EQ(button->property("class").toString(), "mainWinBtnStyVal");
    }

    EXPECT_EQ(child<QPushButton>("ClickBtnCommand")->text(), "Open");
    EXPECT_EQ(child<QPushButton>("ReloadComListCommand")->text(), "Refresh");
    // Settings and Filter are shown but disabled; Export is enabled.
    for (auto [name, text, enabled] : {std::tuple{"SettingsButton", "Settings", false},
                                       std::tuple{"FilterButton", "Filter", false},
                                       std::tuple{"showDataWindowCommand", "Export", true}}) {
        auto* button = child<QPushButton>(name);
        EXPECT_EQ(button->text(), text);
        EXPECT_EQ(button->isEnabled(), enabled) << name;
    }
}

TEST_F(MainWindowTest, ChangesFromAWorkerThreadReachTheLabelsInOrder)
{
    auto* module = child<QLabel>("ModuleName");
    auto* mainValue = child<QLabel>("MainRetName");
    // Every change is made on a thread other than the GUI thread.
    std::thread worker([this] {
        for (int i = 0; i < 200; ++i)
            vm->SetMainRetName(QString::number(i));
        vm->SetModuleName(QStringLiteral("Cs-Rp"));
    });
    worker.join();
    // ModuleName changes last, so once it shows, every earlier change has been delivered.
    EXPECT_TRUE(WaitWithEvents([&] { return module->text() == "Cs-Rp"; }));
    // "199" shows the changes arrive in order: were any reordered, an older number could end up
    // showing.
    EXPECT_EQ(mainValue->text(), "199");  // the last change made is the one shown
}

// The pixels that a label draws in the window: those that change when it is hidden, its space kept.
QRect inkOf(QWidget* window, QLabel* label)
{
    // Keeping the label's space while it is hidden stops the layout from moving other widgets,
    // which would add unrelated pixels to the difference.
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    const QImage with = window->grab().toImage();
    label->hide();
    const QImage without = window->grab().toImage();
    label->show();
    // Each differing pixel is united in as a 1×1 rect, so the result is the bounding box of all
    // pixels the label changes.
    QRect ink;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// The width of the ink of `text` drawn alone, with room to spare, in `font`.
int wholeInkWidth(const QFont& font, const QString& text)
{
    // Drawing at (200, 200) on a 1200 × 300 image leaves room on every side for glyph parts that
    // reach left of the pen, above the line or below the baseline.
    QImage image(1200, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPoint(200, 200), text);
    }
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // The width of the span from the leftmost to the rightmost non-black column, both included.
    return right - left + 1;
}

// Every element of a reading band is drawn whole inside the band, also for the widest readings the
// meter sends: the number keeps its 250 panel and is drawn smaller when it does not fit.
TEST_F(MainWindowTest, ReadingBandsShowEveryElementWhole)
{
    // The application font is saved here and restored at the test's end, since SetUpFont changes
    // it for the whole application.
    const QFont before = QApplication::font();
    Velmora::App::SetUpFont();  // the program's own font
    window->show();
    struct Case {
        bool main;
        const char* symbol;
        const char* number;
        const char* unit;
    };
    // The numbers include the widest the meter sends, such as "-1234.56", with units of two
    // characters; each band gets a symbol, a "：" separator, a number and a unit.
    const Case cases[] = {
        {true, "Cs", "1.2345", "nF"},  {true, "Cs", "99.961", "nF"},   {true, "Cs", "-100.06", "nF"},
        {true, "Cs", "-1234.56", "nF"}, {true, "Rs", "-1234.56", "mΩ"}, {true, "Rp", "-1234.56", "kΩ"},
        {true, "Lp", "-1234.56", "uH"}, {true, "ECAP", "-1234.56", "uF"}, {false, "R", "-12.345", "kΩ"},
        {false, "θ", "-12.345", "°\u200C"}, {false, "X", "-12.345", "MΩ"},
    };
    for (const Case& c : cases) {
        const QString prefix = c.main ? QStringLiteral("Main") : QStringLiteral("Sec");
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4").arg(prefix, c.symbol, c.number, c.unit).toStdString());
        const QStringList names = {prefix + "LeftUnitName", prefix + "BwName", prefix + "RetName", prefix + "UnitName"};
        const QStringList texts = {c.symbol, "：", c.number, c.unit};
        for (int i = 0; i < 4; ++i)
            vm->SetPropertyValue(names[i], texts[i]);
        // Waiting on the number and the unit, the last two set, shows that all four changes have
        // reached the labels.
        ASSERT_TRUE(WaitWithEvents([&] { return child<QLabel>(names[2])->text() == texts[2] && child<QLabel>(names[3])->text() == texts[3]; }));
        // Lets the layouts react to the new texts before the window is grabbed.
        QApplication::processEvents();  // layouts settle

        QWidget* band = child<QWidget>(c.main ? "MainBand" : "SecBand");
        // The band's rect in window coordinates, the same frame inkOf returns its rect in.
        const QRect bandRect(band->mapTo(window.get(), QPoint(0, 0)), band->size());
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(names[i].toStdString());
            auto* label = child<Velmora::Views::ShrinkToFitLabel>(names[i]);
            ASSERT_EQ(label->text(), texts[i]);
            const QRect ink = inkOf(window.get(), label);
            ASSERT_FALSE(ink.isEmpty());
            // Not cut by the band: a column of the band's own colour remains at either side.
            EXPECT_TRUE(bandRect.adjusted(1, 0, -1, 0).contains(ink)) << ink.x() << ".." << ink.right();
            // Not cut by the label: all the ink of the text in the font it is drawn with.
            EXPECT_GE(ink.width(), wholeInkWidth(label->ShownFont(), texts[i]) - 1);
        }
        // The number's panel stays 250 wide whatever the text; the unit's container is 120 wide in
        // the main band and 115 in the secondary one.
        EXPECT_EQ(child<QWidget>(names[2] + "Panel")->width(), 250);
        EXPECT_EQ(child<QLabel>(names[3])->parentWidget()->width(), c.main ? 120 : 115);
    }

    // A reading that fits keeps the full size; a wide one is drawn smaller.
    auto* number = child<Velmora::Views::ShrinkToFitLabel>("MainRetName");
    vm->SetMainRetName(QStringLiteral("12.5"));
    ASSERT_TRUE(WaitWithEvents([&] { return number->text() == "12.5"; }));
    // "12.5" fits, so the font the label draws with is its full 80 pixels.
    EXPECT_EQ(number->ShownFont().pixelSize(), 80);
    vm->SetMainRetName(QStringLiteral("-1234.56"));
    ASSERT_TRUE(WaitWithEvents([&] { return number->text() == "-1234.56"; }));
    EXPECT_LT(number->ShownFont().pixelSize(), 80);
    // Only the drawn font shrinks; the label's own font stays at 80 pixels.
    EXPECT_EQ(number->font().pixelSize(), 80);
    QApplication::setFont(before);
}

TEST_F(MainWindowTest, RefreshDisabledWhileReloadBtnEnableIsFalse)
{
    auto* refresh = child<QPushButton>("ReloadComListCommand");
    vm->SetReloadBtnEnable(false);
    EXPECT_TRUE(WaitWithEvents([&] { return !refresh->isEnabled(); }));
    window->show();
    const QImage image = window->grab().toImage();
    // A disabled button is drawn #686868, the same as the disabled Settings button in
    // RenderedColours.
    EXPECT_EQ(image.pixelColor(refresh->mapTo(window.get(), QPoint(2, 2))).name().toStdString(), "#686868");
    vm->SetReloadBtnEnable(true);
    EXPECT_TRUE(WaitWithEvents([&] { return refresh->isEnabled(); }));
}

TEST_F(MainWindowTest, ChoosingAPortWritesSerialName)
{
    auto* combo = child<QComboBox>("ComboBox1");
    // Clearing the saved name first means setting the list picks no item, so the current index is
    // -1.
    vm->SetSerialName(QString());
    vm->SetComboxArr(std::make_shared<const QStringList>(QStringList{"ttyS0", "ttyS1"}));
    ASSERT_TRUE(WaitWithEvents([&] { return combo->count() == 2 && combo->currentIndex() == -1; }));

    // Changing the index here stands for the operator's choice, which is written both to Config
    // and to the view model.
    combo->setCurrentIndex(1);  // as the operator's choice
    EXPECT_EQ(Config::GetKey("serial", "name").value_or("<missing>"), "ttyS1");
    EXPECT_EQ(vm->SerialName(), "ttyS1");

    // A port that is not listed (a pseudo-terminal) is shown and chosen, SerialName untouched.
    vm->SetSerialName(QStringLiteral("/dev/pts/7"));
    ASSERT_TRUE(WaitWithEvents([&] { return combo->currentText() == "/dev/pts/7"; }));
    // The unlisted port is added to the combo as a third item.
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(Config::GetKey("serial", "name").value_or("<missing>"), "/dev/pts/7");
    vm->SetComboxArr(std::make_shared<const QStringList>(QStringList{"ttyS1"}));
    ASSERT_TRUE(WaitWithEvents([&] { return combo->count() == 2; }));
    // When a new list arrives, the chosen unlisted port is kept as an extra item: "ttyS1" plus
    // "/dev/pts/7" makes two.
    EXPECT_EQ(combo->currentText(), "/dev/pts/7");
    EXPECT_EQ(vm->SerialName(), "/dev/pts/7");

    // An empty name clears the selection and writes an empty value to Config.
    vm->SetSerialName(QStringLiteral(""));
    ASSERT_TRUE(WaitWithEvents([&] { return combo->currentIndex() == -1; }));
    EXPECT_EQ(Config::GetKey("serial", "name").value_or("<missing>"), "");
}

// The port scan ends after start-up: the saved port is chosen from the start and stays chosen when
// the platform's list arrives, whether or not that list holds it.
TEST(MainWindowPortList, SavedPortStaysChosenWhenTheListArrives)
{
    // A plain test rather than the fixture, because the saved port must be in Config before the
    // view model is built.
    Velmora::Models::Data::InitData();
    // The platform's list without duplicates is what the combo is expected to show.
    QStringList ports;
    for (const QString& port : Velmora::Platform::SerialLink::AvailablePorts())
        if (!ports.contains(port))
            ports.append(port);
    // One saved port never appears in the list; the other, if there is any port at all, is the
    // list's last entry.
    QStringList saved = {QStringLiteral("/dev/pts/77")};
    if (!ports.isEmpty())
        saved.append(ports.last());
    for (const QString& port : saved) {
        SCOPED_TRACE(port.toStdString());
        Config::SetKey("serial", "name", port);
        Velmora::Tests::LogRecorder events;
        MainWindowViewModel model;
        MainWindow window;
        window.SetDataContext(&model);
        auto* combo = window.findChild<QComboBox*>("ComboBox1");
        // The saved port is shown at once, before the scan has finished.
        EXPECT_EQ(combo->currentText(), port);

        ASSERT_TRUE(WaitWithEvents([&] { return events.Count(Velmora::Models::LogLevel::Information, "LoadComList") == 1; }));
        // The combo shows the scanned ports, with the saved port added at the end only when the
        // scan did not find it.
        QStringList expected = ports;
        if (!expected.contains(port))
            expected.append(port);
        auto items = [&] {
            QStringList shown;
            for (int i = 0; i < combo->count(); ++i)
                shown.append(combo->itemText(i));
            return shown;
        };
        ASSERT_TRUE(WaitWithEvents([&] { return items() == expected; })) << items().join(' ').toStdString();
        EXPECT_EQ(combo->currentText(), port);
        EXPECT_EQ(model.SerialName(), port);
        EXPECT_EQ(Config::GetKey("serial", "name").value_or("<missing>"), port);
        // ComboxArr holds only the scanned ports, never the added saved one.
        EXPECT_EQ(*model.ComboxArr(), ports);
    }
}

TEST_F(MainWindowTest, ClosingClearsIsRunningAndCloses)
{
    window->show();
    // Set true first, so the check below shows that closing the window cleared it.
    Config::IsRunning = true;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(Config::IsRunning);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, LogBoxAppendsPiecesAndFollowsTheEnd)
{
    auto* box = child<LogTextBox>("LogBox");
    EXPECT_TRUE(box->isReadOnly());
    window->show();
    // Waits for the start-up "Version" entry so that the lines added next follow it.
    ASSERT_TRUE(WaitWithEvents([&] { return box->toPlainText().contains("Version"); }));

    for (int i = 0; i < 100; ++i)
        Logs::AddInfo(QStringLiteral("line %1\n").arg(i));
    Logs::Adding(QStringLiteral("connecting to ：x "));
    Logs::AddResult(QStringLiteral("success"));
    ASSERT_TRUE(WaitWithEvents([&] { return box->toPlainText().endsWith("connecting to ：x success\n"); }));
    // The box holds exactly the view model's log text.
    EXPECT_EQ(box->toPlainText(), vm->LogHandle());
    QScrollBar* bar = box->verticalScrollBar();
    // A maximum above zero shows the 100 lines overflow the view, so following the end is really
    // tested.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolling to the top stands for the operator reading older lines; a new piece must still
    // bring the end back into view.
    bar->setValue(0);  // the operator scrolls up; the next line brings the end back
    Logs::Adding(QStringLiteral("tail"));
    ASSERT_TRUE(WaitWithEvents([&] { return box->toPlainText().endsWith("success\ntail"); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindowTest, OpensDialogsOwnedByTheWindow)
{
    QTest::mouseClick(child<QPushButton>("BtnStdClickCommand"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>("BtnRongXianClickCommand"), Qt::LeftButton);
    const auto dialogs = window->findChildren<StdRongXianWindow*>();
    // Each click opens its own dialog, and both are children of the window.
    ASSERT_EQ(dialogs.size(), 2);
    for (auto* dialog : dialogs) {
        EXPECT_TRUE(dialog->isVisible());
        // Not modal, so both can be open together; each is its own top-level window.
        EXPECT_FALSE(dialog->isModal());
        EXPECT_TRUE(dialog->isWindow());
    }
}

TEST_F(MainWindowTest, RenderedColours)
{
    window->show();
    const QImage image = window->grab().toImage();
    // The grab matches the fixed window size, so the fixed coordinates below are stable.
    ASSERT_EQ(image.size(), QSize(900, 506));
    auto at = [&](int x, int y) { return image.pixelColor(x, y).name().toStdString(); };
    EXPECT_EQ(at(8, 130), "#d37107");   // main reading band
    EXPECT_EQ(at(540, 240), "#d37107");
    EXPECT_EQ(at(8, 252), "#008080");   // secondary reading band
    EXPECT_EQ(at(547, 200), "#323232"); // window
    EXPECT_EQ(at(700, 450), "#323232");
    EXPECT_EQ(at(190, 9), "#484848");   // parameter cell
    EXPECT_EQ(at(8, 373), "#484848");   // log box
    auto* exportButton = child<QPushButton>("showDataWindowCommand");
    auto* settings = child<QPushButton>("SettingsButton");
    // A point 2 pixels inside the button, in window coordinates: an enabled button is #484848 and
    // a disabled one #686868.
    EXPECT_EQ(at(exportButton->mapTo(window.get(), QPoint(2, 2)).x(), exportButton->mapTo(window.get(), QPoint(2, 2)).y()), "#484848");
    EXPECT_EQ(at(settings->mapTo(window.get(), QPoint(2, 2)).x(), settings->mapTo(window.get(), QPoint(2, 2)).y()), "#686868");

    // Under the pointer an enabled button turns #878787; the log box stays #484848.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Moving the pointer over the button triggers its hover look; the hover state follows that
    // event, so it is awaited before grabbing.
    QTest::mouseMove(exportButton, QPoint(20, 10));
    ASSERT_TRUE(WaitWithEvents([&] { return exportButton->underMouse(); }));
    // Grabbing the button alone shows its colour under the pointer.
    EXPECT_EQ(exportButton->grab().toImage().pixelColor(2, 2).name().toStdString(), "#878787");
    auto* box = child<LogTextBox>("LogBox");
    QTest::mouseMove(box->viewport(), QPoint(50, 50));
    ASSERT_TRUE(WaitWithEvents([&] { return box->underMouse(); }));
    // The log box keeps its colour under the pointer.
    EXPECT_EQ(box->grab().toImage().pixelColor(3, 3).name().toStdString(), "#484848");
}

} // namespace
