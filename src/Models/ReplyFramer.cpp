#include "ReplyFramer.h"

#include "StructuredLog.h"

namespace Velmora::Models {

namespace {

QString ToAsciiText(const QByteArray& line)
{
    QString text;
    text.reserve(line.size());
    for (const char c : line)
        text.append(static_cast<unsigned char>(c) > 0x7F ? QChar(u'?') : QChar(char16_t(static_cast<unsigned char>(c))));
    return text;
}

} // namespace

QStringList ReplyFramer::Feed(const QByteArray& bytes)
{
    QStringList replies;
    // A line that outgrows the cap is dropped, whether or not its end has arrived.
    auto append = [this](const char* data, qsizetype size) {
        _pending.append(data, size);
        if (_pending.size() <= MaxPending)
            return;
        const qsizetype dropped = _pending.size();
        _pending.clear();
        StructuredLog::Error(
            QStringLiteral("reply framer: dropped %1 bytes received without a line end").arg(dropped));
    };
    qsizetype start = 0;
    for (qsizetype end = 0; end < bytes.size(); ++end) {
        const char c = bytes.at(end);
        if (c != '\n' && c != '\r')
            continue;
        append(bytes.constData() + start, end - start);
        // CR LF, and the empty line between two ends, give nothing.
        if (!_pending.isEmpty())
            replies.append(ToAsciiText(_pending));
        _pending.clear();
        start = end + 1;
    }
    append(bytes.constData() + start, bytes.size() - start);
    return replies;
}

void ReplyFramer::Reset()
{
    _pending.clear();
}

} // namespace Velmora::Models
