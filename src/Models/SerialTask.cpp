/*
 * Holds the request queue and the reply queue; every static accessor reaches them through
 * Current(), so each call acts on whichever holder is current at that moment, while Instance()
 * goes through Replace.
 */
#include "SerialTask.h"

#include "CurrentInstance.h"
#include "PollReply.h"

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

std::optional<QString> SerialTask::Add(const QString& msg)
{
    // Texts that PollReply does not take for a reading are the ones allowed to give way when the
    // queue is full.
    return Current()->recvQueue.EnqueueWithin(msg, RecvCapacity,
                                              [](const QString& text) { return !PollReply::IsReading(text); });
}

} // namespace Velmora::Models
