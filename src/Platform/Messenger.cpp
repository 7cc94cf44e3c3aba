/*
 * Holds the one process-wide Messenger, built on its first use.
 */
#include "Messenger.h"

namespace Velmora::Platform {

Messenger& Messenger::Default()
{
    static Messenger instance;
    return instance;
}

} // namespace Velmora::Platform
