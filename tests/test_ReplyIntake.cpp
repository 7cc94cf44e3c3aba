// What arrived before a step (the open, a poll's write) is taken out whole, and nothing of it
// joins what arrives afterwards.

#include "Models/ConcurrentQueue.h"
#include "Models/ReplyIntake.h"
#include "LogRecorder.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

using Velmora::Models::ConcurrentQueue;
using Velmora::Models::ReplyFramer;
using Velmora::Models::ReplyIntake;

namespace {

const QString kOldReading = QStringLiteral("7,0.0123,R,R,Q,AUTO,SER,FAST,AUTO,1000,300,0,1,R,47,10,1");

TEST(ReplyIntake, TakesEveryQueuedReplyThenTheBytesLinesAndTheUnfinishedLine)
{
    ConcurrentQueue<QString> replies;
    ReplyIntake intake;
    replies.Enqueue(QStringLiteral("STAT:IDLE"));
    replies.Enqueue(kOldReading);
    EXPECT_EQ(intake.Frame("8,0.01"), QStringList());

    const ReplyIntake::Received before = intake.TakeBefore(replies, ",R\n9,0.02");
    EXPECT_EQ(before.lines, (QStringList{QStringLiteral("STAT:IDLE"), kOldReading, QStringLiteral("8,0.01,R")}));
    EXPECT_EQ(before.unfinished, QStringLiteral("9,0.02"));
    EXPECT_TRUE(replies.IsEmpty());
    // The answer that follows stands alone.
    EXPECT_EQ(intake.Frame(",Q\n"), QStringList{QStringLiteral(",Q")});

    EXPECT_EQ(intake.Frame("10,0.0"), QStringList());
    EXPECT_EQ(intake.TakeUnfinished(), QStringLiteral("10,0.0"));
    EXPECT_EQ(intake.TakeUnfinished(), QString());
    EXPECT_EQ(intake.Frame("3\n"), QStringList{QStringLiteral("3")});
}

// At 9600 baud an over-long line takes many polls to arrive: it stays dropped across each poll's
// step, up to its line end, and the reading after it stands alone.
TEST(ReplyIntake, ALineBeingDroppedForItsLengthStaysDroppedAcrossAStep)
{
    ConcurrentQueue<QString> replies;
    ReplyIntake intake;
    EXPECT_EQ(intake.Frame(QByteArray(ReplyFramer::MaxPending + 1, '0')), QStringList());
    const ReplyIntake::Received before = intake.TakeBefore(replies, QByteArray(100, '0'));
    EXPECT_EQ(before.lines, QStringList());
    EXPECT_EQ(before.unfinished, QString());
    EXPECT_EQ(intake.Frame(",0.01,R\n" + kOldReading.toLatin1() + "\n"), QStringList{kOldReading});

    // The connection ends while such a line is being dropped: its count is said then, once.
    Velmora::Tests::LogRecorder events;
    EXPECT_EQ(intake.Frame(QByteArray(ReplyFramer::MaxPending + 1, '0')), QStringList());
    EXPECT_EQ(intake.TakeUnfinished(), QString());
    EXPECT_EQ(events.Messages(Velmora::Models::LogLevel::Error).filter(QStringLiteral("dropped 65537 bytes")).size(), 1);
    EXPECT_EQ(intake.Frame(kOldReading.toLatin1() + "\n"), QStringList{kOldReading});
}

} // namespace
