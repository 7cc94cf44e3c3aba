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
// Delete could still begin to commit afterwards.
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
    const int left = RunningDeletes::Abandon(commitEndsInTime ? 60s : 0ms);
    letGo = true;
    committer.join();
    const bool later = bool(RunningDeletes::Commit());
    std::fprintf(stderr, "begun %d, left %d, a later commit %s\n", int(begun.load()), left,
                 later ? "begins" : "is refused");
    std::fflush(stderr);
    return later || !begun ? -1 : left;
}

// The program ends without waiting for the Deletes: none begins to commit afterwards, and every
// one that has not committed is counted, a commit that outlasts the wait among them. Abandoning is
// for good, so each case runs in a process of its own.
TEST(RunningDeletesDeathTest, AbandonCountsEveryDeleteThatHasNotCommitted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(abandonWithACommitUnderWay(true)), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(std::_Exit(abandonWithACommitUnderWay(false)), ::testing::ExitedWithCode(3), "");
}

} // namespace
