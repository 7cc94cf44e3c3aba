/*
 * Checks how ReplyFramer cuts fed byte pieces into replies: at CR, LF or either pair, skipping
 * empty lines, keeping each byte's Latin-1 number and holding a partial line until its end. A line
 * longer than ReplyFramer::MaxPending is dropped whole, and its size is logged as one error, which
 * LogRecorder catches. TakeUnfinished hands out the partial line and Reset forgets it; each keeps
 * the framer's count of the line's length and of a drop under way.
 */
#include "Models/ReplyFramer.h"
#include "Models/StructuredLog.h"
#include "LogRecorder.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

using Velmora::Models::LogLevel;
using Velmora::Models::ReplyFramer;

namespace {

// pieces are fed in order, replies are all the Feed results joined, and pendingAfter is
// PendingSize after the last piece; for example "\nNEXT" leaves "NEXT", so 4.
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

namespace {

// A reading padded past the cap: what follows the cap looks like a reading of its own.
QByteArray OverLongReading(qsizetype size)
{
    // The zeros fill the gap between "1." and the fields, so the line is exactly `size` bytes:
    // 70000 gives 70000 - 2 - fields.size() zeros.
    const QByteArray fields = ",0.0123,R,R,Q,AUTO,SER,FAST,AUTO,1000,300,0,1,R,47,10,1";
    return "1." + QByteArray(size - 2 - fields.size(), '0') + fields;
}

QStringList FramerErrors(const Velmora::Tests::LogRecorder& log)
{
    // Only Error-level messages that name the reply framer are kept, so the checks see the
    // framer's own reports.
    return log.Messages(LogLevel::Error).filter(QStringLiteral("reply framer"));
}

} // namespace

// However the line is cut into pieces, nothing of it comes out, and its size is told once, when
// its end comes.
TEST(ReplyFramer, DropsALineOverTheCapWholeUpToItsEnd)
{
    const QByteArray line = OverLongReading(70000);
    const struct {
        const char* name;
        // These are offsets in the line alone; the text is prefixed with "A\n", so each piece ends
        // at before.size() + cut.
        QList<qsizetype> cuts;  // where in the line the pieces after the first begin
    } cases[] = {
        {"at once", {}},
        {"the cap, then the rest", {ReplyFramer::MaxPending}},
        {"one byte past the cap, then the rest", {ReplyFramer::MaxPending + 1}},
        {"in pieces of 1000", [] {
             QList<qsizetype> cuts;
             for (qsizetype at = 1000; at < 70000; at += 1000)
                 cuts.append(at);
             return cuts;
         }()},
        {"its line end alone", {70000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Velmora::Tests::LogRecorder log;
        const QByteArray before = "A\n";
        const QByteArray text = before + line + "\r\nB\n";
        ReplyFramer framer;
        QStringList replies;
        qsizetype from = 0;
        for (const qsizetype cut : c.cuts) {
            // With the cut at MaxPending, the first piece is "A\n" plus the first 65536 bytes of
            // the line, which is exactly full before the drop begins.
            replies += framer.Feed(text.mid(from, before.size() + cut - from));
            // Even during a drop, PendingSize stays within the cap.
            EXPECT_LE(framer.PendingSize(), ReplyFramer::MaxPending);
            from = before.size() + cut;
        }
        replies += framer.Feed(text.mid(from));
        EXPECT_EQ(replies, (QStringList{"A", "B"}));
        // The error is raised only once the "\r\n" arrives, with the line's full 70000 bytes,
        // however many pieces carried it.
        EXPECT_EQ(FramerErrors(log), QStringList{"reply framer: dropped a line of 70000 bytes (more than 65536)"});
        // The line end ends the drop, so "B" comes out normally.
        EXPECT_FALSE(framer.Dropping());
    }
}

TEST(ReplyFramer, KeepsALineAtTheCap)
{
    Velmora::Tests::LogRecorder log;
    ReplyFramer framer;
    const QByteArray atCap = OverLongReading(ReplyFramer::MaxPending);
    EXPECT_EQ(framer.Feed(atCap.left(100)), QStringList{});
    EXPECT_EQ(framer.Feed(atCap.mid(100) + '\n'), QStringList{QString::fromLatin1(atCap)});
    EXPECT_EQ(framer.Feed(atCap + "\n"), QStringList{QString::fromLatin1(atCap)});
    // This line is one byte over the cap (65537 bytes), so it is dropped, and it is the only
    // error.
    EXPECT_EQ(framer.Feed(atCap + "1\n"), QStringList{});
    EXPECT_EQ(FramerErrors(log), QStringList{"reply framer: dropped a line of 65537 bytes (more than 65536)"});
}

// Before each poll the unfinished line is taken out: a drop under way goes on to the line end, and
// the bytes taken count towards the line's length.
TEST(ReplyFramer, TakingTheUnfinishedLineKeepsTheLineLength)
{
    const QByteArray line = OverLongReading(70000);
    const struct {
        const char* name;
        // At 66000 the line is already past the cap and being dropped; at 40000 it is still held.
        qsizetype takenAt;   // bytes of the line fed before the take
        QString taken;       // what the take hands out
        const char* error;
    } cases[] = {
        {"while the line is dropped", 66000, QString(),
         "reply framer: dropped a line of 70000 bytes (more than 65536)"},
        {"before the line reaches the cap", 40000, QString::fromLatin1(line.left(40000)),
         "reply framer: dropped the last 30000 bytes of a line of 70000 bytes (more than 65536)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Velmora::Tests::LogRecorder log;
        ReplyFramer framer;
        EXPECT_EQ(framer.Feed(line.left(c.takenAt)), QStringList{});
        EXPECT_EQ(framer.TakeUnfinished(), c.taken);
        EXPECT_EQ(framer.Feed(line.mid(c.takenAt) + "\nB\n"), QStringList{"B"});
        EXPECT_EQ(FramerErrors(log), QStringList{QString::fromLatin1(c.error)});
    }
    // A short line taken out: what follows it is framed as before.
    ReplyFramer framer;
    EXPECT_EQ(framer.Feed("1.5,0.01,R"), QStringList{});
    EXPECT_EQ(framer.TakeUnfinished(), QStringLiteral("1.5,0.01,R"));
    // The first take emptied the held line, so a second take gives nothing.
    EXPECT_EQ(framer.TakeUnfinished(), QString());
    EXPECT_EQ(framer.Feed("2.5,0.02,R\n"), QStringList{"2.5,0.02,R"});
}

// A new connection ends a drop whose line end never came: the bytes dropped so far are told once.
TEST(ReplyFramer, ResetEndsADropAndTellsItsBytesOnce)
{
    Velmora::Tests::LogRecorder log;
    ReplyFramer framer;
    framer.Feed(QByteArray(ReplyFramer::MaxPending, '0'));
    // 65536 + 1000 = 66536 bytes with no line end: the framer is dropping, but nothing is logged
    // yet.
    framer.Feed(QByteArray(1000, '0'));
    EXPECT_TRUE(framer.Dropping());
    EXPECT_EQ(FramerErrors(log), QStringList{});
    framer.Reset();
    // The second Reset finds no drop, so the count is reported once.
    framer.Reset();
    EXPECT_EQ(framer.Feed("1.5,0.01,R\n"), QStringList{"1.5,0.01,R"});
    EXPECT_EQ(FramerErrors(log),
              QStringList{"reply framer: dropped 66536 bytes of a line of more than 65536 bytes, its line end not received"});
}

TEST(ReplyFramer, ResetForgetsAPartialLine)
{
    ReplyFramer framer;
    // After the Reset, "stale par" is gone, and "tial" comes out as a reply of its own.
    framer.Feed("stale par");
    framer.Reset();
    EXPECT_EQ(framer.Feed("tial\nfresh\n"), (QStringList { "tial", "fresh" }));
}
