/*
 * Exercises the nominal-value dialog and its view model against the shared Data fields, the
 * SerialTask request queue, the MessageBox handler and the Messenger close channel. Each test
 * seeds Data, builds a view model or a window, drives it through commands, widgets or mouse
 * clicks, and then drains the queue to see what OK sent. The fixture routes message boxes into a
 * list and records the sender of every CloseWindowMessage, so tests can check which object asked
 * to close. The table test fixes the order of OK's steps. With no symbol it closes at once, and
 * without a unit it asks for one. With both texts empty it closes, and otherwise it checks the
 * nominal, then the tolerance. Only then does it store Data, queue one set request and close.
 */
#include "Models/CloseWindowMessage.h"
#include "Models/Data.h"
#include "Models/SerialTask.h"
#include "Platform/MessageBox.h"
#include "Platform/Messenger.h"
#include "ViewModels/StdRongXianWindowViewModel.h"
#include "Views/StdRongXianWindow.h"
#include "QStringPrinter.h"
#include "WaitWithEvents.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>

using Velmora::Models::CloseWindowMessage;
using Velmora::Models::Data;
using Velmora::Models::SerialDataVo;
using Velmora::Models::SerialTask;
using Velmora::Platform::MessageBox;
using Velmora::Platform::Messenger;
using Velmora::Tests::WaitWithEvents;
using Velmora::ViewModels::StdRongXianWindowViewModel;
using Velmora::Views::StdRongXianWindow;

namespace {

// The ohm sign, used to build the resistor unit names the view model lists for the R selector.
const QString kOhm = QString(QChar(0x03A9));

// Empties the process-wide SerialTask queue and returns its contents in dequeue order. SetUp calls
// it so that requests left by an earlier test never reach the next test's checks.
std::vector<SerialDataVo> drainRequests()
{
    std::vector<SerialDataVo> out;
    SerialDataVo request;
    while (SerialTask::getQueue().TryDequeue(request))
        out.push_back(request);
    return out;
}

// Records message boxes and close messages; starts every test from the same Data and queue.
class NominalDialog : public ::testing::Test {
protected:
    // Data is initialised once per suite, and SetUp then overwrites only the four fields these
    // tests read.
    static void SetUpTestSuite() { Data::InitData(); }

    void SetUp() override
    {
        // Replaces the real message box so that OK's validation texts land in messages instead of
        // opening a dialog. TearDown resets it to an empty handler.
        MessageBox::SetHandler([this](const QString& text) { messages.append(text); });
        // closeListener is the registration key. Each message's Sender is recorded as a raw
        // pointer so tests can compare it with &vm.
        Messenger::Default().Register<CloseWindowMessage>(
            &closeListener, [this](QObject*, const CloseWindowMessage& m) { closeSenders.push_back(m.Sender.data()); });
        drainRequests();
        // Baseline of a capacitor with nominal 100, unit nF and tolerance 10. The cancel test and
        // the binding test rely on these values: text 100, unit nF and a five-entry unit list.
        setData(QStringLiteral("C"), QStringLiteral("100"), QStringLiteral("nF"), QStringLiteral("10"));
    }
    void TearDown() override { MessageBox::SetHandler({}); }

    // The view model reads these fields when it is constructed, so call this before building one.
    static void setData(const QString& selector, const QString& std, const QString& unit, const QString& tolerance)
    {
        Data::Selector = selector;
        Data::StdName = std;
        Data::StdUnitName = unit;
        Data::RongXianName = tolerance;
    }

    QObject closeListener;
    QStringList messages;
    std::vector<QObject*> closeSenders;  // (a QList of pointers compares with memcmp, UB when empty)
};

TEST_F(NominalDialog, ConstructorTakesDataTextsAndUnitList)
{
    // For the R selector with a kilo-ohm unit, the constructor copies the three texts unchanged
    // and lists the four resistor units from milli to mega.
    setData(QStringLiteral("R"), QStringLiteral("4.7"), QStringLiteral("k") + kOhm, QStringLiteral("-10"));
    StdRongXianWindowViewModel vm;
    EXPECT_EQ(vm.StdName(), "4.7");
    EXPECT_EQ(vm.RongXianName(), "-10");
    EXPECT_EQ(vm.StdUnitName(), QStringLiteral("k") + kOhm);
    EXPECT_EQ(*vm.UnitNameArr(), (QStringList{QStringLiteral("m") + kOhm, kOhm, QStringLiteral("k") + kOhm,
                                             QStringLiteral("M") + kOhm}));

    // With an empty selector, a view model built afterwards gets an empty unit list.
    Data::Selector = QStringLiteral("");
    StdRongXianWindowViewModel before;  // no accepted reply yet
    EXPECT_TRUE(before.UnitNameArr()->isEmpty());
}

TEST_F(NominalDialog, SelectUnixListsPerSymbol)
{
    // Capacitor units run from pF to F and inductor units from nH to H, smallest first. These
    // lists fill the dialog's combo box.
    EXPECT_EQ(*StdRongXianWindowViewModel::selectUnix("C"), (QStringList{"pF", "nF", "uF", "mF", "F"}));
    EXPECT_EQ(*StdRongXianWindowViewModel::selectUnix("L"), (QStringList{"nH", "uH", "mH", "H"}));
    // A new list on every call, the one shared empty list for any other symbol.
    EXPECT_NE(StdRongXianWindowViewModel::selectUnix("C"), StdRongXianWindowViewModel::selectUnix("C"));
    // Matching is exact, so lowercase c, longer names and the empty string all fall through to the
    // one shared empty list. Pointer equality with the result for Z proves that it is shared.
    for (const char* other : {"Z", "V", "", "c", "ECAP"}) {
        EXPECT_TRUE(StdRongXianWindowViewModel::selectUnix(other)->isEmpty()) << other;
        EXPECT_EQ(StdRongXianWindowViewModel::selectUnix(other), StdRongXianWindowViewModel::selectUnix("Z"));
    }
}

// One row of the OK table: the trace label, the Data selector, the three texts typed into the view
// model, the expected message, the expected queued command and whether a close is sent.
struct OkCase {
    const char* name;
    QString selector, std, unit, tolerance;
    QString message;  // shown, or empty
    QString command;  // queued, or empty for nothing queued
    bool closes;
};

TEST_F(NominalDialog, OkChecksInOrderAndQueuesOneSetRequest)
{
    const QString nominalOnly = QStringLiteral("标称 只能填写数值");
    const QString toleranceOnly = QStringLiteral("容限 只能填写数值");
    const QString chooseUnit = QStringLiteral("请选择 标称 单位");
    // The command adds an exponent to the raw nominal text according to the unit, relative to nF,
    // uH or ohm. So 100 uF becomes 100e3, 1 pF becomes 1e-3 and 8 milliohm becomes 8e-3. The base
    // units, V, and an unknown spelling such as UF add nothing. Because the suffix is appended to
    // the raw text, an empty nominal gives e3.
    const OkCase cases[] = {
        // Suffixes of every unit.
        {"uF", "C", "100", "uF", "10", "", "COMParator:NOMinal 100e3;ERRor 10", true},
        {"pF", "C", "1", "pF", "10", "", "COMParator:NOMinal 1e-3;ERRor 10", true},
        {"nF", "C", "100.00", "nF", "10", "", "COMParator:NOMinal 100.00;ERRor 10", true},
        {"mF", "C", "2", "mF", "1", "", "COMParator:NOMinal 2e6;ERRor 1", true},
        {"F", "C", "3", "F", "1", "", "COMParator:NOMinal 3e9;ERRor 1", true},
        {"nH", "L", "5", "nH", "2", "", "COMParator:NOMinal 5e-3;ERRor 2", true},
        {"uH", "L", "100.00", "uH", "10", "", "COMParator:NOMinal 100.00;ERRor 10", true},
        {"mH", "L", "6", "mH", "2", "", "COMParator:NOMinal 6e3;ERRor 2", true},
        {"H", "L", "7", "H", "2", "", "COMParator:NOMinal 7e6;ERRor 2", true},
        {"mOhm", "R", "8", "m" + kOhm, "2", "", "COMParator:NOMinal 8e-3;ERRor 2", true},
        {"Ohm", "R", "100.00", kOhm, "10", "", "COMParator:NOMinal 100.00;ERRor 10", true},
        {"kOhm", "R", "4.7", "k" + kOhm, "5", "", "COMParator:NOMinal 4.7e3;ERRor 5", true},
        {"MOhm", "R", "9", "M" + kOhm, "2", "", "COMParator:NOMinal 9e6;ERRor 2", true},
        {"voltage has no suffix", "V", "5", "V", "10", "", "COMParator:NOMinal 5;ERRor 10", true},
        {"units compare case-sensitively", "C", "5", "UF", "10", "", "COMParator:NOMinal 5;ERRor 10", true},
        // Texts checked only as far as stated.
        {"1.2.3 passes unchanged", "C", "1.2.3", "uF", "10", "", "COMParator:NOMinal 1.2.3e3;ERRor 10", true},
        {"empty nominal with a tolerance", "C", "", "uF", "10", "", "COMParator:NOMinal e3;ERRor 10", true},
        {"empty tolerance with a nominal", "C", "100", "nF", "", "", "COMParator:NOMinal 100;ERRor ", true},
        {"negative tolerance", "C", "100", "nF", "-10", toleranceOnly, "", false},
        {"exponent in nominal", "C", "1e3", "nF", "10", nominalOnly, "", false},
        {"blank in nominal", "C", " 100", "nF", "10", nominalOnly, "", false},
        {"decimal comma in tolerance", "C", "100", "nF", "1,5", toleranceOnly, "", false},
        {"full-width digit", "C", QString::fromUtf8("１00"), "nF", "10", nominalOnly, "", false},
        {"nominal checked before tolerance", "C", "+1", "nF", "-10", nominalOnly, "", false},
        // The order of the checks.
        {"unit before empty texts", "C", "", "", "", chooseUnit, "", false},
        {"unit before number checks", "C", "abc", "", "-1", chooseUnit, "", false},
        {"both empty with a unit closes", "C", "", "nF", "", "", "", true},
        {"no symbol closes before anything", "", "abc", "", "-10", "", "", true},
    };
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Data holds placeholder texts so that a stored value can be told apart from an untouched
        // one. Only the selector comes from the row.
        setData(c.selector, QStringLiteral("old"), QStringLiteral("oldUnit"), QStringLiteral("oldTol"));
        StdRongXianWindowViewModel vm;
        vm.SetStdName(c.std);
        vm.SetStdUnitName(c.unit);
        vm.SetRongXianName(c.tolerance);
        // Cleared after construction so that only what Execute produces is compared.
        messages.clear();
        closeSenders.clear();

        vm.ButtonOnClickCommand().Execute();

        EXPECT_EQ(messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        // A close, when expected, must be sent once and by this view model itself.
        EXPECT_EQ(closeSenders, c.closes ? std::vector<QObject*>{&vm} : std::vector<QObject*>{});
        const auto requests = drainRequests();
        // Rejected rows and rows that close early with no command queue nothing and leave StdName
        // at its placeholder.
        if (c.command.isEmpty()) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(Data::StdName.get(), "old");  // nothing stored either
        } else {
            // Accepted rows queue exactly one set request whose FuncName is empty but not null.
            // They also write the typed texts and the row's selector back into Data.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].ScpiCmd, c.command);
            EXPECT_EQ(requests[0].FuncName, "");
            EXPECT_FALSE(requests[0].FuncName.isNull());
            EXPECT_EQ(requests[0].Operation, "set");
            EXPECT_EQ(Data::StdName.get(), c.std);
            EXPECT_EQ(Data::StdUnitName.get(), c.unit);
            EXPECT_EQ(Data::RongXianName.get(), c.tolerance);
            EXPECT_EQ(Data::Selector.get(), c.selector);
        }
    }
}

TEST_F(NominalDialog, CancelSendsCloseAndChangesNothing)
{
    StdRongXianWindowViewModel vm;
    vm.SetStdName(QStringLiteral("5"));
    vm.CloseExportCommand().Execute();
    EXPECT_EQ(closeSenders, std::vector<QObject*>{&vm});
    EXPECT_TRUE(drainRequests().empty());
    // Data still holds the SetUp value 100, so the typed 5 was never stored.
    EXPECT_EQ(Data::StdName.get(), "100");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(NominalDialog, WindowBindsBothWays)
{
    QWidget owner;
    // The owner's geometry gives the dialog a frame to centre on.
    owner.setGeometry(100, 100, 900, 506);
    auto* dialog = new StdRongXianWindow(&owner);
    dialog->show();
    // The dialog is a frameless top-level window of fixed 320 by 240 size, centred over its
    // owner's frame.
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->size(), QSize(320, 240));
    EXPECT_EQ(dialog->windowTitle(), "StdRongXianWindow");
    EXPECT_EQ(dialog->frameGeometry().center(), owner.frameGeometry().center());

    // Widgets are looked up by object name, so renaming them in the view breaks these lookups.
    auto* nominal = dialog->findChild<QLineEdit*>("StdName");
    auto* tolerance = dialog->findChild<QLineEdit*>("RongXianName");
    auto* unit = dialog->findChild<QComboBox*>("StdCombo");
    ASSERT_TRUE(nominal && tolerance && unit);
    // The initial texts come from the SetUp Data values. The combo lists the five capacitor units
    // with nF selected.
    EXPECT_EQ(nominal->text(), "100");
    EXPECT_EQ(tolerance->text(), "10");
    EXPECT_EQ(unit->count(), 5);
    EXPECT_EQ(unit->currentText(), "nF");

    // Typing and a combo change flow from view to model at once. A model change to the tolerance
    // reaches the line edit only after events run, hence the wait.
    StdRongXianWindowViewModel* vm = dialog->DataContext();
    nominal->selectAll();
    QTest::keyClicks(nominal, "47");
    EXPECT_EQ(vm->StdName(), "47");
    unit->setCurrentIndex(unit->findText("uF"));  // as the operator's choice
    EXPECT_EQ(vm->StdUnitName(), "uF");
    vm->SetRongXianName(QStringLiteral("5"));
    EXPECT_TRUE(WaitWithEvents([&] { return tolerance->text() == "5"; }));

    // OK with 47 uF and tolerance 5 queues 47e3. The dialog then deletes itself, which the
    // QPointer sees as null.
    QTest::mouseClick(dialog->findChild<QPushButton*>("ButtonOnClickCommand"), Qt::LeftButton);
    const auto requests = drainRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ScpiCmd, "COMParator:NOMinal 47e3;ERRor 5");
    QPointer<StdRongXianWindow> watch(dialog);
    EXPECT_TRUE(WaitWithEvents([&] { return watch.isNull(); }));
}

TEST_F(NominalDialog, UnitNotInListSelectsNothingAndStays)
{
    // The Z selector has no unit list, so the combo stays empty with no current index, yet the
    // view model keeps the ohm unit from Data.
    setData(QStringLiteral("Z"), QStringLiteral("100"), kOhm, QStringLiteral("10"));
    QWidget owner;
    auto* dialog = new StdRongXianWindow(&owner);
    auto* unit = dialog->findChild<QComboBox*>("StdCombo");
    EXPECT_EQ(unit->count(), 0);
    EXPECT_EQ(unit->currentIndex(), -1);
    EXPECT_EQ(dialog->DataContext()->StdUnitName(), kOhm);
    delete dialog;
}

TEST_F(NominalDialog, TwoDialogsCloseOnlyThemselves)
{
    QWidget owner;
    // QPointer clears itself when a dialog deletes itself, so each close can be observed without a
    // dangling pointer.
    QPointer<StdRongXianWindow> first = new StdRongXianWindow(&owner);
    QPointer<StdRongXianWindow> second = new StdRongXianWindow(&owner);
    QPointer<StdRongXianWindow> third = new StdRongXianWindow(&owner);
    for (auto* d : {first.data(), second.data(), third.data()})
        d->show();

    // Cancel on the first dialog closes only that one. Each dialog reacts only to close messages
    // whose sender is its own view model.
    QTest::mouseClick(first->findChild<QPushButton*>("CloseExportCommand"), Qt::LeftButton);
    EXPECT_TRUE(WaitWithEvents([&] { return first.isNull(); }));
    EXPECT_TRUE(second && second->isVisible());
    EXPECT_TRUE(third && third->isVisible());

    Data::Selector = QStringLiteral("");  // OK then closes at once
    QTest::mouseClick(second->findChild<QPushButton*>("ButtonOnClickCommand"), Qt::LeftButton);
    EXPECT_TRUE(WaitWithEvents([&] { return second.isNull(); }));
    EXPECT_TRUE(third && third->isVisible());

    // A message from a view model that is no dialog's own closes nothing.
    StdRongXianWindowViewModel stranger;
    // A close from a view model that belongs to no dialog. The short wait lets any queued close
    // run before the check.
    stranger.CloseExport(QVariant());
    QTest::qWait(20);
    EXPECT_TRUE(third && third->isVisible());
    // The last dialog is deleted by hand. None of the clicks in this test queued a request.
    delete third.data();
    EXPECT_TRUE(drainRequests().empty());
}

TEST_F(NominalDialog, OkFaceIsGreenCancelFromStyle)
{
    QWidget owner;
    auto* dialog = new StdRongXianWindow(&owner);
    dialog->show();
    // Colours are read from a grab of the rendered dialog, 2 px inside each button: OK is green,
    // Cancel matches the #484848 body, there is a darker #323232 edge near the corner, and the
    // line edit is #a0a0a0.
    const QImage image = dialog->grab().toImage();
    auto faceAt = [&](const char* name) {
        auto* button = dialog->findChild<QPushButton*>(name);
        return image.pixelColor(button->mapTo(dialog, QPoint(2, 2))).name();
    };
    EXPECT_EQ(faceAt("ButtonOnClickCommand"), "#008000");
    EXPECT_EQ(faceAt("CloseExportCommand"), "#484848");
    EXPECT_EQ(image.pixelColor(3, 3).name(), "#323232");
    EXPECT_EQ(image.pixelColor(12, 12).name(), "#484848");
    auto* box = dialog->findChild<QLineEdit*>("StdName");
    EXPECT_EQ(image.pixelColor(box->mapTo(dialog, QPoint(6, box->height() / 2))).name(), "#a0a0a0");
    delete dialog;
}

} // namespace
