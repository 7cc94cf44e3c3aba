#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace Velmora::Tests {

// Runs the event loop until `condition` holds or `timeoutMs` has passed (long enough for the
// sanitizer build on a loaded machine).
template <typename Condition>
bool WaitWithEvents(Condition condition, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace Velmora::Tests
