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
        if (_lineSize == 0 && size <= MaxPending) {
            // A whole line inside this piece goes out without passing through the pending buffer.
            if (size > 0)
                replies.append(QString::fromLatin1(data + start, size));
        } else {
            append(data + start, size);
            endLine(replies);
        }
        start = end + 1;
        if (lf == lineEnd)
            lf = find(lineEnd + 1, last, '\n');
        if (cr == lineEnd)
            cr = find(lineEnd + 1, last, '\r');
    }
    append(data + start, bytes.size() - start);
    return replies;
}

void ReplyFramer::append(const char* data, qsizetype size)
{
    _lineSize += size;
    if (_dropped > 0) {
        _dropped += size;
        return;
    }
    if (_lineSize <= MaxPending) {
        _pending.append(data, size);
        return;
    }
    // The line outgrows the cap: nothing of it is kept, and the rest of it up to its line end
    // follows, however it is cut into pieces. The bytes that would outgrow the cap are never copied.
    _dropped = _pending.size() + size;
    _pending.clear();
}

void ReplyFramer::endLine(QStringList& replies)
{
    if (_dropped > 0) {
        const QString message =
            _dropped == _lineSize
                ? QStringLiteral("reply framer: dropped a line of %1 bytes (more than %2)").arg(_dropped).arg(MaxPending)
                : QStringLiteral("reply framer: dropped the last %1 bytes of a line of %2 bytes (more than %3)")
                      .arg(_dropped)
                      .arg(_lineSize)
                      .arg(MaxPending);
        StructuredLog::Error(message);
    } else if (!_pending.isEmpty()) {
        // CR LF, and the empty line between two ends, give nothing.
        replies.append(QString::fromLatin1(_pending.constData(), _pending.size()));
    }
    // Keeps the buffer's room for the next partial line.
    _pending.resize(0);
    _lineSize = 0;
    _dropped = 0;
}

QString ReplyFramer::TakeUnfinished()
{
    const QString unfinished = QString::fromLatin1(_pending);
    _pending.resize(0);
    return unfinished;
}

void ReplyFramer::Reset()
{
    if (_dropped > 0) {
        StructuredLog::Error(
            QStringLiteral("reply framer: dropped %1 bytes of a line of more than %2 bytes, its line end not received")
                .arg(_dropped)
                .arg(MaxPending));
    }
    _pending.clear();
    _lineSize = 0;
    _dropped = 0;
}

} // namespace Velmora::Models
