/*
 * Runs named threads that the exit path waits for, each tracked in a process-wide registry under
 * one mutex. Start takes out entries already flagged done before launching the new thread, and a
 * body's exception is logged instead of ending the process. JoinAll drains the list in rounds
 * until one finds it empty; Running reads a counter kept apart from the list.
 */
#include "ForegroundThreads.h"

#include "StructuredLog.h"

#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace Velmora::Models {

namespace {

struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Registry {
    std::mutex mutex;
    std::list<Entry> threads;
    std::atomic<int> running{0};
};

// Never destroyed: a thread may still be ending while the process exits.
Registry& registry()
{
    static Registry* r = new Registry();
    return *r;
}

} // namespace

void ForegroundThreads::Start(const QString& name, std::function<void()> body)
{
    Registry& r = registry();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Entry> finished;
    std::lock_guard lock(r.mutex);
    // Threads that have ended are joined here, so the list only holds live ones.
    for (auto it = r.threads.begin(); it != r.threads.end();) {
        if (it->done->load()) {
            // Moved out with splice, which keeps the std::thread objects intact; they are joined
            // at the end of Start, after their bodies have already returned.
            finished.splice(finished.end(), r.threads, it++);
        } else {
            ++it;
        }
    }
    // Raised before the thread is created, so Running already counts a thread that has been
    // started but not yet scheduled.
    r.running.fetch_add(1);
    // Linux thread names hold 15 characters plus the terminator; a longer name makes
    // pthread_setname_np fail.
    const std::string threadName = name.left(15).toStdString();
    r.threads.push_back(Entry{std::thread([body = std::move(body), done, threadName] {
                                  pthread_setname_np(pthread_self(), threadName.c_str());
                                  try {
                                      body();
                                  } catch (...) {
                                      StructuredLog::Error(QStringLiteral("Unhandled exception"),
                                                           StructuredLog::ExceptionText(std::current_exception()));
                                  }
                                  registry().running.fetch_sub(1);
                                  done->store(true);
                              }),
                              done});
    for (Entry& entry : finished)
        entry.thread.join();
}

void ForegroundThreads::JoinAll()
{
    Registry& r = registry();
    const auto self = std::this_thread::get_id();
    for (;;) {
        std::list<Entry> batch;
        {
            std::lock_guard lock(r.mutex);
            batch.swap(r.threads);
        }
        if (batch.empty())
            return;
        // A thread that starts another while we wait leaves it in the list for the next round.
        for (Entry& entry : batch) {
            // A thread that calls JoinAll cannot join its own std::thread, which would throw; it
            // is detached instead.
            if (entry.thread.get_id() == self)
                entry.thread.detach();
            else
                entry.thread.join();
        }
    }
}

int ForegroundThreads::Running() { return registry().running.load(); }

} // namespace Velmora::Models
