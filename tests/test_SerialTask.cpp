#include "Models/SerialTask.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace Velmora::Models;

TEST(SerialDataVo, NewRequestHasEmptyReplyFields)
{
    const SerialDataVo vo("FETCh?", "defaultFunc", "query");
    EXPECT_EQ(vo.ScpiCmd, "FETCh?");
    EXPECT_EQ(vo.FuncName, "defaultFunc");
    EXPECT_EQ(vo.Operation, "query");
    for (const QString* field : {&vo.Type, &vo.Value, &vo.SecType, &vo.Model}) {
        EXPECT_TRUE(field->isEmpty());
        EXPECT_FALSE(field->isNull());
    }
    const SerialDataVo nominal("COMParator:NOMinal 100", "", "set");
    EXPECT_EQ(nominal.FuncName, "");
}

TEST(SerialTask, InstanceMakesAFreshCurrentHolder)
{
    auto first = SerialTask::Instance();
    SerialTask::Send(SerialDataVo("A", "", "set"));
    SerialTask::Add("reply");
    ConcurrentQueue<SerialDataVo>& oldQueue = SerialTask::getQueue();
    EXPECT_EQ(&oldQueue, &first->queue);
    EXPECT_EQ(first->recvQueue.Count(), 1u);

    auto second = SerialTask::Instance();
    EXPECT_NE(first, second);
    EXPECT_EQ(SerialTask::Current(), second);
    EXPECT_TRUE(SerialTask::getQueue().IsEmpty());
    EXPECT_TRUE(SerialTask::getRecvQueue().IsEmpty());
    // A consumer that took the earlier queue still reads it.
    SerialDataVo out;
    ASSERT_TRUE(oldQueue.TryDequeue(out));
    EXPECT_EQ(out.ScpiCmd, "A");
}

TEST(SerialTask, RequestsFromManyThreadsKeepTheirOrder)
{
    SerialTask::Instance();
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;

    // Producers queue concurrently while the worker takes requests out.
    std::vector<std::vector<int>> seen(kProducers);
    std::thread consumer([&] {
        int taken = 0;
        ConcurrentQueue<SerialDataVo>& queue = SerialTask::getQueue();
        while (taken < kProducers * kPerProducer) {
            if (auto vo = queue.TryDequeue()) {
                seen[vo->FuncName.toInt()].push_back(vo->ScpiCmd.toInt());
                ++taken;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([p] {
            for (int i = 0; i < kPerProducer; ++i)
                SerialTask::Send(SerialDataVo(QString::number(i), QString::number(p), "set"));
        });
    for (auto& t : producers)
        t.join();
    consumer.join();
    for (int p = 0; p < kProducers; ++p) {
        ASSERT_EQ(int(seen[p].size()), kPerProducer);
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(seen[p][size_t(i)], i) << "producer " << p;
    }
    EXPECT_TRUE(SerialTask::getQueue().IsEmpty());
}

TEST(SerialTask, QueueOrderIsTheOrderOfPuttingIn)
{
    // Producers on several threads take turns (a shared counter fixes the order of putting in);
    // the queue hands requests out in exactly that order, and keeps the newest replies, in order.
    SerialTask::Instance();
    std::mutex turn;
    int next = 0;
    size_t dropped = 0;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard lock(turn);
                SerialTask::Send(SerialDataVo(QString::number(next), "", "set"));
                dropped += SerialTask::Add(QString::number(next));
                ++next;
            }
        });
    for (auto& t : producers)
        t.join();
    for (int expected = 0; expected < next; ++expected) {
        SerialDataVo vo;
        ASSERT_TRUE(SerialTask::getQueue().TryDequeue(vo));
        ASSERT_EQ(vo.ScpiCmd.toInt(), expected);
    }
    EXPECT_FALSE(SerialTask::getQueue().TryDequeue().has_value());

    // Replies are bounded: the oldest go first, and the count says how many.
    EXPECT_EQ(dropped, size_t(next) - SerialTask::RecvCapacity);
    for (int expected = next - int(SerialTask::RecvCapacity); expected < next; ++expected) {
        QString reply;
        ASSERT_TRUE(SerialTask::getRecvQueue().TryDequeue(reply));
        ASSERT_EQ(reply.toInt(), expected);
    }
    EXPECT_TRUE(SerialTask::getRecvQueue().IsEmpty());
}
