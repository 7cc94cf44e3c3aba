// Reply framing over arbitrary bytes cut into arbitrary pieces: no reply holds a line end or is
// empty, the pending line never outgrows its cap, and the pieces give the same replies as the
// whole text when no line is over-long.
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
        if (reply.contains(QLatin1Char('\r')) || reply.contains(QLatin1Char('\n')))
            fail("a reply holds a line end");
        for (const QChar c : reply)
            if (c.unicode() > 0x7F)
                fail("a reply holds a character outside ASCII");
    }
    if (framer.PendingSize() < 0 || framer.PendingSize() > ReplyFramer::MaxPending)
        fail("the pending line outgrew its cap");
}

// Replies of a text that holds no over-long line: lines at LF, CR removed, empty lines skipped.
QStringList expected(const QByteArray& text)
{
    QStringList out;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {  // the last piece has no line end yet
        QByteArray line = lines[i];
        line.replace("\r", "");
        if (line.isEmpty())
            continue;
        QString reply;
        for (const char c : line)
            reply.append(static_cast<unsigned char>(c) > 0x7F ? QChar(u'?') : QChar(char16_t(static_cast<unsigned char>(c))));
        out.append(reply);
    }
    return out;
}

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
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool flood = (control & 0xE0) == 0xE0;

    ReplyFramer framer;
    QStringList replies;
    uint32_t state = control | 1u;
    auto feed = [&](const QByteArray& bytes) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            // Piece sizes 1..64 from a small generator (or the whole rest when the low five bits are set).
            state = state * 1103515245u + 12345u;
            qsizetype piece = (control & 0x1F) == 0x1F ? bytes.size() - at : qsizetype((state >> 16) % 64) + 1;
            piece = std::min(piece, bytes.size() - at);
            const QStringList got = framer.Feed(bytes.mid(at, piece));
            check(framer, got);
            replies += got;
            at += piece;
        }
    };
    feed(text);
    if (flood) {
        // A line longer than the cap, fed in large pieces, then the text again.
        static const QByteArray filler(8 * 1024, 'x');
        for (qsizetype fed = 0; fed <= ReplyFramer::MaxPending; fed += filler.size())
            check(framer, framer.Feed(filler));
        feed(text);
    }
    check(framer, framer.Feed(QByteArray()));

    if (!flood) {
        bool overLong = false;
        for (const QByteArray& line : text.split('\n'))
            overLong = overLong || line.size() > ReplyFramer::MaxPending;
        if (!overLong && replies != expected(text))
            fail("pieces give other replies than the whole text");
    }
    framer.Reset();
    if (framer.PendingSize() != 0)
        fail("Reset leaves a pending line");
    return 0;
}
