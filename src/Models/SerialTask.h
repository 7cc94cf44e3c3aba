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

    static void Send(const SerialDataVo& scpiCMD);
    static void Add(const QString& msg);

    ConcurrentQueue<SerialDataVo> queue;
    ConcurrentQueue<QString> recvQueue;
};

} // namespace Velmora::Models
