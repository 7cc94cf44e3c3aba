#include "Models/SerialTask.h"

#include "Models/Data.h"
#include "QStringPrinter.h"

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
    // the queue hands requests out in exactly that order, and keeps the oldest replies, in order.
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
                dropped += SerialTask::Add(QString::number(next)) ? 1 : 0;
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

    // Replies are bounded: once the queue is full, a new text that is not a reading goes.
    EXPECT_EQ(dropped, size_t(next) - SerialTask::RecvCapacity);
    for (int expected = 0; expected < int(SerialTask::RecvCapacity); ++expected) {
        QString reply;
        ASSERT_TRUE(SerialTask::getRecvQueue().TryDequeue(reply));
        ASSERT_EQ(reply.toInt(), expected);
    }
    EXPECT_TRUE(SerialTask::getRecvQueue().IsEmpty());
}

// A full reply queue makes room for a reading, never for a line that is not one: the reading a poll
// awaits (the oldest one queued) outlives any burst of status lines and any later readings.
TEST(SerialTask, FullReplyQueueKeepsTheReadingsAndTheOldestOfThem)
{
    Data::InitData();
    SerialTask::Instance();
    const auto reading = [](int n) {
        return QString::number(n) + QStringLiteral(",0.0123,R,R,Q,AUTO,SER,FAST,AUTO,1000,300,0,1,R,47,10,1");
    };
    const size_t capacity = SerialTask::RecvCapacity;

    // The awaited reading first, then a burst of status lines: the newest line goes, never it.
    EXPECT_FALSE(SerialTask::Add(reading(1)));
    for (size_t i = 1; i < capacity; ++i)
        EXPECT_FALSE(SerialTask::Add(QStringLiteral("STAT:IDLE %1").arg(i)));
    EXPECT_EQ(SerialTask::Add(QStringLiteral("STAT:IDLE late")), QStringLiteral("STAT:IDLE late"));
    // A reading takes the place of the newest status line.
    EXPECT_EQ(SerialTask::Add(reading(2)), QStringLiteral("STAT:IDLE %1").arg(capacity - 1));
    // With readings alone queued, a new reading goes and the oldest stay.
    for (size_t i = 3; i <= capacity; ++i)
        EXPECT_TRUE(SerialTask::Add(reading(int(i))));
    EXPECT_EQ(SerialTask::Add(reading(99)), reading(99));

    QStringList kept;
    QString text;
    while (SerialTask::getRecvQueue().TryDequeue(text))
        kept.append(text);
    ASSERT_EQ(kept.size(), qsizetype(capacity));
    EXPECT_EQ(kept.first(), reading(1));
    EXPECT_EQ(kept.last(), reading(int(capacity)));
    EXPECT_EQ(kept.filter(QStringLiteral("STAT")).size(), 0);
}
