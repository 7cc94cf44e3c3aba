// One request in flight: against meters that echo, answer late, acknowledge settings, flood the
// line, stay silent, lose or garble replies, talk between them or answer slowly, every stored
// reading is the reply to its own poll, none is lost, polling goes on, settings reach the meter
// promptly, and a reconnect leaves only the new connection's worker running.
//
// The meter numbers each reply with the count of polls it has received (the main reading), so a
// reply handed to the parser while a later poll is outstanding shows at once.

#include "FakeInstrument.h"
#include "MainWindowViewModelTestSupport.h"
#include "QStringPrinter.h"

#include "Models/Config.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/SerialTask.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>

using namespace Velmora;
using Models::Config;
using Models::DataBase;
using Models::ForegroundThreads;
using Models::LcrData;
using Models::LogLevel;
using Models::SerialDataVo;
using Models::SerialTask;
using Models::StructuredLog;
using Tests::FakeInstrument;
using Tests::WaitUntil;
using ViewModels::MainWindowViewModel;

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new Tests::WorkDirEnvironment);

using Tests::NumberedReply;

qint64 ResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

class PollReplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tests::StartWithAnEmptyStore("100");
        Config::SetKey("serial", "name", meter.PortPath());
        // At each reading stored, the meter's newest poll must be the one it answers: nothing more
        // is written while a poll waits. (The worker hands a reply over, then the parser accepts
        // it or refuses it, on the worker's thread.)
        observer = StructuredLog::AddObserver([this](LogLevel, const QString& message) {
            static const QString handed = QStringLiteral("send FETCh? recv:");
            if (message.startsWith(QStringLiteral("echo skipped: ")))
                ++echoes;
            if (message.startsWith(QStringLiteral("reply queue full: dropped")))
                ++overflows;
            if (message.startsWith(handed)) {
                bool isNumber = false;
                const int number = message.mid(handed.size()).section(u',', 0, 0).toInt(&isNumber);
                lastHanded = isNumber ? number : 0;
                return;
            }
            if (!message.startsWith(QStringLiteral("begin wwrite db to queue")))
                return;
            ++accepted;
            const int number = lastHanded.exchange(0);
            if (number == 0)
                return;
            const int polls = Polls();
            std::lock_guard lock(mutex);
            storedNumbers.append(number);
            if (number != polls)
                mismatches.append(QStringLiteral("reply %1 stored while poll %2 waited").arg(number).arg(polls));
        });
    }

    void TearDown() override
    {
        if (HasFailure() && vm)
            std::printf("log box:\n%s\n", qPrintable(vm->LogHandle()));
        vm.reset();
        StructuredLog::RemoveObserver(observer);
        EXPECT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
        Config::IsRunning = true;
    }

    int Stored()
    {
        std::lock_guard lock(mutex);
        return int(storedNumbers.size());
    }

    int Polls() const
    {
        const QList<QByteArray> lines = meter.ReceivedLines();
        return int(std::count(lines.begin(), lines.end(), QByteArray("FETCh?")));
    }

    // Answers every poll with its number, after `echo` of the line when set, and "OK" to any
    // other line when `acknowledge` is set.
    void AnswerNumbered(const QByteArray& lineEnd, bool echo = false, bool acknowledge = false)
    {
        auto polls = std::make_shared<int>(0);
        meter.SetResponder([=](const QByteArray& line) {
            QByteArray out = echo ? line + lineEnd : QByteArray();
            if (line == "FETCh?")
                out += NumberedReply(++*polls) + lineEnd;
            else if (acknowledge)
                out += "OK" + lineEnd;
            return out;
        });
    }

    void Connect()
    {
        vm = std::make_unique<MainWindowViewModel>();
        vm->ClickBtn({});
        ASSERT_TRUE(WaitUntil([&] { return vm->LogHandle().contains("...success\n"); }));
    }

    // Every reading accepted so far stored, then disconnected. (A reading is accepted, then
    // queued for storing: the count alone does not say it is stored.)
    void Disconnect()
    {
        ASSERT_TRUE(WaitUntil([&] {
            const size_t stored = Rows().size();
            std::lock_guard lock(mutex);
            return stored == size_t(storedNumbers.size());
        })) << Rows().size() << " rows, " << Stored() << " readings accepted";
        vm->ClickBtn({});
        ASSERT_TRUE(WaitUntil([] { return ForegroundThreads::Running() == 0; }));
    }

    static std::vector<LcrData> Rows()
    {
        std::vector<LcrData> rows = DataBase::Query(1, 1000000);
        std::sort(rows.begin(), rows.end(), [](const LcrData& a, const LcrData& b) { return a.Id < b.Id; });
        return rows;
    }

    // Each stored row is its own poll's reply: numbers strictly increasing, none stored while a
    // later poll waited, the newest within one poll of the newest sent.
    void ExpectEveryRowIsItsOwnPollsReply(int minimumRows)
    {
        const std::vector<LcrData> rows = Rows();
        ASSERT_GE(int(rows.size()), minimumRows);
        double previous = 0;
        for (const LcrData& row : rows) {
            EXPECT_GT(row.MainStdValue, previous) << "row " << row.Id;
            previous = row.MainStdValue;
        }
        EXPECT_GE(previous, Polls() - 1) << Polls() << " polls sent";
        std::lock_guard lock(mutex);
        EXPECT_TRUE(mismatches.isEmpty()) << mismatches.join(u'\n').toStdString();
    }

    // Waits until `count` readings have been accepted in all.
    ::testing::AssertionResult AwaitAccepted(int count)
    {
        if (WaitUntil([&] { return accepted >= count; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << accepted << " of " << count << " readings accepted";
    }

    // Runs `ms` while checking that the request queue never holds more than one poll.
    void RunHoldingAtMostOnePoll(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        size_t most = 0;
        while (clock.elapsed() < ms) {
            most = std::max(most, SerialTask::getQueue().CountIf(
                                      [](const SerialDataVo& r) { return r.ScpiCmd == "FETCh?"; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_LE(most, 1u);
    }

    struct Press {
        qint64 ms = 0;       // from the press until the meter had the word
        int pollsFirst = 0;  // polls the meter received after the press and before the word
    };
    // Presses the frequency button right after the meter received a poll (the longest wait).
    Press PressAfterAPoll()
    {
        const int polls = Polls();
        EXPECT_TRUE(WaitUntil([&] { return Polls() > polls; }));
        const qsizetype before = meter.ReceivedLines().size();
        QElapsedTimer clock;
        clock.start();
        vm->BtnCycleClickCommand().Execute();
        Press press;
        EXPECT_TRUE(WaitUntil([&] { return meter.ReceivedLines().mid(before).contains("FREQuency"); }));
        press.ms = clock.elapsed();
        const QList<QByteArray> after = meter.ReceivedLines().mid(before);
        press.pollsFirst = int(std::count(after.begin(), after.begin() + after.indexOf("FREQuency"), "FETCh?"));
        return press;
    }

    FakeInstrument meter;
    std::unique_ptr<MainWindowViewModel> vm;
    int observer = 0;
    std::atomic<int> accepted{0};
    std::atomic<int> lastHanded{0};  // the number of the reply handed over last, until stored
    std::atomic<int> echoes{0};     // Debug events of skipped echoes
    std::atomic<int> overflows{0};  // Debug events of replies dropped from a full queue
    std::mutex mutex;
    QList<int> storedNumbers;
    QStringList mismatches;
};

TEST_F(PollReplyTest, EchoingMeter)
{
    AnswerNumbered("\n", /*echo=*/true);
    Connect();
    ASSERT_TRUE(AwaitAccepted(8));
    vm->BtnCycleClickCommand().Execute();  // its echo arrives while no request waits
    ASSERT_TRUE(meter.WaitForLine("FREQuency", 30000));
    ASSERT_TRUE(AwaitAccepted(accepted + 3));
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(10);
    EXPECT_GE(echoes, 10);
}

TEST_F(PollReplyTest, MeterAcknowledgingEverySetting)
{
    AnswerNumbered("\r\n", /*echo=*/false, /*acknowledge=*/true);
    Connect();
    // A setting after every second reading: its "OK" comes while no poll waits or during one.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(AwaitAccepted(2 * i + 1));
        vm->BtnSpeedClickCommand().Execute();
    }
    ASSERT_TRUE(WaitUntil([&] { return meter.ReceivedLines().count("APERture") == 8; }));
    ASSERT_TRUE(AwaitAccepted(accepted + 2));
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(5);
}

// A slow meter acknowledges a setting as late as it answers a poll: the "OK" arrives while the
// next poll waits, and the poll's own reply after that wait.
TEST_F(PollReplyTest, SlowMeterAcknowledgingSettings)
{
    AnswerNumbered("\n", /*echo=*/false, /*acknowledge=*/true);
    meter.SetReplyDelay(600);
    Connect();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(AwaitAccepted(i + 1));
        vm->BtnSpeedClickCommand().Execute();
    }
    ASSERT_TRUE(WaitUntil([&] { return meter.ReceivedLines().count("APERture") == 4; }));
    ASSERT_TRUE(AwaitAccepted(accepted + 2));  // past the last acknowledgement
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(5);
}

TEST_F(PollReplyTest, CarriageReturnOnlyMeterIsHeard)
{
    AnswerNumbered("\r");
    Connect();
    // Longer than a reply wait. A poll that the disconnect cuts short may still time out after
    // it: only what the log box showed while connected counts.
    ASSERT_TRUE(AwaitAccepted(25));
    const QString whileConnected = vm->LogHandle();
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(25);
    EXPECT_FALSE(whileConnected.contains("timeout")) << whileConnected.toStdString();
}

TEST_F(PollReplyTest, FloodOfUnsolicitedLinesKeepsMemoryAndMatching)
{
    // A meter busy sending its flood answers no poll meanwhile: a poll written then is unanswered,
    // and the next goes ten seconds after it however long the flood lasts (the sanitizer build on a
    // loaded machine takes tens of seconds for it). Polls wide apart, so that some fall in it.
    Config::SetKey("test", "send_cycle", "1000");
    auto flooding = std::make_shared<std::atomic<bool>>(false);
    auto polls = std::make_shared<int>(0);
    meter.SetResponder([flooding, polls](const QByteArray& line) {
        if (line != "FETCh?")
            return QByteArray();
        ++*polls;
        return flooding->load() ? QByteArray() : NumberedReply(*polls) + '\n';
    });
    Connect();
    ASSERT_TRUE(AwaitAccepted(3));
    QByteArray flood;
    for (int i = 0; i < 100000; ++i)
        flood += "STATUS unsolicited line " + QByteArray::number(i).rightJustified(6, '0') + ' ' +
                 QByteArray(120, '.') + '\n';
    *flooding = true;
    meter.Write(flood);
    flood = QByteArray();  // the meter holds the only copy until it is sent
    const qint64 before = ResidentBytes();
    // The peak counts: replies dropped at the next request would hide a queue that grew meanwhile.
    qint64 peak = before;
    ASSERT_TRUE(WaitUntil([&] {
        peak = std::max(peak, ResidentBytes());
        return meter.WaitForSent(0);
    }, 200000));
    *flooding = false;
    const int acceptedAfterFlood = accepted;
    ASSERT_TRUE(WaitUntil([&] {
        peak = std::max(peak, ResidentBytes());
        return accepted >= acceptedAfterFlood + 2;  // polling goes on
    }));
    const qint64 growth = peak - before;
    std::printf("resident memory growth under the flood: %.1f MB\n", double(growth) / 1e6);
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer keeps freed memory in quarantine
    EXPECT_LT(growth, 10 * 1000 * 1000);
#endif
    EXPECT_GT(overflows, 0);
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(4);
}

// A shorter silence than the 30 s of the bench: several reply waits show the same behaviour.
TEST_F(PollReplyTest, SilentMeterHoldsOnePollAndLetsASettingThroughWithinTheReplyWait)
{
    meter.SetResponder(nullptr);
    Connect();
    RunHoldingAtMostOnePoll(5000);
    EXPECT_TRUE(vm->LogHandle().contains("Read Serial port timeout"));
    const Press press = PressAfterAPoll();
    std::printf("button to meter after a silence: %lld ms\n", static_cast<long long>(press.ms));
    // At once: a setting is never held behind a poll's wait.
    EXPECT_LT(press.ms, 1000);
    EXPECT_LE(press.pollsFirst, 1);
    Disconnect();
}

TEST_F(PollReplyTest, SlowMeterHoldsOnePollAndLetsSettingsThroughWithinItsAnswer)
{
    Config::SetKey("test", "send_cycle", "250");
    AnswerNumbered("\n");
    meter.SetReplyDelay([](const QByteArray& line) { return line == "FETCh?" ? 1000 : 0; });
    Connect();
    RunHoldingAtMostOnePoll(2500);
    // The word goes right after the answer to the poll in flight: no poll queued behind it goes
    // first. (The press may come just before that poll is written, so one poll at most.)
    for (int i = 0; i < 3; ++i) {
        const Press press = PressAfterAPoll();
        std::printf("button to meter with a slow meter: %lld ms\n", static_cast<long long>(press.ms));
        EXPECT_LE(press.pollsFirst, 1) << "press " << i;
    }
    RunHoldingAtMostOnePoll(500);
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(3);
}

TEST_F(PollReplyTest, ReopenWhileAPollWaitsLeavesOnlyTheNewWorker)
{
    AnswerNumbered("\n");
    meter.SetReplyDelay([](const QByteArray& line) { return line == "FETCh?" ? 700 : 0; });
    Tests::EventRecorder events;
    Connect();
    ASSERT_TRUE(WaitUntil([&] { return accepted >= 1 && Polls() >= 2; }));
    vm->ClickBtn({});  // close while poll 2 waits
    vm->ClickBtn({});  // and open at once
    ASSERT_TRUE(WaitUntil([&] { return events.Count(LogLevel::Information, "thread stop") == 1; }));
    // Past the old poll's wait and its late reply: still one worker (and one writer).
    const int pollsAtReopen = Polls();
    ASSERT_TRUE(WaitUntil([&] { return Polls() >= pollsAtReopen + 4; }));
    EXPECT_EQ(ForegroundThreads::Running(), 2);
    EXPECT_EQ(events.Count(LogLevel::Information, "thread stop"), 1);
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(3);
}

// ---- readings that belong to no request ----------------------------------------------------

// A meter that follows each answer with a second reading: the extra one waits in the reply queue
// while no request does, and is dropped before the next request is written, never taken as the
// next poll's reply.
TEST_F(PollReplyTest, ReadingLeftInTheQueueIsNotTheNextPollsReply)
{
    Config::SetKey("test", "send_cycle", "300");  // both lines are in long before the next poll
    auto polls = std::make_shared<int>(0);
    meter.SetResponder([polls](const QByteArray& line) {
        if (line != "FETCh?")
            return QByteArray();
        ++*polls;
        return NumberedReply(*polls) + '\n' + NumberedReply(100000 + *polls) + '\n';
    });
    Connect();
    ASSERT_TRUE(WaitUntil([&] { return accepted >= 5; }, 20000));
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(5);
}

// A meter that leaves chosen polls unanswered; the test sends such an answer itself, late.
class PollReplyReopenTest : public PollReplyTest {
protected:
    struct Withholding {
        std::mutex mutex;
        int next = 0;          // how many of the coming polls go unanswered
        QList<int> withheld;   // their numbers
    };

    void AnswerAllButWithheld()
    {
        auto polls = std::make_shared<int>(0);
        meter.SetResponder([polls, state = withholding](const QByteArray& line) {
            if (line != "FETCh?")
                return QByteArray();
            const int number = ++*polls;
            std::lock_guard lock(state->mutex);
            if (state->next > 0) {
                --state->next;
                state->withheld.append(number);
                return QByteArray();
            }
            return NumberedReply(number) + '\n';
        });
    }

    void Withhold(int polls)
    {
        std::lock_guard lock(withholding->mutex);
        withholding->next = polls;
    }

    // Withholds the answer to the next poll and returns its number once the meter has that poll.
    int WithholdTheNextPoll()
    {
        const int before = WithheldCount();
        Withhold(1);
        EXPECT_TRUE(WaitUntil([&] { return WithheldCount() > before; }, 10000));
        std::lock_guard lock(withholding->mutex);
        return withholding->withheld.isEmpty() ? 0 : withholding->withheld.last();
    }

    int WithheldCount()
    {
        std::lock_guard lock(withholding->mutex);
        return int(withholding->withheld.size());
    }

    std::shared_ptr<Withholding> withholding = std::make_shared<Withholding>();
};

// A poll of the closed connection is still owed at a reopen. Its answer, arriving while the new
// connection waits for it, goes to no request: neither to the old worker nor to a new poll.
TEST_F(PollReplyReopenTest, AnswerOwedByTheClosedConnectionGoesToNoRequest)
{
    const struct {
        const char* name;
        // false: reopened at once, while the old worker waits for the answer. true: closed while it
        // waits, reopened once it gave up, with a reading of the old connection left in the reply
        // queue and the new connection's first poll unanswered, so a reply it takes early shows.
        bool oldWorkerGaveUp;
    } cases[] = {{"reopened while the old worker waits", false},
                 {"reopened after the old worker gave up, a reading left in the queue", true}};
    AnswerAllButWithheld();
    Tests::EventRecorder events;
    Connect();
    QList<int> owed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitUntil([&] { return accepted >= 2 && Rows().size() == size_t(accepted.load()); }, 20000));
        const int acceptedBefore = accepted;
        owed.append(WithholdTheNextPoll());
        ASSERT_NE(owed.last(), 0);
        const int stops = events.Count(LogLevel::Information, "thread stop");
        vm->ClickBtn({});  // close
        if (c.oldWorkerGaveUp) {
            ASSERT_TRUE(WaitUntil([&] { return events.Count(LogLevel::Information, "thread stop") > stops; }, 15000));
            SerialTask::Add(QString::fromLatin1(NumberedReply(900000)));
            Withhold(1);
        }
        vm->ClickBtn({});  // open
        ASSERT_TRUE(meter.Write(NumberedReply(owed.last()) + '\n'));
        ASSERT_TRUE(WaitUntil([&] { return accepted >= acceptedBefore + 2; }, 30000));
    }
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(4);
    std::lock_guard lock(mutex);
    for (const int number : owed)
        EXPECT_FALSE(storedNumbers.contains(number)) << "the answer to poll " << number << " was handed over";
    EXPECT_FALSE(storedNumbers.contains(900000));
}

// An open that fails after a Close with a poll waiting says that it failed and nothing of a wait
// for that poll's answer: no poll goes on a port that is not open. An open that succeeds says it.
TEST_F(PollReplyReopenTest, OnlyAnOpenThatSucceedsSaysItWaitsForTheClosedConnectionsAnswer)
{
    Config::SetKey("test", "send_cycle", "200");
    AnswerAllButWithheld();
    Connect();
    ASSERT_TRUE(AwaitAccepted(2));
    WithholdTheNextPoll();
    vm->ClickBtn({});  // close while the poll waits
    // What the log box says of an open, once it has said all of it.
    auto open = [&](const QString& port) {
        const qsizetype before = vm->LogHandle().size();
        vm->SetSerialName(port);
        vm->ClickBtn({});
        Models::Logs::AddInfo(QStringLiteral("(open done)\n"));
        EXPECT_TRUE(WaitUntil([&] { return vm->LogHandle().contains(QStringLiteral("(open done)")); }));
        return vm->LogHandle().mid(before);
    };
    const QString failed = open(Tests::MissingPort());
    EXPECT_TRUE(failed.contains(QStringLiteral("...fail: "))) << failed.toStdString();
    EXPECT_FALSE(failed.contains(QStringLiteral("Waiting for"))) << failed.toStdString();
    if (vm->SpBtnText() == QStringLiteral("Close"))
        vm->ClickBtn({});  // close the connection that did not open, unless its failed write did
    ASSERT_TRUE(WaitUntil([&] { return vm->SpBtnText() == QStringLiteral("Open"); }));
    const QString opened = open(meter.PortPath());
    EXPECT_TRUE(opened.contains(QStringLiteral("...success\n"))) << opened.toStdString();
    EXPECT_TRUE(opened.contains(QStringLiteral("Waiting for the meter's answer"))) << opened.toStdString();
    Disconnect();
}

// ---- meters that answer late, lose a reply, or talk between replies -------------------------

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a poll may follow an unanswered one: ten seconds, and room for a loaded machine.
constexpr milliseconds kLongestPollGap{10000 + 1000};

milliseconds LongestGap(const QList<Clock::time_point>& times)
{
    milliseconds longest{0};
    for (qsizetype i = 1; i < times.size(); ++i)
        longest = std::max(longest, std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]));
    return longest;
}

QByteArray Line(const QByteArray& text) { return text + '\n'; }

// Poll `poll`'s reading made `size` bytes long (without its line end), longer than a reply may be,
// by zeros after its main value's point: what lies past any cap is a reading of main value 0.
QByteArray ZeroPadded(int poll, qsizetype size)
{
    const QByteArray reading = NumberedReply(poll);
    const qsizetype comma = reading.indexOf(',');
    return reading.left(comma) + '.' + QByteArray(size - reading.size() - 1, '0') + reading.mid(comma);
}

// ... by spaces before it: what lies past any cap is the reading itself.
QByteArray SpacePadded(int poll, qsizetype size)
{
    const QByteArray reading = NumberedReply(poll);
    return QByteArray(size - reading.size(), ' ') + reading;
}

struct MeterBehaviour {
    const char* name;
    int cycleMs = 500;  // the poll period
    // The bytes that answer poll `poll`, `since` after the first poll, line ends included; empty: no
    // answer. nullptr: its reading and a line end. A reading counts as sent when the answer holds
    // it as a whole line.
    std::function<QByteArray(int poll, milliseconds since)> answer = nullptr;
    std::function<int(int poll)> delayMs = nullptr;  // nullptr: at once
    int pieces = 1;                                  // the answer in this many writes ...
    int pieceGapMs = 0;                              // ... this far apart
    int repeatMs = 0;                                // each answer sent again this long after it
    QByteArray chatter = "STAT:IDLE";                // a line sent between answers ...
    int chatterMs = 0;                               // ... this often; 0: none
    QByteArray waiting = {};                         // in the port before the program opens it
    int rows = 0;                                    // readings to wait for
    int timeouts = 0;                                // "Read Serial port timeout" lines; -1: at least one
    bool saysLate = false;                           // the log box says once that the meter answers late
    // The meter sends readings unasked: a row may be another reading than its poll's, which the
    // log box says once; nothing else is checked of the rows.
    bool unasked = false;
    int joined = 0;                         // lines refused as holding more than one reading
    // The size of each over-long line the meter sends (without its line end): every one is
    // dropped whole with an Error line that gives this size.
    qsizetype overLong = 0;
    milliseconds shortestGap = milliseconds(0);  // between polls
};

void PrintTo(const MeterBehaviour& behaviour, std::ostream* os) { *os << behaviour.name; }

class MeterBehaviourTest : public PollReplyTest, public ::testing::WithParamInterface<MeterBehaviour> {};

TEST_P(MeterBehaviourTest, EveryReadingIsItsOwnPollsNoneIsLostAndPollingGoesOn)
{
    const MeterBehaviour& b = GetParam();
    Config::SetKey("test", "send_cycle", QString::number(b.cycleMs));
    struct Meter {
        std::mutex mutex;
        int polls = 0;
        Clock::time_point first;
        QList<int> readingsSent;
    };
    auto state = std::make_shared<Meter>();
    // Called first for each line, on the meter's reader thread: counts the poll.
    meter.SetReplyDelay([state, delay = b.delayMs](const QByteArray& line) {
        if (line != "FETCh?")
            return 0;
        std::lock_guard lock(state->mutex);
        if (++state->polls == 1)
            state->first = Clock::now();
        return delay ? delay(state->polls) : 0;
    });
    meter.SetResponder([state, answer = b.answer](const QByteArray& line) {
        if (line != "FETCh?")
            return QByteArray();
        std::lock_guard lock(state->mutex);
        const int poll = state->polls;
        const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - state->first);
        const QByteArray out = answer ? answer(poll, since) : Line(NumberedReply(poll));
        const QByteArray reading = Line(NumberedReply(poll));
        if (out.startsWith(reading) || out.contains('\n' + reading))
            state->readingsSent.append(poll);
        return out;
    });
    meter.SetReplyPieces(b.pieces, b.pieceGapMs);
    meter.SetRepeat(b.repeatMs);
    if (b.chatterMs > 0)
        meter.SetChatter(b.chatter, b.chatterMs);
    if (!b.waiting.isEmpty()) {
        ASSERT_TRUE(meter.Write(b.waiting));
        ASSERT_TRUE(meter.WaitForSent(5000));
    }
    Tests::EventRecorder events;

    Connect();
    ASSERT_TRUE(WaitUntil([&] { return Stored() >= b.rows; }, 90000)) << Stored() << " readings accepted";
    const QString logBox = vm->LogHandle();
    const QList<Clock::time_point> polls = meter.ReceivedTimes("FETCh?");
    Disconnect();

    const milliseconds gap = LongestGap(polls);
    milliseconds shortest = gap;
    for (qsizetype i = 1; i < polls.size(); ++i)
        shortest = std::min(shortest, std::chrono::duration_cast<milliseconds>(polls[i] - polls[i - 1]));
    std::printf("%s: %d polls, %lld readings stored, gaps between polls %lld to %lld ms\n", b.name, int(polls.size()),
                static_cast<long long>(Rows().size()), static_cast<long long>(shortest.count()),
                static_cast<long long>(gap.count()));
    EXPECT_LE(gap, kLongestPollGap);
    EXPECT_GE(shortest, b.shortestGap);
    const int timeouts = int(logBox.count(QStringLiteral("Read Serial port timeout")));
    if (b.timeouts < 0)
        EXPECT_GE(timeouts, 1);
    else
        EXPECT_EQ(timeouts, b.timeouts) << logBox.toStdString();
    EXPECT_EQ(logBox.count(QStringLiteral("The meter answers late")), b.saysLate ? 1 : 0) << logBox.toStdString();
    EXPECT_EQ(logBox.count(QStringLiteral("The meter sends readings it was not asked for")), b.unasked ? 1 : 0)
        << logBox.toStdString();
    EXPECT_EQ(events.Messages(LogLevel::Error).filter(QStringLiteral("more than one reading")).size(), b.joined);
    const QStringList overLong = events.Messages(LogLevel::Error).filter(QStringLiteral("reply framer"));
    EXPECT_EQ(overLong.isEmpty(), b.overLong == 0) << overLong.join(u'\n').toStdString();
    for (const QString& error : overLong)
        EXPECT_EQ(error, QStringLiteral("reply framer: dropped a line of %1 bytes (more than 65536)").arg(b.overLong));
    if (b.unasked) {
        EXPECT_GE(int(Rows().size()), b.rows);
        return;
    }

    ExpectEveryRowIsItsOwnPollsReply(b.rows);
    QList<int> handed;
    {
        std::lock_guard lock(mutex);
        handed = storedNumbers;
    }
    QList<int> lost;
    {
        std::lock_guard lock(state->mutex);
        for (const int poll : state->readingsSent)
            if (poll <= handed.last() && !handed.contains(poll))
                lost.append(poll);
    }
    EXPECT_TRUE(lost.isEmpty()) << "readings sent and not stored: " << QString::number(lost.size()).toStdString();
}

QByteArray NoAnswerTo(int lost, int poll) { return poll == lost ? QByteArray() : Line(NumberedReply(poll)); }

INSTANTIATE_TEST_SUITE_P(
    Meters, MeterBehaviourTest,
    ::testing::Values(
        MeterBehaviour{.name = "LosesOneReplyOnATalkativeLine",
                       .answer = [](int poll, milliseconds) { return NoAnswerTo(3, poll); },
                       .chatterMs = 200, .rows = 6, .timeouts = 1},
        // Ten seconds after the garbled reply's poll is no tick of a 3 s timer: the next poll goes
        // at ten seconds all the same.
        MeterBehaviour{.name = "GarblesOneReplyOnATalkativeLine", .cycleMs = 3000,
                       .answer =
                           [](int poll, milliseconds) {
                               return Line(poll == 3 ? QByteArray("3,0.01#@!R,Q,AU\xff\x01TO") : NumberedReply(poll));
                           },
                       .chatterMs = 200, .rows = 4, .timeouts = 1},
        MeterBehaviour{.name = "FallsSilentForTwelveSecondsWhileItsStatusLinesGoOn",
                       .answer =
                           [](int poll, milliseconds since) {
                               return since >= milliseconds(1000) && since < milliseconds(13000)
                                          ? QByteArray()
                                          : Line(NumberedReply(poll));
                           },
                       .chatterMs = 200, .rows = 5, .timeouts = -1},
        MeterBehaviour{.name = "AnswersEveryPollAfterFiveSeconds", .delayMs = [](int) { return 5000; }, .rows = 3,
                       .timeouts = 1, .saysLate = true},
        MeterBehaviour{.name = "AnswersEveryFourthPollFiveSecondsLate",
                       .delayMs = [](int poll) { return poll % 4 == 0 ? 5000 : 0; }, .rows = 9, .timeouts = 2,
                       .saysLate = true},
        MeterBehaviour{.name = "StartsThreeSecondsLateInPiecesFarApart", .delayMs = [](int) { return 3000; },
                       .pieces = 3, .pieceGapMs = 900, .rows = 3, .timeouts = 1, .saysLate = true},
        MeterBehaviour{.name = "AnswersAfterTwoAndAHalfSeconds", .delayMs = [](int) { return 2500; }, .rows = 4,
                       .timeouts = 1, .saysLate = true},
        MeterBehaviour{.name = "TakesTwoSecondsAndAQuarterForTheReplysPieces", .pieces = 4, .pieceGapMs = 750,
                       .rows = 4, .timeouts = 1, .saysLate = true},
        // Slower than the period, yet prompt: each poll waits for the next tick after its answer.
        MeterBehaviour{.name = "AnswersInSixHundredMillisecondsAtAPeriodOfFiveHundred",
                       .delayMs = [](int) { return 600; }, .rows = 5, .shortestGap = milliseconds(900)},
        // What the port held before the program opened it: a reading, and one begun, never ended.
        MeterBehaviour{.name = "HoldsAReadingAndAnUnfinishedOneInThePortBeforeTheOpen",
                       .waiting = Line(NumberedReply(900000)) + NumberedReply(900001), .rows = 4},
        // The next line holds both replies; once the next poll is written, what came before is gone.
        MeterBehaviour{.name = "LosesTheLineEndOfEveryFourthReply",
                       .answer =
                           [](int poll, milliseconds) {
                               return poll % 4 == 0 ? NumberedReply(poll) : Line(NumberedReply(poll));
                           },
                       .rows = 6, .timeouts = 1},
        MeterBehaviour{.name = "JoinsAReadingOfItsOwnToEveryFourthAnswer",
                       .answer =
                           [](int poll, milliseconds) {
                               const QByteArray answer = Line(NumberedReply(poll));
                               return poll % 4 == 0 ? NumberedReply(900000 + poll) + answer : answer;
                           },
                       .rows = 6, .joined = 1},
        // The parser takes a reading of 14 fields and more: so does the worker.
        MeterBehaviour{.name = "AnswersWithFourteenFieldsOfItsOwn",
                       .answer = [](int poll, milliseconds) { return Line(NumberedReply(poll).split(',').mid(0, 14).join(',')); },
                       .rows = 4},
        // Nothing of a line longer than a reply may be is stored, whatever lies past the cap.
        MeterBehaviour{.name = "SendsA70000ByteReadingEveryThirdPoll",
                       .answer =
                           [](int poll, milliseconds) {
                               return Line(poll % 3 == 0 ? ZeroPadded(poll, 70000) : NumberedReply(poll));
                           },
                       .rows = 4, .timeouts = -1, .overLong = 70000},
        // ... also when the next poll is written between the cap and the line end: its reading
        // follows the rest of that line.
        MeterBehaviour{.name = "SendsA70000ByteReadingWhoseRestFollowsTheNextPoll",
                       .answer =
                           [](int poll, milliseconds) {
                               if (poll % 3 == 0)
                                   return SpacePadded(poll, 70000).left(66000);
                               const QByteArray reading = Line(NumberedReply(poll));
                               return poll % 3 == 1 && poll > 1 ? Line(SpacePadded(poll - 1, 70000).mid(66000)) + reading
                                                                : reading;
                           },
                       .rows = 4, .timeouts = -1, .overLong = 70000},
        MeterBehaviour{.name = "FollowsEveryFifthReadingWithSixteenStatusLinesAtOnce",
                       .answer =
                           [](int poll, milliseconds) {
                               QByteArray answer = Line(NumberedReply(poll));
                               for (int i = 0; poll % 5 == 0 && i < 16; ++i)
                                   answer += Line("STAT:IDLE");
                               return answer;
                           },
                       .rows = 12},
        // Readings the meter was not asked for: rows cannot be told from their polls', but the
        // operator is told.
        MeterBehaviour{.name = "SendsEveryReadingAgainLater", .delayMs = [](int) { return 300; }, .repeatMs = 400,
                       .rows = 6, .unasked = true},
        MeterBehaviour{.name = "SendsReadingsOfItsOwn", .chatter = NumberedReply(900000), .chatterMs = 770,
                       .rows = 6, .unasked = true}),
    [](const ::testing::TestParamInfo<MeterBehaviour>& info) { return std::string(info.param.name); });

// Closed while a poll waits and opened again: polls resume once that poll's answer came or is too
// old to come, never later than ten seconds after it, and the answer goes to no request; the log
// box says why no reading comes meanwhile, and for how long at most. An answer that reached the
// port while it was closed is dropped with the rest of what came before the open: when it came is
// unknown. With nothing owed polls resume at once.
TEST_F(PollReplyReopenTest, PollingResumesAfterAReopenWithinTheOwedPollsTime)
{
    Config::SetKey("test", "send_cycle", "500");
    AnswerAllButWithheld();
    meter.SetReplyDelay([](const QByteArray& line) { return line == "FETCh?" ? 1500 : 0; });
    meter.SetChatter("STAT:IDLE", 200);
    Connect();
    const struct {
        const char* name;
        bool withhold;      // the meter does not answer the poll in flight at the close ...
        int answerAfterMs;  // ... but the test does, this long after the open; -1: never. The first
                            // poll after the open then goes unanswered too, so that the answer
                            // shows if it is handed to that poll.
        bool heldToTheEnd;  // no poll until ten seconds after the owed one
    } cases[] = {{"its answer comes while the port is closed", false, -1, true},
                 {"its answer never comes", true, -1, true},
                 {"its answer comes two seconds after the open, among status lines", true, 2000, false}};
    QList<int> owed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(AwaitAccepted(accepted + 2));
        const int polls = Polls();
        if (c.withhold)
            WithholdTheNextPoll();
        else
            ASSERT_TRUE(WaitUntil([&] { return Polls() > polls; }));
        owed.append(Polls());
        const Clock::time_point owedPoll = meter.ReceivedTimes("FETCh?").last();
        std::this_thread::sleep_for(milliseconds(50));
        vm->ClickBtn({});  // close
        std::this_thread::sleep_for(milliseconds(3000));
        const int pollsAtOpen = Polls();
        if (c.answerAfterMs >= 0)
            Withhold(1);
        const qsizetype logBefore = vm->LogHandle().size();
        vm->ClickBtn({});  // open
        static const QRegularExpression waiting(QStringLiteral(
            "Waiting for the meter's answer to a poll sent before the port was closed: the next poll goes when it "
            "comes, in (\\d+\\.\\d) s at most\n"));
        QString said;
        EXPECT_TRUE(WaitUntil([&] {
            said = vm->LogHandle().mid(logBefore);
            return said.contains(QStringLiteral("Waiting for"));
        }));
        QRegularExpressionMatchIterator each = waiting.globalMatch(said);
        ASSERT_TRUE(each.hasNext()) << said.toStdString();
        const double atMost = each.next().captured(1).toDouble();
        EXPECT_FALSE(each.hasNext()) << said.toStdString();
        EXPECT_GE(atMost, 5.0);  // ten seconds after the owed poll, three and more after the close
        EXPECT_LE(atMost, 7.0);
        if (c.answerAfterMs >= 0) {
            std::this_thread::sleep_for(milliseconds(c.answerAfterMs));
            ASSERT_TRUE(meter.Write(NumberedReply(owed.last()) + '\n'));
        }
        ASSERT_TRUE(WaitUntil([&] { return Polls() > pollsAtOpen; }));
        const auto after =
            std::chrono::duration_cast<milliseconds>(meter.ReceivedTimes("FETCh?").at(pollsAtOpen) - owedPoll);
        std::printf("%s: first poll %lld ms after the owed one\n", c.name, static_cast<long long>(after.count()));
        EXPECT_LE(after, kLongestPollGap);
        if (c.heldToTheEnd) {
            EXPECT_GE(after, milliseconds(10000 - 100));
        }
    }
    {
        SCOPED_TRACE("nothing owed");
        ASSERT_TRUE(AwaitAccepted(accepted + 2));
        vm->ClickBtn({});  // close right after a reading, before the next poll's
        const int pollsAtOpen = Polls();
        const Clock::time_point open = Clock::now();
        vm->ClickBtn({});  // open
        ASSERT_TRUE(WaitUntil([&] { return Polls() > pollsAtOpen; }));
        EXPECT_EQ(vm->LogHandle().count(QStringLiteral("Waiting for the meter's answer")), 3);
        const auto after = std::chrono::duration_cast<milliseconds>(meter.ReceivedTimes("FETCh?").at(pollsAtOpen) - open);
        std::printf("nothing owed: first poll %lld ms after the open\n", static_cast<long long>(after.count()));
        EXPECT_LE(after, milliseconds(1000 + 2000));
    }
    ASSERT_TRUE(AwaitAccepted(accepted + 1));
    Disconnect();
    ExpectEveryRowIsItsOwnPollsReply(6);
    std::lock_guard lock(mutex);
    for (const int number : owed)
        EXPECT_FALSE(storedNumbers.contains(number)) << "the answer to poll " << number << " was handed over";
}

} // namespace
