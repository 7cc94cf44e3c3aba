// A reading that the program has received belongs to the connection it came on, however quickly
// that connection ends after it: a hang-up, a Close or the exit a moment later still stores it as
// the reading of the poll it answered; nothing of it reaches a later connection, and the next
// connection polls at once, owing nothing.

#include "FakeInstrument.h"
#include "MainWindowViewModelTestSupport.h"

#include "Models/Config.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "ViewModels/MainWindowViewModel.h"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using namespace Velmora;
using Models::Config;
using Models::DataBase;
using Models::ForegroundThreads;
using Models::LcrData;
using Models::LogLevel;
using Models::StructuredLog;
using Tests::FakeInstrument;
using Tests::WaitUntil;
using ViewModels::MainWindowViewModel;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Tests::WorkDirEnvironment);

using Tests::NumberedReply;

// Signals the moment the program has read a given text from the port (on its I/O thread).
class ReadWatch {
public:
    ReadWatch()
    {
        _observer = StructuredLog::AddObserver([this](LogLevel, const QString& message) {
            std::lock_guard lock(_mutex);
            if (!_awaited.isEmpty() && message.startsWith(QStringLiteral("load data::")) && message.contains(_awaited)) {
                _awaited.clear();
                _changed.notify_all();
            }
        });
    }
    ~ReadWatch() { StructuredLog::RemoveObserver(_observer); }

    void Await(const QString& text)
    {
        std::lock_guard lock(_mutex);
        _awaited = text;
    }
    bool Read(milliseconds within)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, within, [this] { return _awaited.isEmpty(); });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    QString _awaited;
    int _observer = 0;
};

class ConnectionEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tests::StartWithAnEmptyStore("200");
        vm = std::make_unique<MainWindowViewModel>();
    }

    void TearDown() override
    {
        if (HasFailure() && vm)
            std::printf("log box:\n%s\n", qPrintable(vm->LogHandle()));
        vm.reset();
        EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
        Config::IsRunning = true;
    }

    // Opens `meter`'s port; how long until the meter had the connection's first poll.
    milliseconds OpenAndAwaitAPoll(FakeInstrument& meter)
    {
        meter.ClearReceived();
        vm->SetSerialName(meter.PortPath());
        const Clock::time_point open = Clock::now();
        vm->ClickBtn({});
        EXPECT_TRUE(meter.WaitForLine("FETCh?", 30000));
        const auto polls = meter.ReceivedTimes("FETCh?");
        return polls.isEmpty() ? milliseconds::max() : std::chrono::duration_cast<milliseconds>(polls.first() - open);
    }

    static QList<double> StoredMainValues()
    {
        std::vector<LcrData> rows = DataBase::Query(1, 1000);
        std::sort(rows.begin(), rows.end(), [](const LcrData& a, const LcrData& b) { return a.Id < b.Id; });
        QList<double> values;
        for (const LcrData& row : rows)
            values.append(row.MainStdValue);
        return values;
    }

    std::unique_ptr<MainWindowViewModel> vm;
};

TEST_F(ConnectionEndTest, AReadingReadJustBeforeTheEndIsItsPollsRowAndTheNextOpenPollsAtOnce)
{
    enum class End { HangUp, Close, Exit };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"the device hangs up", End::HangUp}, {"the operator presses Close", End::Close},
                 {"the program exits", End::Exit}};
    // A reading read and not yet taken by the worker is there for a few milliseconds only: several
    // trials each, so that one ends in that moment.
    constexpr int kTrials = 4;
    // The first poll of a connection goes at its first tick, not after an owed poll's ten seconds.
    constexpr milliseconds kFirstPollWithin{3000};

    Tests::EventRecorder events;
    ReadWatch watch;
    auto meter = std::make_unique<FakeInstrument>();
    QList<double> sent;
    int number = 700000;
    for (const auto& c : cases) {
        for (int trial = 1; trial <= kTrials; ++trial) {
            SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
            if (meter->Vanished())
                meter = std::make_unique<FakeInstrument>();  // plugged in again
            EXPECT_LE(OpenAndAwaitAPoll(*meter), kFirstPollWithin);
            const qsizetype closedBefore = vm->LogHandle().count(QStringLiteral("connection closed\n"));

            // The poll's answer, and the connection's end the moment the program has read it.
            ++number;
            watch.Await(QString::number(number) + QStringLiteral(","));
            ASSERT_TRUE(meter->Write(NumberedReply(number) + '\n'));
            ASSERT_TRUE(watch.Read(milliseconds(30000)));
            switch (c.end) {
            case End::HangUp:
                meter->Vanish();
                break;
            case End::Close:
                vm->ClickBtn({});
                break;
            case End::Exit:
                Config::IsRunning = false;
                break;
            }
            sent.append(number);
            ASSERT_TRUE(WaitUntil(
                [&] { return vm->LogHandle().count(QStringLiteral("connection closed\n")) > closedBefore; }));
            ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
            Config::IsRunning = true;
            // Stored by the connection's own writer, not left for a later one.
            EXPECT_EQ(StoredMainValues(), sent);
        }
    }
    // Once more after the last hang-up: nothing is owed.
    meter = std::make_unique<FakeInstrument>();
    EXPECT_LE(OpenAndAwaitAPoll(*meter), kFirstPollWithin);
    vm->ClickBtn({});
    ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));

    EXPECT_EQ(StoredMainValues(), sent);
    const QString logBox = vm->LogHandle();
    EXPECT_EQ(logBox.count(QStringLiteral("Waiting for the meter's answer")), 0);
    EXPECT_TRUE(Tests::GluedLines(logBox).isEmpty()) << Tests::GluedLines(logBox).join(u'\n').toStdString();
    EXPECT_EQ(events.Messages(LogLevel::Information).filter(QStringLiteral("before the port was opened")),
              QStringList());
    EXPECT_EQ(events.Messages(LogLevel::Information).filter(QStringLiteral("no poll waited for")), QStringList());
}

} // namespace
