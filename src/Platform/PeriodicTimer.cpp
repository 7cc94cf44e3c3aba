// Placeholder until the poll timer lands.
#include "PeriodicTimer.h"

namespace Velmora::Platform {
struct PeriodicTimer::Impl {};
PeriodicTimer::~PeriodicTimer() = default;
} // namespace Velmora::Platform
