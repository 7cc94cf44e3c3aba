#pragma once

#include <functional>
#include <memory>

namespace Velmora::Platform {

// A repeating timer on a thread of its own, so it keeps ticking while the UI thread is busy.
// Start and Stop may be called from any thread, also from the tick itself.
class PeriodicTimer {
public:
    PeriodicTimer(int intervalMs, std::function<void()> tick);
    ~PeriodicTimer();
    void Start();
    void Stop();
    bool IsRunning() const;
    int Interval() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Velmora::Platform
