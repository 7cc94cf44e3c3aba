#include "RunningExports.h"

#include <atomic>

namespace Velmora::Models {

namespace {
std::atomic<int> running{0};
} // namespace

void RunningExports::Begin() { running.fetch_add(1); }

void RunningExports::End() { running.fetch_sub(1); }

int RunningExports::Count() { return running.load(); }

} // namespace Velmora::Models
