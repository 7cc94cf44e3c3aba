#pragma once

#include "ConcurrentQueue.h"
#include "SerialDataVo.h"

#include <QString>
#include <memory>
#include <optional>

namespace Velmora::Models {

// Holder of the request queue (to the worker) and the reply queue (from the port).
class SerialTask {
public:
    static std::shared_ptr<SerialTask> Instance();
    static std::shared_ptr<SerialTask> Current();

    static ConcurrentQueue<SerialDataVo>& getQueue();
    static ConcurrentQueue<QString>& getRecvQueue();

    // Replies kept while the worker has not taken them; a meter that floods the line cannot grow
    // the queue beyond this.
    static constexpr size_t RecvCapacity = 16;

    static void Send(const SerialDataVo& scpiCMD);
    // Once the reply queue is full, the newest text that is not a reading goes to make room, so
    // status lines or noise never push out a reading that a poll awaits; with readings alone
    // queued, the new one goes and the oldest, a poll's answer, stays. Returns the text dropped.
    static std::optional<QString> Add(const QString& msg);

    ConcurrentQueue<SerialDataVo> queue;
    ConcurrentQueue<QString> recvQueue;
};

} // namespace Velmora::Models
