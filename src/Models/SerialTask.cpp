#include "SerialTask.h"

#include "CurrentInstance.h"

namespace Velmora::Models {

namespace {
CurrentInstance<SerialTask>& instance()
{
    static CurrentInstance<SerialTask> current;
    return current;
}
} // namespace

std::shared_ptr<SerialTask> SerialTask::Current() { return instance().Get(); }

std::shared_ptr<SerialTask> SerialTask::Instance() { return instance().Replace(); }

ConcurrentQueue<SerialDataVo>& SerialTask::getQueue() { return Current()->queue; }

ConcurrentQueue<QString>& SerialTask::getRecvQueue() { return Current()->recvQueue; }

void SerialTask::Send(const SerialDataVo& scpiCMD) { Current()->queue.Enqueue(scpiCMD); }

size_t SerialTask::Add(const QString& msg) { return Current()->recvQueue.EnqueueBounded(msg, RecvCapacity); }

} // namespace Velmora::Models
