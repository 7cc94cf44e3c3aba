#include "SerialTask.h"

#include <mutex>
#include <vector>

namespace Velmora::Models {

namespace {
std::mutex instanceMutex;
std::shared_ptr<SerialTask>& currentSlot()
{
    static std::shared_ptr<SerialTask> current = std::make_shared<SerialTask>();
    return current;
}
} // namespace

std::shared_ptr<SerialTask> SerialTask::Current()
{
    std::lock_guard lock(instanceMutex);
    return currentSlot();
}

std::shared_ptr<SerialTask> SerialTask::Instance()
{
    auto fresh = std::make_shared<SerialTask>();
    std::lock_guard lock(instanceMutex);
    // Earlier objects are kept, so a consumer still holding one of their queues stays valid.
    static std::vector<std::shared_ptr<SerialTask>> retired;
    retired.push_back(currentSlot());
    currentSlot() = fresh;
    return fresh;
}

ConcurrentQueue<SerialDataVo>& SerialTask::getQueue() { return Current()->queue; }

ConcurrentQueue<QString>& SerialTask::getRecvQueue() { return Current()->recvQueue; }

void SerialTask::Send(const SerialDataVo& scpiCMD) { Current()->queue.Enqueue(scpiCMD); }

void SerialTask::Add(const QString& msg) { Current()->recvQueue.Enqueue(msg); }

} // namespace Velmora::Models
