#include "RunningDeletes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Velmora::Models {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable committed;
    int running = 0;
    int committing = 0;
    std::atomic<bool> abandoned{false};
};

// Never destroyed: a Delete's thread may still end while the process exits.
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

} // namespace

void RunningDeletes::Begin()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.running;
}

void RunningDeletes::End()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    --r.running;
}

int RunningDeletes::Count()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

RunningDeletes::Commit::Commit()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.abandoned.load())
        return;
    ++r.committing;
    _held = true;
}

RunningDeletes::Commit::~Commit()
{
    if (!_held)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    --r.committing;
    r.committed.notify_all();
}

bool RunningDeletes::Abandoned()
{
    return registry().abandoned.load();
}

int RunningDeletes::Abandon(std::chrono::milliseconds limit)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.abandoned.store(true);
    // A Delete that is not committing now never will; one that is either ends its commit in time
    // or is cut off with the process, before its commit took effect.
    const int neverCommit = std::max(0, r.running - r.committing);
    r.committed.wait_for(lock, limit, [&r] { return r.committing == 0; });
    return neverCommit + r.committing;
}

} // namespace Velmora::Models
