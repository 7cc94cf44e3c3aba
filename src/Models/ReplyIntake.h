#pragma once

#include "ConcurrentQueue.h"
#include "ReplyFramer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

namespace Velmora::Models {

// The connection's received text on its way to the reply queue: the port's bytes cut into lines
// (on the port's thread), and, at a step that nothing received before may answer (the open, a
// poll's write), everything received and not yet handed over, taken out at once. Thread-safe.
class ReplyIntake {
public:
    struct Received {
        QStringList lines;   // queued replies first, then the lines of the bytes given
        QString unfinished;  // the line begun and not ended
    };

    // The whole lines that `bytes` completes.
    QStringList Frame(const QByteArray& bytes);
    // Every reply queued in `replies`, the lines of `bytes` (read from the port, not yet framed)
    // and the unfinished line: none of it joins what arrives afterwards.
    Received TakeBefore(ConcurrentQueue<QString>& replies, const QByteArray& bytes);
    // The unfinished line, taken out, and a drop of an over-long line ended: the connection that
    // began it has ended, and nothing of it joins a later one's replies.
    QString TakeUnfinished();

private:
    std::mutex _mutex;
    ReplyFramer _framer;
};

} // namespace Velmora::Models
