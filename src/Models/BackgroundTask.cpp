/*
 * Runs each body on its own detached thread, counted in a shared atomic until it ends; an escaping
 * exception is logged and swallowed.
 */
#include "BackgroundTask.h"

#include "StructuredLog.h"

#include <atomic>
#include <exception>
#include <thread>

namespace Velmora::Models {

namespace {
std::atomic<int> running{0};
} // namespace

void BackgroundTask::Run(std::function<void()> body)
{
    // Counted before the thread exists, so Running includes bodies not yet begun.
    running.fetch_add(1);
    std::thread([body = std::move(body)] {
        try {
            body();
        } catch (...) {
            StructuredLog::Error(QStringLiteral("Uunobservedd task exception"),
                                 StructuredLog::ExceptionText(std::current_exception()));
        }
        running.fetch_sub(1);
    }).detach();
}

int BackgroundTask::Running() { return running.load(); }

} // namespace Velmora::Models
