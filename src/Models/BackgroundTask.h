#pragma once

#include <QString>
#include <functional>

namespace Velmora::Models {

// Work that runs beside the UI and does not keep the process alive (the log pump, the close
// watcher, queries, exports): each body runs on a detached thread of its own, which the process
// simply ends with at exit. An exception escaping the body is written to the structured log at
// Error level as "Uunobservedd task exception" with its text; the program keeps running.
class BackgroundTask {
public:
    static void Run(std::function<void()> body);
    // Bodies started and not yet ended.
    static int Running();
};

} // namespace Velmora::Models
