#pragma once

#include <QString>
#include <functional>

namespace Velmora::Models {

// Threads that keep the process alive (the serial worker and the record store's writer): the
// program's exit path waits for every thread started here before the process ends.
class ForegroundThreads {
public:
    static void Start(const QString& name, std::function<void()> body);
    // Waits until every started thread has ended; called once on the exit path.
    static void JoinAll();
    static int Running();
};

} // namespace Velmora::Models
