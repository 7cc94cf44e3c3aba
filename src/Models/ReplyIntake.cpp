#include "ReplyIntake.h"

namespace Velmora::Models {

QStringList ReplyIntake::Frame(const QByteArray& bytes)
{
    std::lock_guard lock(_mutex);
    return _framer.Feed(bytes);
}

ReplyIntake::Received ReplyIntake::TakeBefore(ConcurrentQueue<QString>& replies, const QByteArray& bytes)
{
    Received received;
    std::lock_guard lock(_mutex);
    QString line;
    while (replies.TryDequeue(line))
        received.lines.append(line);
    received.lines += _framer.Feed(bytes);
    // A line being dropped for its length stays dropped up to its line end, however long that takes.
    received.unfinished = _framer.TakeUnfinished();
    return received;
}

QString ReplyIntake::TakeUnfinished()
{
    std::lock_guard lock(_mutex);
    const QString unfinished = _framer.TakeUnfinished();
    // The connection has ended: a line being dropped for its length ends here, and says so.
    _framer.Reset();
    return unfinished;
}

} // namespace Velmora::Models
