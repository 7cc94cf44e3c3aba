// Reply framing over arbitrary bytes cut into arbitrary pieces: no reply holds a line end, is empty
// or holds a character that no single byte gives, the pending line never outgrows its cap, and the
// pieces give the same replies as the whole text at once. A line longer than the cap gives nothing
// of itself, up to its line end, and one Error event with its true size. Where lines end is the
// framer's own rule; this harness only holds it to giving the same answer however the bytes arrive.
#include "Models/ReplyFramer.h"
#include "Models/StructuredLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Velmora::Models::LogLevel;
using Velmora::Models::ReplyFramer;
using Velmora::Models::StructuredLog;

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

// Where the first line of `text` ends (its first CR or LF), or -1.
qsizetype firstLineEnd(const QByteArray& text)
{
    const qsizetype lf = text.indexOf('\n');
    const qsizetype cr = text.indexOf('\r');
    return lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
}

// Longer than the cap with no line end; fed without copying.
const QByteArray& filler()
{
    static const QByteArray bytes(ReplyFramer::MaxPending + 1024, 'x');
    return bytes;
}

// Made once: a framer keeps nothing between inputs but its current line, which Reset clears.
ReplyFramer g_pieces;
ReplyFramer g_whole;
ReplyFramer g_expected;
QStringList g_replies;
QByteArray g_wholeText;
QStringList g_errors;  // the framers' Error events, from the one thread that feeds them

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StructuredLog::SetConsoleEnabled(false);
    StructuredLog::AddObserver([](LogLevel level, const QString& message) {
        if (level == LogLevel::Error && message.startsWith(QStringLiteral("reply framer")))
            g_errors.append(message);
    });
    return 0;
}

// Input: one control byte, then the text. The control byte's low bits seed the piece sizes; its
// three high bits all set add a line longer than the pending cap and the text once more, and then
// bit 1 takes the unfinished line out inside that line, as a poll's write does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool flood = (control & 0xE0) == 0xE0;
    const bool takeInFlood = flood && (control & 0x02);
    if (text.size() >= ReplyFramer::MaxPending)
        return 0;  // the sizes told below assume the text holds no over-long line of its own

    g_pieces.Reset();
    g_whole.Reset();
    g_replies.clear();
    g_errors.clear();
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
    qsizetype taken = 0;
    if (flood) {
        // A line longer than the cap, in two large pieces, then the text again.
        const QByteArray& over = filler();
        check(g_pieces, g_pieces.Feed(QByteArray::fromRawData(over.constData(), ReplyFramer::MaxPending)));
        if (takeInFlood) {
            const QString unfinished = g_pieces.TakeUnfinished();
            if (!unfinished.isEmpty() && unfinished != QString(ReplyFramer::MaxPending, u'x'))
                fail("a take inside an over-long line handed out more than its bytes up to the cap");
            taken = unfinished.size();
        }
        check(g_pieces, g_pieces.Feed(QByteArray::fromRawData(over.constData(), over.size() - ReplyFramer::MaxPending)));
        if (g_pieces.PendingSize() != 0 || !g_pieces.Dropping())
            fail("an over-long line was kept");
        feed(text);
    }
    check(g_pieces, g_pieces.Feed(QByteArray()));

    // Built in a buffer that keeps its room: a fresh allocation of this size each run costs more
    // than the framing.
    g_wholeText.resize(0);
    g_wholeText += text;
    if (flood) {
        g_wholeText += filler();
        g_wholeText += text;
    }
    const QStringList whole = g_whole.Feed(g_wholeText);
    check(g_whole, whole);
    if (g_replies != whole || g_whole.PendingSize() != g_pieces.PendingSize() ||
        g_whole.Dropping() != g_pieces.Dropping())
        fail("pieces give other replies than the whole text");

    if (flood) {
        // The over-long line runs from the text's last unfinished line to the first line end of its
        // second copy: the replies are those of the text, then those after that line end.
        const qsizetype end = firstLineEnd(text);
        g_expected.Reset();
        QStringList expected = g_expected.Feed(text);
        if (end >= 0) {
            g_expected.Reset();
            expected += g_expected.Feed(text.mid(end + 1));
        }
        if (g_replies != expected)
            fail("an over-long line gave a reply");

        // Its size, once: at its end, or when the framer is reset before it.
        const qsizetype unfinished = end < 0 ? text.size() : text.size() - 1 - std::max(text.lastIndexOf('\n'), text.lastIndexOf('\r'));
        const qsizetype line = unfinished + filler().size() + (end < 0 ? text.size() : end);
        QStringList errors;
        g_errors.swap(errors);
        if (end < 0) {
            if (!errors.isEmpty())
                fail("an over-long line was told before its end");
            g_pieces.Reset();
            g_errors.swap(errors);
            if (errors.size() != 1 || !errors.first().contains(QStringLiteral("dropped %1 bytes").arg(line - taken)))
                fail("a reset inside an over-long line does not tell its bytes dropped once");
        } else {
            // Each framer that saw the line tells it once: the pieces', the whole text's.
            const QString size = QStringLiteral("a line of %1 bytes").arg(line);
            if (errors.size() != 2 || !errors.at(0).contains(size) || !errors.at(1).contains(size))
                fail("an over-long line is not told once with its size");
        }
    } else if (!g_errors.isEmpty()) {
        fail("a line within the cap was told as over-long");
    }

    // What a poll's write takes out is the unfinished line as the whole text leaves it.
    if (g_pieces.TakeUnfinished() != g_whole.TakeUnfinished() || g_pieces.PendingSize() != 0)
        fail("the take hands out another line than the one left unfinished");
    g_pieces.Reset();
    if (g_pieces.PendingSize() != 0 || g_pieces.Dropping())
        fail("Reset leaves a line");
    return 0;
}
