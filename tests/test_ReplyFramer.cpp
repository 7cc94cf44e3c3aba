#include "Models/ReplyFramer.h"
#include "Models/StructuredLog.h"

#include <gtest/gtest.h>
#include <mutex>

using Velmora::Models::LogLevel;
using Velmora::Models::ReplyFramer;
using Velmora::Models::StructuredLog;

namespace {

struct FramerCase {
    const char* name;
    QList<QByteArray> pieces;
    QStringList replies;
    int pendingAfter;
};

class ReplyFramerTable : public ::testing::TestWithParam<FramerCase> {};

} // namespace

TEST_P(ReplyFramerTable, CutsRepliesAtLineEnds)
{
    const FramerCase& c = GetParam();
    ReplyFramer framer;
    QStringList replies;
    for (const QByteArray& piece : c.pieces)
        replies += framer.Feed(piece);
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(framer.PendingSize(), c.pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyFramerTable,
    ::testing::Values(
        FramerCase { "Lf", { "1.2e-9,C\n" }, { "1.2e-9,C" }, 0 },
        FramerCase { "CrLf", { "1.2e-9,C\r\n" }, { "1.2e-9,C" }, 0 },
        FramerCase { "CrAlone", { "1.2e-9,C\r0.5,R\r" }, { "1.2e-9,C", "0.5,R" }, 0 },
        FramerCase { "MixedEnds", { "A\rB\nC\r\nD\n\rE\r" }, { "A", "B", "C", "D", "E" }, 0 },
        FramerCase { "EmptyLinesSkipped", { "\n\r\n\r\rA\n\nB\r\n" }, { "A", "B" }, 0 },
        FramerCase { "TwoRepliesInOneChunk", { "A\nB\n" }, { "A", "B" }, 0 },
        FramerCase { "PartialWaitsForItsEnd", { "1.23", "45e-9,0.0", "123\r", "\nNEXT" },
            { "1.2345e-9,0.0123" }, 4 },
        FramerCase { "CrAtPieceBoundary", { "A\r", "\nB\r", "\n" }, { "A", "B" }, 0 },
        FramerCase { "CrOnlyPieces", { "1.2", "3\r4", "5\r" }, { "1.23", "45" }, 0 },
        FramerCase { "HighBytesKeepTheirNumber", { QByteArray("\xb5V,?\xff\x80x\n") },
            { QString::fromLatin1("\xb5V,?\xff\x80x") }, 0 },
        FramerCase { "NulKept", { QByteArray("a\0b\n", 4) }, { QString::fromLatin1("a\0b", 3) }, 0 },
        FramerCase { "NothingYet", { "" , "no end" }, {}, 6 }),
    [](const ::testing::TestParamInfo<FramerCase>& info) { return std::string(info.param.name); });

TEST(ReplyFramer, DropsAnOverlongLineWithAnErrorNamingItsSize)
{
    std::mutex mutex;
    QStringList errors;
    const int observer = StructuredLog::AddObserver([&](LogLevel level, const QString& message) {
        std::lock_guard lock(mutex);
        if (level == LogLevel::Error)
            errors.append(message);
    });

    ReplyFramer framer;
    const QByteArray block(ReplyFramer::MaxPending, 'x');
    EXPECT_TRUE(framer.Feed(block).isEmpty());
    EXPECT_EQ(framer.PendingSize(), ReplyFramer::MaxPending); // at the cap: still kept
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(errors.isEmpty());
    }
    // One more byte tips it over; what follows the drop is framed normally again.
    EXPECT_TRUE(framer.Feed("y").isEmpty());
    EXPECT_EQ(framer.PendingSize(), 0);
    EXPECT_EQ(framer.Feed("A\n"), QStringList { "A" });

    // A complete line over the cap is dropped too; the replies around it survive.
    EXPECT_EQ(framer.Feed("B\n" + block + "zz\nC\n"), (QStringList { "B", "C" }));

    StructuredLog::RemoveObserver(observer);
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors.at(0).contains(QString::number(ReplyFramer::MaxPending + 1))) << errors.at(0).toStdString();
    EXPECT_TRUE(errors.at(1).contains(QString::number(ReplyFramer::MaxPending + 2))) << errors.at(1).toStdString();
}

TEST(ReplyFramer, ResetForgetsAPartialLine)
{
    ReplyFramer framer;
    framer.Feed("stale par");
    framer.Reset();
    EXPECT_EQ(framer.Feed("tial\nfresh\n"), (QStringList { "tial", "fresh" }));
}
