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
    received.unfinished = _framer.Unfinished();
    _framer.Reset();
    return received;
}

QString ReplyIntake::TakeUnfinished()
{
    std::lock_guard lock(_mutex);
    const QString unfinished = _framer.Unfinished();
    _framer.Reset();
    return unfinished;
}

void ReplyIntake::Restart()
{
    std::lock_guard lock(_mutex);
    _framer.Reset();
}

} // namespace Velmora::Models
