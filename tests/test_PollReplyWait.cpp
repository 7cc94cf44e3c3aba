// The rules of a poll's wait, on a clock the test moves: when a poll is reported unanswered, when
// the next may go, which reading is whose, and how the wait follows a meter that answers late.
#include "ViewModels/PollReplyWait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Velmora::ViewModels::PollReplyWait;
using Kind = PollReplyWait::Kind;
using std::chrono::milliseconds;

namespace {

const PollReplyWait::TimePoint t0{std::chrono::hours(1)};

PollReplyWait::TimePoint At(int ms) { return t0 + milliseconds(ms); }

// One step of a script: at `ms`, a poll is written, a reading arrives, a connection is made, or the
// clock is looked at; with what the step must give.
struct Step {
    enum What { Poll, Reading, Connect, Look } what;
    int ms;
    // Reading
    Kind kind = Kind::Unasked;
    bool late = false;
    std::optional<int> changedWait = std::nullopt;
    bool firstLengthening = false;
    // Look
    bool timedOut = false;
    bool gaveUp = false;
    // after every step
    bool outstanding = false;
    // Reading
    bool firstUnasked = false;
};

Step PollAt(int ms) { return {Step::Poll, ms, Kind::Unasked, false, std::nullopt, false, false, false, true}; }
Step ConnectAt(int ms, bool outstanding) { return {Step::Connect, ms, {}, false, {}, false, false, false, outstanding}; }
Step LookAt(int ms, bool timedOut, bool gaveUp, bool outstanding)
{
    return {Step::Look, ms, {}, false, {}, false, timedOut, gaveUp, outstanding};
}
Step ReadingAt(int ms, Kind kind, bool late = false, std::optional<int> changedWait = std::nullopt,
               bool firstLengthening = false)
{
    return {Step::Reading, ms, kind, late, changedWait, firstLengthening, false, false, false};
}

// A reading while no poll waits; `told`: the first of the connection since its first poll.
Step UnaskedAt(int ms, bool told)
{
    Step step = ReadingAt(ms, Kind::Unasked);
    step.firstUnasked = told;
    return step;
}

struct Script {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class PollReplyWaitScript : public ::testing::TestWithParam<Script> {};

} // namespace

TEST_P(PollReplyWaitScript, GivesWhatEachStepExpects)
{
    PollReplyWait wait;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + " at " + std::to_string(step.ms) + " ms");
        switch (step.what) {
        case Step::Poll:
            wait.PollWritten(At(step.ms));
            break;
        case Step::Connect:
            wait.Connected(At(step.ms));
            break;
        case Step::Look: {
            const PollReplyWait::Turn turn = wait.Advance(At(step.ms));
            EXPECT_EQ(turn.timedOut, step.timedOut);
            EXPECT_EQ(turn.gaveUp, step.gaveUp);
            break;
        }
        case Step::Reading: {
            const PollReplyWait::Reading reading = wait.ReadingArrived(At(step.ms));
            EXPECT_EQ(int(reading.kind), int(step.kind));
            EXPECT_EQ(reading.late, step.late);
            EXPECT_EQ(reading.changedWait ? std::optional<int>(int(reading.changedWait->count())) : std::nullopt,
                      step.changedWait);
            EXPECT_EQ(reading.firstLengthening, step.firstLengthening);
            EXPECT_EQ(reading.firstUnasked, step.firstUnasked);
            break;
        }
        }
        EXPECT_EQ(wait.Outstanding(), step.outstanding);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PollReplyWaitScript,
    ::testing::Values(
        Script{"PromptAnswerIsThePollsAndFreesTheNext",
               {PollAt(0), LookAt(30, false, false, true), ReadingAt(40, Kind::Answer),
                UnaskedAt(60, true)}},
        // The usual wait is 201 tries 10 ms apart; the next poll waits for the meter, whatever else
        // arrives, until ten seconds after the unanswered one.
        Script{"UnansweredPollTimesOutThenHoldsTheNextUntilTenSeconds",
               {PollAt(0), LookAt(2009, false, false, true), LookAt(2010, true, false, true),
                LookAt(2011, false, false, true), LookAt(9999, false, false, true), LookAt(10000, false, true, false),
                LookAt(10001, false, false, false), UnaskedAt(10050, true)}},
        Script{"ClockThatJumpsPastBothGivesBothAtOnce", {PollAt(0), LookAt(30000, true, true, false)}},
        // A late reading within ten seconds is the unanswered poll's own: no other was written.
        Script{"LateReadingIsTheUnansweredPollsAndLengthensTheWaitOnce",
               {PollAt(0), LookAt(2010, true, false, true), ReadingAt(5000, Kind::Answer, true, 6250, true),
                PollAt(5500), LookAt(7510, false, false, true), ReadingAt(10600, Kind::Answer),
                PollAt(11000), ReadingAt(11100, Kind::Answer, false, 2010),
                // late again: a longer wait, but the log box was told already on this connection
                PollAt(12000), LookAt(14010, true, false, true), ReadingAt(15000, Kind::Answer, true, 3750)}},
        Script{"ReadingPastTheWaitBeforeTheClockWasLookedAtIsLate",
               {PollAt(0), ReadingAt(2500, Kind::Answer, true, 3130, true)}},
        Script{"LengthenedWaitStopsAtTenSeconds",
               {PollAt(0), LookAt(2010, true, false, true), ReadingAt(9000, Kind::Answer, true, 10000, true),
                PollAt(9100), LookAt(19099, false, false, true), LookAt(19100, true, true, false)}},
        // A reopen: the closed connection's poll may still be answered; that answer is nobody's.
        Script{"PollOfAClosedConnectionHoldsTheNewOnesUntilItsAnswer",
               {PollAt(0), ConnectAt(50, true), LookAt(3000, false, false, true), ReadingAt(3100, Kind::Owed),
                ReadingAt(3200, Kind::Unasked)}},
        Script{"PollOfAClosedConnectionHoldsTheNewOnesAtMostTenSeconds",
               {PollAt(0), LookAt(2010, true, false, true), ConnectAt(3000, true), LookAt(9999, false, false, true),
                LookAt(10000, false, true, false), ReadingAt(10100, Kind::Unasked)}},
        Script{"OldPollDoesNotHoldANewConnection",
               {PollAt(0), LookAt(2010, true, false, true), ConnectAt(10000, false), ReadingAt(10100, Kind::Unasked)}},
        // Told once per connection, and only once it has polled: what comes before is what the port
        // held from before.
        Script{"ReadingThatNoPollWaitsForIsToldOncePerConnection",
               {UnaskedAt(0, false), PollAt(100), ReadingAt(150, Kind::Answer), UnaskedAt(200, true),
                UnaskedAt(300, false), PollAt(400), ReadingAt(450, Kind::Answer), UnaskedAt(460, false),
                ConnectAt(500, false), UnaskedAt(550, false), PollAt(600), ReadingAt(650, Kind::Answer),
                UnaskedAt(700, true)}},
        Script{"NewConnectionStartsWithTheUsualWait",
               {PollAt(0), ReadingAt(4000, Kind::Answer, true, 5000, true), ConnectAt(5000, false), PollAt(6000),
                LookAt(8010, true, false, true), ReadingAt(9000, Kind::Answer, true, 3750, true)}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// The log box says how long at most a reopened connection waits for a closed one's poll.
TEST(PollReplyWait, OwedForIsTheTimeLeftUntilTheOwedPollIsTenSecondsOld)
{
    PollReplyWait wait;
    wait.PollWritten(At(0));
    EXPECT_EQ(wait.OwedFor(At(1000)), std::nullopt);  // a poll of this connection is no debt
    wait.Connected(At(3050));
    EXPECT_EQ(wait.OwedFor(At(3050)), milliseconds(6950));
    EXPECT_EQ(wait.OwedFor(At(9999)), milliseconds(1));
    EXPECT_EQ(wait.ReadingArrived(At(4000)).kind, Kind::Owed);
    EXPECT_EQ(wait.OwedFor(At(4000)), std::nullopt);
    wait.Connected(At(5000));
    EXPECT_EQ(wait.OwedFor(At(5000)), std::nullopt);
}
