// The nominal and tolerance dialog's request reaching a scripted meter on a pseudo-terminal.

#include "FakeInstrument.h"
#include "MainWindowViewModelTestSupport.h"

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "ViewModels/MainWindowViewModel.h"
#include "ViewModels/StdRongXianWindowViewModel.h"

#include <gtest/gtest.h>

using namespace Velmora;
using Models::Config;
using Models::Data;
using Models::DataBase;
using Models::ForegroundThreads;
using Tests::FakeInstrument;
using Tests::WaitUntil;
using ViewModels::MainWindowViewModel;
using ViewModels::StdRongXianWindowViewModel;

namespace {

// Registered during static initialization so the work directory exists before any test runs;
// Google Test takes ownership of the environment, and the pointer is kept only so that the call is
// made.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Tests::WorkDirEnvironment);

const QByteArray kReply = "1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100";
const QByteArray kCommand = "COMParator:NOMinal 100e3;ERRor 10";

class NominalOverSerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        Config::IsRunning = true;
        Config::SetKey("test", "send_cycle", "200");
        Config::SetKey("serial", "name", meter.PortPath());
        DataBase::Instance(Tests::WorkDirEnvironment::Dir()->path())._init();
        // The reply is scripted before the view model is made, so whatever the view model asks
        // first already has an answer.
        meter.ScriptFetch({kReply}, true);
        vm = std::make_unique<MainWindowViewModel>();
    }

    void TearDown() override
    {
        vm.reset();
        EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
        // Set back to true, as SetUp does, whatever shutting the view model down left in it.
        Config::IsRunning = true;
    }

    // Connect and Disconnect send the same click, so they must alternate; Disconnect also waits
    // for every foreground thread to stop, so everything written has reached the meter before its
    // lines are counted.
    void Connect() { vm->ClickBtn({}); }
    void Disconnect()
    {
        vm->ClickBtn({});
        ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
    }

    // The operator's entry in a new dialog: 100 uF, 10 %, then OK.
    static void ConfirmHundredMicrofarads()
    {
        StdRongXianWindowViewModel dialog;
        dialog.SetStdName(QStringLiteral("100"));
        dialog.SetStdUnitName(QStringLiteral("uF"));
        dialog.SetRongXianName(QStringLiteral("10"));
        dialog.ButtonOnClickCommand().Execute();
    }

    FakeInstrument meter;
    std::unique_ptr<MainWindowViewModel> vm;
};

TEST_F(NominalOverSerial, OkWhileConnectedWritesTheCommandLine)
{
    Connect();
    // Waiting for the selector parsed from the scripted reply makes sure the dialog is confirmed
    // on a live connection, not while it is still opening.
    ASSERT_TRUE(WaitUntil([] { return Data::Selector.get() == QStringLiteral("C"); }));
    ConfirmHundredMicrofarads();
    ASSERT_TRUE(meter.WaitForLine(kCommand, 30000));
    Disconnect();
    // Written as the line itself followed by a single line feed: no other line carries it.
    EXPECT_EQ(meter.ReceivedLines().count(kCommand), 1);
}

TEST_F(NominalOverSerial, OkWhileDisconnectedIsTheFirstLineOfTheNextConnection)
{
    Connect();
    ASSERT_TRUE(WaitUntil([] { return Data::Selector.get() == QStringLiteral("C"); }));
    Disconnect();
    // Drops the first connection's traffic so that the next line received is the first one of the
    // new connection.
    meter.ClearReceived();

    ConfirmHundredMicrofarads();
    Connect();
    ASSERT_TRUE(meter.WaitForLines(1, 30000));
    EXPECT_EQ(meter.ReceivedLines().first(), kCommand);
    Disconnect();
}

} // namespace
