#include "PeriodicTimer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Velmora::Platform {

using Clock = std::chrono::steady_clock;

struct PeriodicTimer::Impl {
    std::chrono::milliseconds interval;
    std::function<void()> tick;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool running = false;
    bool quit = false;
    // Bumped by every Start, so a Stop followed by a Start restarts the period from that Start.
    std::uint64_t generation = 0;
    std::thread thread;

    void Loop()
    {
        std::unique_lock lock(mutex);
        while (!quit) {
            if (!running) {
                wake.wait(lock, [this] { return quit || running; });
                continue;
            }
            const std::uint64_t started = generation;
            auto due = Clock::now() + interval;
            while (!quit && running && generation == started) {
                if (wake.wait_until(lock, due, [&] { return quit || !running || generation != started; }))
                    break;
                lock.unlock();
                tick();  // not under the lock: the tick may call Start or Stop
                lock.lock();
                due += interval;
                // A tick that overran whole periods does not produce a burst of catch-up ticks.
                const auto now = Clock::now();
                if (due <= now)
                    due = now + interval;
            }
        }
    }
};

PeriodicTimer::PeriodicTimer(int intervalMs, std::function<void()> tick) : _impl(std::make_unique<Impl>())
{
    _impl->interval = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1);
    _impl->tick = std::move(tick);
    _impl->thread = std::thread([impl = _impl.get()] { impl->Loop(); });
}

PeriodicTimer::~PeriodicTimer()
{
    {
        std::lock_guard lock(_impl->mutex);
        _impl->quit = true;
    }
    _impl->wake.notify_all();
    if (_impl->thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own tick: the loop still needs its state when the tick returns, sees
        // quit and ends; that state is left behind rather than freed under it.
        _impl->thread.detach();
        (void)_impl.release();
    } else {
        _impl->thread.join();
    }
}

void PeriodicTimer::Start()
{
    {
        std::lock_guard lock(_impl->mutex);
        if (_impl->running)
            return;
        _impl->running = true;
        ++_impl->generation;
    }
    _impl->wake.notify_all();
}

void PeriodicTimer::Stop()
{
    {
        std::lock_guard lock(_impl->mutex);
        if (!_impl->running)
            return;
        _impl->running = false;
    }
    _impl->wake.notify_all();
}

bool PeriodicTimer::IsRunning() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->running;
}

int PeriodicTimer::Interval() const { return int(_impl->interval.count()); }

} // namespace Velmora::Platform
