/*
 * Tests a fake serial instrument from the program's side. Each test builds a FakeInstrument, opens
 * its port path through the local Port helper as a raw non-blocking descriptor, writes command
 * bytes and reads back what the meter answers. The meter is checked both through its own records
 * (received lines, reply counts, sent pieces with their times) and through what arrives on the
 * descriptor. Port adds no buffering of its own, so the order of Send calls is the order in which
 * the meter sees bytes.
 */
#include "FakeInstrument.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using Velmora::Tests::FakeInstrument;
using Clock = std::chrono::steady_clock;

namespace {

// The program's side, opened directly: records every read as one chunk.
class Port {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal; a failed open
    // leaves _fd negative, which IsOpen reports and the destructor skips.
    explicit Port(const QString& path)
        : _fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~Port()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool IsOpen() const { return _fd >= 0; }
    bool HungUp() const
    {
        pollfd pfd { _fd, POLLIN, 0 };
        // A zero timeout makes poll a check rather than a wait; this is true only if the other end
        // has already hung up.
        return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP);
    }
    void Send(const QByteArray& bytes) { ASSERT_EQ(::write(_fd, bytes.constData(), size_t(bytes.size())), bytes.size()); }

    // Reads until `total` bytes arrived or the time-out passed; returns the chunks.
    QList<QByteArray> ReadChunks(qsizetype total, int timeoutMs)
    {
        QList<QByteArray> chunks;
        qsizetype got = 0;
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each pass polls for at most 20 ms, so the deadline is rechecked at least that often; a
        // read of zero or an error ends the loop early with the chunks gathered so far.
        while (got < total && Clock::now() < until) {
            pollfd pfd { _fd, POLLIN, 0 };
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            chunks.append(QByteArray(buffer, n));
            got += n;
        }
        return chunks;
    }

private:
    int _fd;
};

} // namespace

TEST(FakeInstrument, RecordsLinesAndAnswersScriptedFetches)
{
    FakeInstrument meter;
    meter.ScriptFetch({ "one", "two" }, true);
    Port port(meter.PortPath());
    ASSERT_TRUE(port.IsOpen());

    // The third FETCh? is split across the two writes, and lines end with CR LF or LF; the
    // recorded lines show both endings stripped and the empty line kept as a line.
    port.Send("FREQuency\r\nFETCh?\nFE");
    port.Send("TCh?\n\nfetch?\nFETCh?\n");
    ASSERT_TRUE(meter.WaitForLines(6, 30000));
    EXPECT_EQ(meter.ReceivedLines(), (QList<QByteArray> { "FREQuency", "FETCh?", "FETCh?", "", "fetch?", "FETCh?" }));
    // Only the three exact-case FETCh? lines are answered, not "fetch?". With the second argument
    // true, the last scripted reply is sent again once the script runs out: "one", "two", "two",
    // 12 bytes in all.
    EXPECT_EQ(port.ReadChunks(12, 30000).join(), QByteArray("one\ntwo\ntwo\n"));
    EXPECT_EQ(meter.RepliesSent(), 3);
}

TEST(FakeInstrument, ShapesReplies)
{
    FakeInstrument meter;
    meter.ScriptFetch({ "reply" });
    meter.SetLineEnd("\r\n");
    meter.SetGarbage("\x01#", "junk");
    meter.SetReplyPieces(3, 40);
    meter.SetReplyDelay(150);
    Port port(meter.PortPath());

    const auto sent = Clock::now();
    port.Send("FETCh?\n");
    // How the bytes are grouped into reads is the system's: only their order is checked here, and
    // the pieces and their gaps where the meter wrote them.
    EXPECT_EQ(port.ReadChunks(13, 30000).join(), QByteArray("\x01#reply\r\njunk"));
    // Lower bound on the wait: the 150 ms reply delay plus two 40 ms gaps between three pieces.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(150 + 2 * 40));
    const QList<FakeInstrument::SentPiece> pieces = meter.SentPieces();
    ASSERT_EQ(pieces.size(), 3);
    // The 13 bytes split into three pieces of 4, 4 and 5; the remainder goes to the last piece.
    EXPECT_EQ(pieces[0].size, 4);  // "\x01#re"
    EXPECT_EQ(pieces[1].size, 4);  // "ply\r"
    EXPECT_EQ(pieces[2].size, 5);  // "\njunk"
    EXPECT_GE(pieces[0].at - meter.ReceivedTimes("FETCh?").first(), std::chrono::milliseconds(150));
    EXPECT_GE(pieces[1].at - pieces[0].at, std::chrono::milliseconds(40));
    EXPECT_GE(pieces[2].at - pieces[1].at, std::chrono::milliseconds(40));

    // Used up and not repeating: silent.
    port.Send("FETCh?\n");
    ASSERT_TRUE(meter.WaitForLines(2, 30000));
    EXPECT_TRUE(meter.WaitForSent(30000));
    EXPECT_TRUE(port.ReadChunks(1, 300).isEmpty());
}

TEST(FakeInstrument, ADelayedReplyDoesNotHoldUpRecording)
{
    FakeInstrument meter;
    meter.SetResponder([](const QByteArray& line) { return line == "slow" ? QByteArray("late\n") : QByteArray(); });
    meter.SetReplyDelay(1000);
    Port port(meter.PortPath());
    port.Send("slow\nnext\n");
    // The 1000 ms delay on the reply to "slow" must not keep "next" from being recorded within 500
    // ms.
    EXPECT_TRUE(meter.WaitForLine("next", 500));
    EXPECT_EQ(port.ReadChunks(5, 30000).join(), QByteArray("late\n"));
}

TEST(FakeInstrument, SurvivesReopenAndVanishes)
{
    FakeInstrument meter;
    {
        Port first(meter.PortPath());
        first.Send("a\n");
        ASSERT_TRUE(meter.WaitForLine("a", 30000));
    }
    Port second(meter.PortPath());
    ASSERT_TRUE(second.IsOpen());
    EXPECT_TRUE(meter.Write("unsolicited\n"));
    EXPECT_EQ(second.ReadChunks(12, 30000).join(), QByteArray("unsolicited\n"));

    // A second Vanish is accepted. Afterwards Write fails, and the descriptor still open on the
    // program's side sees a hang-up.
    meter.Vanish();
    meter.Vanish();
    EXPECT_TRUE(meter.Vanished());
    EXPECT_FALSE(meter.Write("x"));
    EXPECT_TRUE(second.HungUp());
}
