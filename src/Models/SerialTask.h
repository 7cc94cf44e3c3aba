#pragma once

#include "ConcurrentQueue.h"
#include "SerialDataVo.h"

#include <QString>
#include <memory>

namespace Velmora::Models {

// Holder of the request queue (to the worker) and the reply queue (from the port).
class SerialTask {
public:
    static std::shared_ptr<SerialTask> Instance();
    static std::shared_ptr<SerialTask> Current();

    static ConcurrentQueue<SerialDataVo>& getQueue();
    static ConcurrentQueue<QString>& getRecvQueue();

    // The newest replies kept while the worker has not taken them; a meter that floods the line
    // cannot grow the queue beyond this.
    static constexpr size_t RecvCapacity = 16;

    static void Send(const SerialDataVo& scpiCMD);
    // Returns how many of the oldest replies were dropped to stay within RecvCapacity.
    static size_t Add(const QString& msg);

    ConcurrentQueue<SerialDataVo> queue;
    ConcurrentQueue<QString> recvQueue;
};

} // namespace Velmora::Models
