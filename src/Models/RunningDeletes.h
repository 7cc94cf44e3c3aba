#pragma once

#include <chrono>

namespace Velmora::Models {

// Deletes confirmed and not yet ended: the program's exit waits for them. One that the program
// ends without is never committed afterwards, so its rows stay whatever becomes of its thread
// (an uncommitted delete is rolled back, at the latest when the file is next opened).
class RunningDeletes {
public:
    RunningDeletes() = delete;

    // From the operator's confirmation until the Delete's task has ended.
    static void Begin();
    static void End();
    static int Count();

    // Held by a Delete from the moment it begins to commit until the commit has returned; false
    // (and nothing held) once the program has ended without waiting, when the Delete must roll
    // back instead.
    class Commit {
    public:
        Commit();
        ~Commit();
        Commit(const Commit&) = delete;
        Commit& operator=(const Commit&) = delete;
        explicit operator bool() const { return _held; }

    private:
        bool _held = false;
    };

    // Whether the program has ended without waiting for the Deletes.
    static bool Abandoned();

    // For a program that ends without waiting for them: no Delete commits from now on. Waits up
    // to `limit` for commits already under way, and returns how many of the running Deletes have
    // not committed: their rows are kept.
    static int Abandon(std::chrono::milliseconds limit);
};

} // namespace Velmora::Models
