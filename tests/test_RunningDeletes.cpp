#include "Models/RunningDeletes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using Velmora::Models::RunningDeletes;

namespace {

using namespace std::chrono_literals;

// Three Deletes run, one of them committing, when the program ends without them; that commit ends
// while the program waits for it, or outlasts the wait. Returns what Abandon said, or -1 when a
// Delete could still begin to commit afterwards or a wait for a commit that ended in time ran on
// to its limit.
int abandonWithACommitUnderWay(bool commitEndsInTime)
{
    for (int i = 0; i < 3; ++i)
        RunningDeletes::Begin();
    std::atomic<bool> begun{false};
    std::atomic<bool> letGo{false};
    std::thread committer([&] {
        const RunningDeletes::Commit commit;
        begun = bool(commit);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!(commitEndsInTime ? RunningDeletes::Abandoned() : letGo.load())
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!begun && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // The commit ends within milliseconds of the abandon: half the limit is far beyond that on any
    // machine, and well short of the limit itself.
    const auto limit = commitEndsInTime ? std::chrono::milliseconds(20s) : 0ms;
    const auto abandoning = std::chrono::steady_clock::now();
    const int left = RunningDeletes::Abandon(limit);
    const auto waited = std::chrono::steady_clock::now() - abandoning;
    letGo = true;
    committer.join();
    const bool later = bool(RunningDeletes::Commit());
    const bool waitedOn = commitEndsInTime && waited >= limit / 2;
    std::fprintf(stderr, "begun %d, left %d, waited %lld ms, a later commit %s\n", int(begun.load()), left,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
                 later ? "begins" : "is refused");
    std::fflush(stderr);
    return later || !begun || waitedOn ? -1 : left;
}

// The program ends without waiting for the Deletes: none begins to commit afterwards, and every
// one that has not committed is counted, a commit that outlasts the wait among them; the wait ends
// as soon as the commit under way has. Abandoning is for good, so each case runs in a process of
// its own.
TEST(RunningDeletesDeathTest, AbandonCountsEveryDeleteThatHasNotCommitted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(abandonWithACommitUnderWay(true)), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(std::_Exit(abandonWithACommitUnderWay(false)), ::testing::ExitedWithCode(3), "");
}

} // namespace
