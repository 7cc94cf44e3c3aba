// Placeholder until the serial link lands.
#include "SerialLink.h"

namespace Velmora::Platform {
struct SerialLink::Impl {};
SerialLink::SerialLink() = default;
SerialLink::~SerialLink() = default;
} // namespace Velmora::Platform
