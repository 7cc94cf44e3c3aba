#include "ReplyFramer.h"

#include "StructuredLog.h"

#include <algorithm>
#include <cstring>

namespace Velmora::Models {

namespace {

// The next `c` from `from` on, or `end`; memchr finds it far faster than a byte loop in a long run
// of text without line ends.
const char* find(const char* from, const char* end, char c)
{
    const void* found = std::memchr(from, c, size_t(end - from));
    return found ? static_cast<const char*>(found) : end;
}

} // namespace

QStringList ReplyFramer::Feed(const QByteArray& bytes)
{
    QStringList replies;
    // A line that outgrows the cap is dropped, whether or not its end has arrived; the bytes that
    // would outgrow it are never copied.
    auto append = [this](const char* data, qsizetype size) {
        if (_pending.size() + size <= MaxPending) {
            _pending.append(data, size);
            return;
        }
        const qsizetype dropped = _pending.size() + size;
        _pending.clear();
        StructuredLog::Error(
            QStringLiteral("reply framer: dropped %1 bytes received without a line end").arg(dropped));
    };
    const char* data = bytes.constData();
    const char* const last = data + bytes.size();
    // The next LF and the next CR, each looked for again only once passed: linear however the
    // two are mixed.
    const char* lf = find(data, last, '\n');
    const char* cr = find(data, last, '\r');
    qsizetype start = 0;
    while (lf != last || cr != last) {
        const char* lineEnd = std::min(lf, cr);
        const qsizetype end = lineEnd - data;
        const qsizetype size = end - start;
        if (_pending.isEmpty() && size <= MaxPending) {
            // A whole line inside this piece goes out without passing through the pending buffer.
            if (size > 0)
                replies.append(QString::fromLatin1(data + start, size));
        } else {
            append(data + start, size);
            // CR LF, and the empty line between two ends, give nothing.
            if (!_pending.isEmpty())
                replies.append(QString::fromLatin1(_pending.constData(), _pending.size()));
            // Keeps the buffer's room for the next partial line.
            _pending.resize(0);
        }
        start = end + 1;
        if (lf == lineEnd)
            lf = find(lineEnd + 1, last, '\n');
        if (cr == lineEnd)
            cr = find(lineEnd + 1, last, '\r');
    }
    append(bytes.constData() + start, bytes.size() - start);
    return replies;
}

void ReplyFramer::Reset()
{
    _pending.clear();
}

} // namespace Velmora::Models
