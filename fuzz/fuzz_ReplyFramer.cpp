// Reply framing over arbitrary bytes cut into arbitrary pieces: no reply holds a line end, is empty
// or holds a character that no single byte gives, the pending line never outgrows its cap, and the
// pieces give the same replies as the whole text at once when no line is over-long. Where lines end
// is the framer's own rule; this harness only holds it to giving the same answer however the bytes
// arrive.
#include "Models/ReplyFramer.h"
#include "Models/StructuredLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Velmora::Models::ReplyFramer;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_ReplyFramer: %s\n", what);
    std::abort();
}

void check(const ReplyFramer& framer, const QStringList& replies)
{
    for (const QString& reply : replies) {
        if (reply.isEmpty())
            fail("an empty reply");
        for (const QChar c : reply) {
            if (c == u'\r' || c == u'\n')
                fail("a reply holds a line end");
            if (c.unicode() > 0xFF)
                fail("a reply holds a character that no single byte gives");
        }
    }
    if (framer.PendingSize() < 0 || framer.PendingSize() > ReplyFramer::MaxPending)
        fail("the pending line outgrew its cap");
}

// A run of bytes without CR or LF longer than the cap: a line over-long under any line-end rule.
bool hasOverLongLine(const QByteArray& text)
{
    qsizetype run = 0;
    for (const char c : text) {
        run = (c == '\r' || c == '\n') ? 0 : run + 1;
        if (run > ReplyFramer::MaxPending)
            return true;
    }
    return false;
}

// Longer than the cap with no line end; fed without copying.
const QByteArray& filler()
{
    static const QByteArray bytes(ReplyFramer::MaxPending + 1024, 'x');
    return bytes;
}

// Made once: a framer keeps nothing between inputs but its pending line, which Reset clears.
ReplyFramer g_pieces;
ReplyFramer g_whole;
QStringList g_replies;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velmora::Models::StructuredLog::SetConsoleEnabled(false);
    return 0;
}

// Input: one control byte, then the text. The control byte's low bits seed the piece sizes; its
// three high bits all set add a line longer than the pending cap and the text once more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool flood = (control & 0xE0) == 0xE0;

    g_pieces.Reset();
    g_replies.clear();
    uint32_t state = control | 1u;
    auto feed = [&](const QByteArray& bytes) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            // Piece sizes 1..64 from a small generator (or the whole rest when the low five bits are set).
            state = state * 1103515245u + 12345u;
            qsizetype piece = (control & 0x1F) == 0x1F ? bytes.size() - at : qsizetype((state >> 16) % 64) + 1;
            piece = std::min(piece, bytes.size() - at);
            const QStringList got = g_pieces.Feed(QByteArray::fromRawData(bytes.constData() + at, piece));
            check(g_pieces, got);
            g_replies += got;
            at += piece;
        }
    };
    feed(text);
    if (flood) {
        // A line longer than the cap, in two large pieces, then the text again.
        const QByteArray& over = filler();
        check(g_pieces, g_pieces.Feed(QByteArray::fromRawData(over.constData(), ReplyFramer::MaxPending)));
        check(g_pieces, g_pieces.Feed(QByteArray::fromRawData(over.constData(), over.size() - ReplyFramer::MaxPending)));
        if (g_pieces.PendingSize() >= ReplyFramer::MaxPending)
            fail("an over-long line was kept");
        feed(text);
    }
    check(g_pieces, g_pieces.Feed(QByteArray()));

    if (!flood && !hasOverLongLine(text)) {
        g_whole.Reset();
        const QStringList whole = g_whole.Feed(text);
        check(g_whole, whole);
        if (g_replies != whole || g_whole.PendingSize() != g_pieces.PendingSize())
            fail("pieces give other replies than the whole text");
    }
    g_pieces.Reset();
    if (g_pieces.PendingSize() != 0)
        fail("Reset leaves a pending line");
    return 0;
}
