// The serial road of MainWindowViewModel against a scripted meter on a pseudo-terminal.

#include "FakeInstrument.h"
#include "DataBaseTestSupport.h"
#include "MainWindowViewModelTestSupport.h"

#include "Models/Config.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/SerialTask.h"
#include "Platform/MessageBox.h"
#include "Platform/SerialLink.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace Velmora;
using Models::Config;
using Models::DataBase;
using Models::ForegroundThreads;
using Models::LcrData;
using Models::LogLevel;
using Models::SerialDataVo;
using Models::SerialTask;
using Tests::FakeInstrument;
using Tests::WaitUntil;
using ViewModels::MainWindowViewModel;

namespace {

// Registered during static initialisation, so it is in place before any test runs; gtest takes
// ownership of the environment.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Tests::WorkDirEnvironment);

// A full reply of 17 comma-separated fields; the first two are the main and secondary values,
// shown as "1.2345" nF and "0.0123".
const QByteArray kReply = "1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100";
// The Information event that is counted once for each accepted reading.
const QString kAccepted = QStringLiteral("begin wwrite db to queue");

// Texts that a signal of the view model carried, recorded on whichever thread emits it. The
// connection's lambda holds it, so an emission after the test body (the start-up port scan's,
// while the view model is destroyed) still finds it.
class Recorded {
public:
    void Append(const QString& text)
    {
        // Appends come from the emitting thread while the test thread reads, so both sides take
        // the mutex.
        std::lock_guard lock(_mutex);
        _texts.append(text);
    }
    QStringList Texts() const
    {
        std::lock_guard lock(_mutex);
        return _texts;
    }

private:
    mutable std::mutex _mutex;
    QStringList _texts;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tests::StartWithAnEmptyStore("100");
        // The saved port is the fake meter's pseudo-terminal, so the view model selects it at
        // start-up.
        Config::SetKey("serial", "name", meter.PortPath());
        // Message boxes are recorded in boxes instead of shown; the handler may run on another
        // thread, hence boxMutex.
        Platform::MessageBox::SetHandler([this](const QString& text) {
            std::lock_guard lock(boxMutex);
            boxes.append(text);
        });
    }

    void TearDown() override
    {
        // The view model goes first; then the test waits until its worker and writer threads have
        // ended.
        vm.reset();
        EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
        // The handler captures this, so it is cleared before the fixture is destroyed.
        Platform::MessageBox::SetHandler({});
        Config::IsRunning = true;
    }

    // Kept apart from SetUp so each test can script the meter and set Config before the view model
    // starts.
    void Make() { vm = std::make_unique<MainWindowViewModel>(); }
    // Timestamps are removed so that whole lines can be compared exactly.
    QString Log() const { return Tests::WithoutTimes(vm->LogHandle()); }
    bool LogHas(const QString& text, int timeoutMs = 30000) const
    {
        return WaitUntil([&] { return Log().contains(text); }, timeoutMs);
    }
    int Accepted() const { return events.Count(LogLevel::Information, kAccepted); }
    static int Rows() { return int(DataBase::Query(1, 100).size()); }
    // Every accepted reading is counted before it is queued for storing: waits until all are stored.
    void AwaitAcceptedStored() const
    {
        // When the stored row count equals the accepted count, every accepted reading has been
        // written.
        ASSERT_TRUE(WaitUntil([&] { return Rows() == Accepted(); }))
            << Rows() << " rows, " << Accepted() << " accepted";
    }
    // Disconnects by the button and waits until the worker and the writer have ended.
    void Disconnect()
    {
        // Counting earlier closings lets the wait below see this disconnect's own line, even after
        // earlier ones.
        const qsizetype closedBefore = Log().count("connection closed\n");
        // While connected, the connect button closes the connection.
        vm->ClickBtn({});
        ASSERT_TRUE(WaitUntil([&] { return Log().count("connection closed\n") > closedBefore; }));
        ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
    }

    // Declared before vm, so the fake meter outlives the view model's use of its port.
    FakeInstrument meter;
    Tests::EventRecorder events;
    std::unique_ptr<MainWindowViewModel> vm;
    std::mutex boxMutex;
    QStringList boxes;
};

TEST_F(ConnectionTest, ConnectPollDisconnectRoad)
{
    // Given true, the one scripted reply answers more than one poll, as the wait for three
    // accepted readings needs.
    meter.ScriptFetch({kReply}, true);
    Make();
    const QString path = meter.PortPath();
    // "Data refresh rate" is the last of the four start-up lines, so waiting for it means the
    // whole start-up log is there.
    ASSERT_TRUE(LogHas("Data refresh rate"));
    EXPECT_EQ(Log(), "[INFO] Version： 1.0.8\n"
                     "[INFO] Read SerialDevice ...Success\n"
                     "[INFO] Last Selected SerialDevice：" + path + "\n"
                     "[INFO] Data refresh rate：2Hz\n");
    EXPECT_EQ(vm->SerialName(), path);
    EXPECT_EQ(vm->SpBtnText(), "Open");

    vm->ClickBtn({});
    // The caption changes and Refresh is disabled as soon as ClickBtn returns, before the
    // connection is made.
    EXPECT_EQ(vm->SpBtnText(), "Close");
    EXPECT_FALSE(vm->ReloadBtnEnable());
    ASSERT_TRUE(LogHas("[INFO] connecting to ：" + path + "...success\n"));
    ASSERT_TRUE(WaitUntil([&] { return Accepted() >= 3; }));
    EXPECT_EQ(vm->MainRetName(), "1.2345");
    EXPECT_EQ(vm->MainUnitName(), "nF");
    // While connected, exactly two foreground threads run.
    EXPECT_EQ(ForegroundThreads::Running(), 2);  // the worker and the writer
    // With no parameter button pressed, every line the meter receives is a poll.
    for (const QByteArray& line : meter.ReceivedLines())
        EXPECT_EQ(line, "FETCh?");

    Disconnect();
    EXPECT_EQ(vm->SpBtnText(), "Open");
    EXPECT_TRUE(vm->ReloadBtnEnable());
    EXPECT_TRUE(Log().endsWith("[INFO] connection closed\n")) << Log().toStdString();
    // At least three readings were accepted above, so at least three rows were stored.
    EXPECT_GE(Rows(), 3);

    // The log box text grows by exactly the pieces announced.
    auto appended = std::make_shared<Recorded>();
    // DirectConnection runs the lambda on the emitting thread; the shared_ptr keeps Recorded alive
    // for as long as the connection may still fire.
    QObject::connect(vm.get(), &MainWindowViewModel::LogAppended, vm.get(),
                     [appended](const QString& piece) { appended->Append(piece); }, Qt::DirectConnection);
    const QString before = vm->LogHandle();
    Models::Logs::AddInfo("one ");
    Models::Logs::AddResult("two");
    ASSERT_TRUE(WaitUntil([&] { return appended->Texts().join(QString()).endsWith("two\n"); }));
    // The log text grew by exactly the pieces carried by LogAppended, joined in order.
    EXPECT_EQ(vm->LogHandle(), before + appended->Texts().join(QString()));
}

TEST_F(ConnectionTest, ReplySplitAcrossNotificationsIsOneReading)
{
    // The meter sends each reply split into parts, which must be joined back into one reading.
    meter.SetReplyPieces(3, 15);
    meter.ScriptFetch({kReply}, true);
    Make();
    vm->ClickBtn({});
    ASSERT_TRUE(WaitUntil([&] { return Accepted() >= 3; }));
    // No timeout is logged, so the parts were gathered into one reply before the poll ended.
    EXPECT_FALSE(Log().contains("Read Serial port timeout"));
    EXPECT_EQ(vm->SecRetName(), "0.0123");
    // Each notification's raw text is logged as it came.
    EXPECT_GT(events.Count(LogLevel::Information, "load data::"), Accepted());
    Disconnect();
}

TEST_F(ConnectionTest, SilentMeterTimesOutWithOnePollAtATime)
{
    // With no responder, the meter never answers.
    meter.SetResponder(nullptr);
    Make();
    vm->ClickBtn({});
    // Waits for the first poll, then times from there.
    ASSERT_TRUE(meter.WaitForLines(1, 30000));
    QElapsedTimer clock;
    clock.start();
    // One request at a time: nothing more is written while the poll waits for its reply.
    EXPECT_FALSE(WaitUntil([&] { return meter.ReceivedCount() > 1; }, 1500));
    ASSERT_TRUE(LogHas("Read Serial port timeout\n"));
    // The timeout comes no sooner than about 2 s after the poll; 1700 ms allows for the time
    // before the clock started.
    EXPECT_GE(clock.elapsed(), 1700);
    EXPECT_LE(SerialTask::getQueue().Count(), 1u);  // 100 ms ticks during a 2 s wait queue no more
    Disconnect();
}

TEST_F(ConnectionTest, FailedOpenEndsWithConnectionClosed)
{
    Make();
    // Records each caption the connect button takes, on the thread that emits the change.
    auto captions = std::make_shared<Recorded>();  // every caption the connect button took, in order
    QObject::connect(vm.get(), &MainWindowViewModel::PropertyChanged, vm.get(),
                     [captions](const QString& name, const QVariant& value) {
                         if (name == "SpBtnText")
                             captions->Append(value.toString());
                     }, Qt::DirectConnection);
    const QString missing = Tests::MissingPort();
    vm->SetSerialName(missing);
    vm->ClickBtn({});
    ASSERT_TRUE(LogHas("connection closed\n"));
    const QString log = Log();
    // The log must hold, in this order, the failed connect, the failed poll send and the closing
    // line.
    const qsizetype fail = log.indexOf("[INFO] connecting to ：" + missing + "...fail: ");
    const qsizetype sendFail = log.indexOf("[DEBUG] FETCh? send fail:");
    const qsizetype closed = log.indexOf("[INFO] connection closed\n");
    EXPECT_GE(fail, 0) << log.toStdString();
    EXPECT_GT(sendFail, fail) << log.toStdString();
    EXPECT_GT(closed, sendFail) << log.toStdString();
    // The connection is closed only once.
    EXPECT_EQ(log.count("connection closed"), 1);
    EXPECT_EQ(Tests::GluedLines(log), QStringList()) << log.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return vm->SpBtnText() == "Open"; }));
    // The caption goes to "Close" once and back to "Open" once, with no other change.
    EXPECT_EQ(captions->Texts(), (QStringList{"Close", "Open"}));
    EXPECT_TRUE(vm->ReloadBtnEnable());
    EXPECT_EQ(events.Count(LogLevel::Information, "send FETCh? error"), 1);
    // The reason is in the log file: the device is missing.
    EXPECT_EQ(events.Messages(LogLevel::Error),
              QStringList{"open " + missing + " failed: No such file or directory"});
    EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
}

// Each reason for a failed open reaches the log box line and an Error event.
TEST_F(ConnectionTest, FailedOpenSaysWhy)
{
    // Four causes of a failed open: a path that does not exist, a plain file, a directory, and a
    // port another link already holds.
    QTemporaryDir dir;
    QFile file(dir.filePath("plain-file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Platform::SerialLink holder;  // another program's hold on the meter's port
    holder.SetPortName(meter.PortPath());
    QString holdError;
    // The meter's port is opened here first, so the view model's attempt finds it busy.
    ASSERT_TRUE(holder.Open(&holdError)) << holdError.toStdString();

    // Only the missing path has a fixed reason; the others are checked just to name the port and
    // to differ from one another.
    const std::vector<std::pair<QString, QString>> cases = {
        {Tests::MissingPort(), "No such file or directory"},
        {file.fileName(), ""},
        {dir.path(), ""},
        {meter.PortPath(), ""},
    };
    Make();
    QStringList reasons;
    for (const auto& [port, expected] : cases) {
        SCOPED_TRACE(port.toStdString());
        Tests::EventRecorder local;
        vm->SetSerialName(port);
        // The log builds up across cases, so each case waits for one more closing than it saw
        // before.
        const qsizetype closedBefore = Log().count("connection closed");
        vm->ClickBtn({});
        ASSERT_TRUE(WaitUntil([&] { return Log().count("connection closed") > closedBefore; }));
        ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
        static const QRegularExpression line(QStringLiteral("connecting to ：(.*)\\.\\.\\.fail: (.+)\n"));
        QRegularExpressionMatch match;
        // Keeps the last match, which is the line of this case's attempt.
        for (auto it = line.globalMatch(Log()); it.hasNext();)
            match = it.next();
        ASSERT_TRUE(match.hasMatch()) << Log().toStdString();
        EXPECT_EQ(match.captured(1), port);
        const QString reason = match.captured(2);
        if (!expected.isEmpty()) {
            EXPECT_EQ(reason, expected);
        }
        reasons.append(reason);
        const QStringList errors = local.Messages(LogLevel::Error);
        // Each failed open raises exactly one Error event, naming the port and the same reason the
        // log box shows.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(port)) << errors.first().toStdString();
        EXPECT_TRUE(errors.first().contains(reason)) << errors.first().toStdString();
        std::printf("open %s: %s\n", qPrintable(port), qPrintable(reason));
    }
    reasons.removeDuplicates();
    // The four reasons are all different, so each cause is told apart.
    EXPECT_EQ(reasons.size(), int(cases.size())) << reasons.join(" | ").toStdString();
}

TEST_F(ConnectionTest, UnplugEndsTheConnectionAndReconnectWorks)
{
    // Polls every 500 ms in this test.
    Config::SetKey("test", "send_cycle", "500");
    meter.ScriptFetch({kReply}, true);
    Make();
    vm->ClickBtn({});
    ASSERT_TRUE(WaitUntil([&] { return Accepted() >= 2; }));

    QElapsedTimer clock;
    clock.start();
    // The meter's device node disappears while the connection is open.
    meter.Vanish();
    ASSERT_TRUE(LogHas("connection closed\n"));
    const qint64 closedAfter = clock.elapsed();
    // The closing is noticed within 1 s, sooner than the 2 s reply wait would give.
    EXPECT_LT(closedAfter, 1000) << "closed after " << closedAfter << " ms";
    std::printf("connection closed %lld ms after the meter vanished\n", static_cast<long long>(closedAfter));
    RecordProperty("closed_after_ms", int(closedAfter));
    EXPECT_EQ(vm->SpBtnText(), "Open");
    EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));

    // Plugged back in (as a new device node).
    FakeInstrument again;
    again.ScriptFetch({kReply, kReply});
    vm->SetSerialName(again.PortPath());
    vm->ClickBtn({});
    ASSERT_TRUE(LogHas("[INFO] connecting to ：" + again.PortPath() + "...success\n"));
    // Two replies from the new meter plus at least two from before make at least four accepted
    // readings.
    ASSERT_TRUE(WaitUntil([&] { return again.RepliesSent() == 2 && Accepted() >= 4; }));
    AwaitAcceptedStored();
    Disconnect();
    EXPECT_EQ(Log().count("connection closed"), 2);
    // The second connection stored every reading it accepted, as did the first.
    EXPECT_EQ(Rows(), Accepted());  // every accepted reading stored
}

TEST_F(ConnectionTest, ParameterButtonsSendTheBareWordOnlyWhileConnected)
{
    meter.ScriptFetch({kReply}, true);
    Make();
    // While disconnected, the parameter buttons queue nothing for the meter.
    vm->BtnCycleClickCommand().Execute();
    vm->BtnModuleClickCommand().Execute();
    EXPECT_EQ(SerialTask::getQueue().Count(), 0u);

    vm->ClickBtn({});
    // Ten buttons, each of which sends its bare command word with no value.
    const std::vector<std::pair<Velmora::ViewModels::Command*, QByteArray>> buttons = {
        {&vm->BtnModuleClickCommand(), "FUNCtion:IMPedance:MAIN"},
        {&vm->BtnArgsClickCommand(), "FUNCtion:IMPedance:SUB"},
        {&vm->BtnModelClickCommand(), "FUNCtion:IMPedance:Model"},
        {&vm->BtnCycleClickCommand(), "FREQuency"},
        {&vm->BtnDianPingClickCommand(), "VOLTage"},
        {&vm->BtnBiasClickCommand(), "BIAS:VOLTage"},
        {&vm->BtnSpeedClickCommand(), "APERture"},
        {&vm->BtnLiangChengClickCommand(), "FUNCtion:IMPedance:RANGe"},
        {&vm->BtnResultClickCommand(), "COMParator:RESult"},
        {&vm->BtnCompareClickCommand(), "COMParator"},
    };
    QList<QByteArray> expected;
    for (const auto& [command, word] : buttons) {
        command->Execute();
        expected.append(word);
    }
    // Polls are left out, since they interleave with the button words.
    auto words = [&] {
        QList<QByteArray> sent;
        for (const QByteArray& line : meter.ReceivedLines())
            if (line != "FETCh?")
                sent.append(line);
        return sent;
    };
    ASSERT_TRUE(WaitUntil([&] { return words().size() >= expected.size(); }));
    // The words reach the meter in the order the buttons were pressed.
    EXPECT_EQ(words(), expected);
    Disconnect();
}

TEST_F(ConnectionTest, NominalQueuedWhileDisconnectedIsTheFirstLineOfTheNextConnection)
{
    meter.ScriptFetch({kReply}, true);
    Make();
    // Queued while disconnected; it is written before the first poll of the next connection.
    SerialTask::Send(SerialDataVo("COMParator:NOMinal 100.00e-9,10", "", "set"));
    vm->ClickBtn({});
    ASSERT_TRUE(meter.WaitForLines(2, 30000));
    EXPECT_EQ(meter.ReceivedLines().first(), "COMParator:NOMinal 100.00e-9,10");
    EXPECT_EQ(meter.ReceivedLines().at(1), "FETCh?");
    Disconnect();
}

TEST_F(ConnectionTest, ClosingTheMainWindowEndsWorkerAndWriter)
{
    meter.ScriptFetch({kReply}, true);
    Make();
    vm->ClickBtn({});
    ASSERT_TRUE(WaitUntil([&] { return Accepted() >= 1 && ForegroundThreads::Running() == 2; }));
    // Clearing IsRunning, as closing the main window does, ends both the worker and the writer.
    Config::IsRunning = false;
    ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
    EXPECT_TRUE(LogHas("connection closed\n"));
    EXPECT_EQ(vm->SpBtnText(), "Open");
    EXPECT_FALSE(MainWindowViewModel::isRunning);
}

TEST_F(ConnectionTest, NoPortChosenShowsTheMessageAndStaysDisconnected)
{
    // No saved port, so the view model starts with nothing chosen.
    Config::SetKey("serial", "name", "");
    Make();
    ASSERT_TRUE(LogHas("Data refresh rate"));
    EXPECT_TRUE(Log().contains("[INFO] Last Selected SerialDevice：\n"));
    vm->ClickBtn({});
    ASSERT_TRUE(LogHas("... Serialport invalid\n"));
    {
        std::lock_guard lock(boxMutex);
        EXPECT_EQ(boxes, QStringList{"Please select a serialport device first"});
    }
    EXPECT_EQ(vm->SpBtnText(), "Open");
    // The connect attempt started no threads.
    EXPECT_EQ(ForegroundThreads::Running(), 0);
    EXPECT_FALSE(Log().contains("connecting to"));
}

TEST_F(ConnectionTest, UnusableSendCycleFallsBackTo500)
{
    // Values that cannot be used: not a number, zero, a negative number, 2147483648 (one above the
    // largest 32-bit int), and an empty text.
    for (const QString& bad : {QStringLiteral("abc"), QStringLiteral("0"), QStringLiteral("-5"),
                               QStringLiteral("2147483648"), QStringLiteral("")}) {
        SCOPED_TRACE(bad.toStdString());
        Tests::EventRecorder local;
        Config::SetKey("test", "send_cycle", bad);
        Make();
        // Each value that cannot be used is named in exactly one Information event.
        EXPECT_EQ(local.Count(LogLevel::Information, "send_cycle \"" + bad + "\""), 1);
        vm.reset();
    }
    Tests::EventRecorder local;
    // A number with spaces around it is accepted as given: no fallback event, and the timer event
    // shows the value spaces and all.
    Config::SetKey("test", "send_cycle", " 250 ");
    Make();
    EXPECT_EQ(local.Count(LogLevel::Information, "send_cycle"), 0);
    EXPECT_EQ(local.Count(LogLevel::Information, "timer ==  250 "), 1);
}

TEST_F(ConnectionTest, SessionOfScriptedRepliesStoresOneRowPerAcceptedReply)
{
    // Replies arrive split into parts here as well.
    meter.SetReplyPieces(2, 10);
    // "OL" in the main field is still an accepted reading, and is stored as it came.
    const QByteArray overload = "OL,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100";
    // The last field holds two bytes above 0x7F, so this reading is refused.
    const QByteArray highBytes = "1.5,0.1,R,R,Q,AUTO,SER,FAST,AUTO,1000,300,0,1,R,47,10,1\xe9\xff";
    // Lines that are not readings come before a poll's reading and are skipped; a reading garbled
    // on the line answers its poll and is refused.
    meter.ScriptFetch({
        kReply,
        "\x01\xfe\xff junk ,,,\n" + kReply,      // garbage first
        overload,
        "x,y,C,C\n" + QByteArray(70000, '9') + '\n' + kReply,  // too few fields, an over-long line
        highBytes,
        kReply,
    });
    Make();
    Tests::EventRecorder events;
    vm->ClickBtn({});
    // Six replies are sent and five accepted: every one but the reply with high bytes, since the
    // junk lines before two of the readings are skipped.
    ASSERT_TRUE(WaitUntil([&] { return meter.RepliesSent() == 6 && Accepted() == 5; }, 30000))
        << meter.RepliesSent() << " sent, " << Accepted() << " accepted";
    AwaitAcceptedStored();
    Disconnect();
    EXPECT_EQ(Accepted(), 5);
    // Even the refused reading answered its poll, so no timeout appears.
    EXPECT_FALSE(vm->LogHandle().contains("timeout")) << vm->LogHandle().toStdString();
    EXPECT_EQ(events.Count(LogLevel::Error, "reply not stored, field 16: \"1\\xE9\\xFF\" holds a byte above 0x7F"), 1);

    const std::vector<LcrData> rows = DataBase::Query(1, 100);
    ASSERT_EQ(rows.size(), 5u);
    QStringList mainVals;
    for (const LcrData& row : rows)
        mainVals.append(row.MainVal);
    mainVals.sort();
    // Four copies of the normal reading and one "OL", sorted so that storage order does not
    // matter.
    EXPECT_EQ(mainVals, (QStringList{"1.2345e-9", "1.2345e-9", "1.2345e-9", "1.2345e-9", "OL"}));
}

// "data.db" of another layout: connecting shows which file lacks which columns; the readings
// are not stored in it, which the log box says once, and the file is left as it was.
TEST_F(ConnectionTest, StoreThatCannotBeUsedIsShownOnConnect)
{
    // The store's file is replaced by one of another layout.
    const QString file = DataBase::Instance(QString()).FilePath();
    ASSERT_TRUE(QFile::remove(file));
    // Written so that the store reports it lacks the column show_main.
    Models::TestSupport::WriteForeignTable(file, {QStringLiteral("show_main")});
    meter.ScriptFetch({kReply}, true);
    Make();
    vm->ClickBtn({});
    ASSERT_TRUE(LogHas("[INFO] Readings are not stored: ")) << Log().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Accepted() >= 3; }));
    Disconnect();
    {
        std::lock_guard lock(boxMutex);
        // Exactly one message box, naming the file and the missing column.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(file)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains("lacks the columns show_main")) << boxes[0].toStdString();
    }
    EXPECT_EQ(Log().count("Readings are not stored"), 1) << Log().toStdString();
    EXPECT_TRUE(Log().contains("lacks the columns show_main"));
    // The foreign file still holds its 10 rows: nothing was written to it.
    EXPECT_EQ(Models::TestSupport::ForeignRowCount(file), 10);

    LcrData waiting;
    // Readings still waiting to be stored are dropped so they cannot reach the next test's store.
    while (DataBase::WriteQueue().TryDequeue(waiting)) {
    }
    ASSERT_TRUE(QFile::remove(file));
}

} // namespace
