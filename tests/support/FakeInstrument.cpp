/*
 * Simulates a serial meter behind a pseudo-terminal, using two threads that share one mutex and
 * one condition variable. The reader thread polls the master side, cuts the byte stream into lines
 * and passes each to HandleLine, which records it and asks the responder for an answer. Answers
 * and Write() bytes go into a first-in, first-out queue of Outputs, each with a due time. The
 * writer thread sleeps until chatter or the queue head is due, then writes the bytes in pieces
 * with the lock released. The eventfd `_wake` lets StopThreads break both threads out of poll, and
 * Vanish stops and joins them before it closes any descriptor.
 */
#include "FakeInstrument.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace Velmora::Tests {

using Clock = std::chrono::steady_clock;

// Both threads start last, once the descriptors, the eventfd and the slave path they use are all
// set.
FakeInstrument::FakeInstrument()
{
    char name[256] = {};
    if (openpty(&_master, &_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("FakeInstrument: openpty failed");
    // Raw on the program's side: no echo, no CR/LF translation, no line buffering.
    termios tio {};
    // If tcgetattr fails, the terminal keeps its default settings.
    if (tcgetattr(_slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(_slave, TCSANOW, &tio);
    }
    // A non-blocking master makes a full pty buffer show up as EAGAIN in WriteAll instead of a
    // blocking write, so `_stop` can still be checked between attempts.
    fcntl(_master, F_SETFL, fcntl(_master, F_GETFL) | O_NONBLOCK);
    _slavePath = QString::fromLocal8Bit(name);
    // Nothing ever reads this counter, so one write leaves it readable for good and wakes every
    // later poll as well.
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _reader = std::thread([this] { ReaderLoop(); });
    _writer = std::thread([this] { WriterLoop(); });
}

// Vanish joins both threads before `_wake` is closed, because both threads poll it.
FakeInstrument::~FakeInstrument()
{
    Vanish();
    if (_wake >= 0)
        ::close(_wake);
}

void FakeInstrument::StopThreads()
{
    {
        // Setting `_stop` under the mutex means a waiter cannot miss it between checking its
        // predicate and going to sleep.
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _changed.notify_all();
    // Ends the threads' waits on the pty at once, so that a hang-up follows Vanish() within moments.
    if (_wake >= 0) {
        const eventfd_t one = 1;
        [[maybe_unused]] const auto written = ::write(_wake, &one, sizeof one);
    }
    if (_reader.joinable())
        _reader.join();
    if (_writer.joinable())
        _writer.join();
}

// StopThreads runs first and outside the lock, because joining needs the threads to be able to
// take the mutex. A second call joins nothing and returns at the `_vanished` check.
void FakeInstrument::Vanish()
{
    StopThreads();
    std::lock_guard lock(_mutex);
    if (_vanished)
        return;
    _vanished = true;
    // Dropping the queue and clearing `_writing` lets WaitForSent's predicate hold, and the notify
    // below wakes its waiters.
    _outputs.clear();
    _writing = false;
    if (_master >= 0)
        ::close(_master);
    if (_slave >= 0)
        ::close(_slave);
    _master = _slave = -1;
    _changed.notify_all();
}

bool FakeInstrument::Vanished() const
{
    std::lock_guard lock(_mutex);
    return _vanished;
}

QList<QByteArray> FakeInstrument::ReceivedLines() const
{
    std::lock_guard lock(_mutex);
    return _received;
}

// HandleLine appends to `_received` and `_receivedAt` together, and ClearReceived clears both, so
// index i refers to the same line in each.
QList<Clock::time_point> FakeInstrument::ReceivedTimes(const QByteArray& text) const
{
    std::lock_guard lock(_mutex);
    QList<Clock::time_point> times;
    for (qsizetype i = 0; i < _received.size(); ++i)
        if (_received[i] == text)
            times.append(_receivedAt[i]);
    return times;
}

int FakeInstrument::ReceivedCount() const
{
    std::lock_guard lock(_mutex);
    return int(_received.size());
}

bool FakeInstrument::WaitForLines(int count, int timeoutMs) const
{
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return _received.size() >= count; });
}

bool FakeInstrument::WaitForLine(const QByteArray& text, int timeoutMs) const
{
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return _received.contains(text); });
}

void FakeInstrument::ClearReceived()
{
    std::lock_guard lock(_mutex);
    _received.clear();
    _receivedAt.clear();
}

void FakeInstrument::SetResponder(Responder responder)
{
    std::lock_guard lock(_mutex);
    _responder = std::move(responder);
}

// The position lives in a shared_ptr because HandleLine calls a copy of the std::function each
// time, and every copy must advance the same counter. With replies {A, B} and repeatLast set,
// successive FETCh? lines get A, B, B, B.
void FakeInstrument::ScriptFetch(QList<QByteArray> replies, bool repeatLast)
{
    auto next = std::make_shared<qsizetype>(0);
    SetResponder([this, replies = std::move(replies), repeatLast, next](const QByteArray& line) {
        // The comparison is exact, against the line without its line end.
        if (line != "FETCh?" || replies.isEmpty())
            return QByteArray();
        qsizetype index = *next;
        if (index >= replies.size()) {
            if (!repeatLast)
                return QByteArray();
            index = replies.size() - 1;
        } else {
            ++*next;
        }
        // HandleLine calls the responder after releasing the mutex, so locking here does not
        // deadlock. Garbage and line end are read when each reply is built, not when the script is
        // set.
        std::lock_guard lock(_mutex);
        ++_repliesSent;
        return _garbageBefore + replies.at(index) + _lineEnd + _garbageAfter;
    });
}

void FakeInstrument::SetLineEnd(const QByteArray& lineEnd)
{
    std::lock_guard lock(_mutex);
    _lineEnd = lineEnd;
}

void FakeInstrument::SetGarbage(const QByteArray& before, const QByteArray& after)
{
    std::lock_guard lock(_mutex);
    _garbageBefore = before;
    _garbageAfter = after;
}

void FakeInstrument::SetReplyDelay(int ms)
{
    std::lock_guard lock(_mutex);
    _delayMs = ms;
}

void FakeInstrument::SetReplyDelay(std::function<int(const QByteArray& line)> delay)
{
    std::lock_guard lock(_mutex);
    _delayFor = std::move(delay);
}

void FakeInstrument::SetRepeat(int ms)
{
    std::lock_guard lock(_mutex);
    _repeatMs = std::max(0, ms);
}

void FakeInstrument::SetReplyPieces(int pieces, int pauseMs)
{
    std::lock_guard lock(_mutex);
    // Keeping at least one piece ensures the writer's split never divides by zero.
    _pieces = std::max(1, pieces);
    _pauseMs = std::max(0, pauseMs);
}

void FakeInstrument::SetChatter(const QByteArray& line, int periodMs)
{
    {
        std::lock_guard lock(_mutex);
        _chatter = line;
        _chatterPeriodMs = std::max(0, periodMs);
        // The first chatter line is due one period from now. The notify lets the writer's wait
        // predicate see the new period.
        _chatterDue = Clock::now() + std::chrono::milliseconds(_chatterPeriodMs);
    }
    _changed.notify_all();
}

void FakeInstrument::SetReceiving(bool receiving)
{
    std::lock_guard lock(_mutex);
    _receiving = receiving;
}

int FakeInstrument::RepliesSent() const
{
    std::lock_guard lock(_mutex);
    return _repliesSent;
}

QList<FakeInstrument::SentPiece> FakeInstrument::SentPieces() const
{
    std::lock_guard lock(_mutex);
    return _sentPieces;
}

bool FakeInstrument::Write(const QByteArray& bytes)
{
    {
        std::lock_guard lock(_mutex);
        if (_vanished)
            return false;
    }
    // The output is due now, but it still goes out behind everything queued before it.
    Enqueue(bytes, Clock::now());
    return true;
}

bool FakeInstrument::WaitForSent(int timeoutMs) const
{
    std::unique_lock lock(_mutex);
    // A vanished fake ends the wait as well, since nothing more will be written.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return _vanished || (_outputs.empty() && !_writing); });
}

// Each Output takes `_pieces` and `_pauseMs` at queue time, so a later SetReplyPieces does not
// change it. Empty bytes, the responder's way of staying silent, are dropped, and nothing is
// queued after `_stop`.
void FakeInstrument::Enqueue(QByteArray bytes, Clock::time_point due)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(_mutex);
        if (_stop)
            return;
        _outputs.push_back(Output { due, std::move(bytes), _pieces, _pauseMs });
    }
    _changed.notify_all();
}

// Settings are copied under the lock and the callbacks run without it, so a responder or delay
// function may call the setters. Delays count from arrival: with delay 100 and repeat 50, a line
// arriving at t gives copies due at t+100 and t+150.
void FakeInstrument::HandleLine(const QByteArray& line)
{
    const Clock::time_point arrived = Clock::now();
    Responder responder;
    std::function<int(const QByteArray&)> delayFor;
    int delayMs;
    int repeatMs;
    {
        std::lock_guard lock(_mutex);
        _received.append(line);
        _receivedAt.append(arrived);
        responder = _responder;
        delayFor = _delayFor;
        delayMs = _delayMs;
        repeatMs = _repeatMs;
    }
    _changed.notify_all();
    if (delayFor)
        delayMs = delayFor(line);
    if (!responder)
        return;
    const QByteArray answer = responder(line);
    const Clock::time_point due = arrived + std::chrono::milliseconds(delayMs);
    Enqueue(answer, due);
    if (repeatMs > 0)
        Enqueue(answer, due + std::chrono::milliseconds(repeatMs));
}

// `pending` carries a partial line across reads. For example, reads of "FET" and then "Ch?\r\nX"
// give the line "FETCh?" and keep "X".
void FakeInstrument::ReaderLoop()
{
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        bool receiving;
        {
            std::lock_guard lock(_mutex);
            if (_stop)
                return;
            receiving = _receiving;
        }
        if (!receiving) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd pfds[] = {{_master, POLLIN, 0}, {_wake, POLLIN, 0}};
        // The 20 ms time-out also bounds how long a change to `_receiving` or `_stop` goes unseen.
        const int ready = ::poll(pfds, 2, 20);
        const pollfd& pfd = pfds[0];
        if (ready <= 0 || !(pfd.revents & POLLIN)) {
            // A hang-up cannot happen while our own slave descriptor is open; sleep anyway on
            // anything unexpected rather than spin.
            if (ready > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const ssize_t n = ::read(_master, buffer, sizeof buffer);
        // With a non-blocking master, an empty read or an error such as EAGAIN simply goes around
        // the loop again.
        if (n <= 0)
            continue;
        pending.append(buffer, n);
        qsizetype end;
        // Every complete line is handled before the next read, and empty lines are handled too.
        while ((end = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            HandleLine(line);
        }
    }
}

// Keeps writing until all bytes are out, returning false on a hard error or once `_stop` is set.
// After EAGAIN, EINTR or a zero-byte write, it waits up to 20 ms for room on the master or for a
// wake-up.
bool FakeInstrument::WriteAll(const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(_master, data, size_t(size));
        if (n > 0) {
            data += n;
            size -= n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        {
            std::lock_guard lock(_mutex);
            if (_stop)
                return false;
        }
        pollfd pfds[] = {{_master, POLLOUT, 0}, {_wake, POLLIN, 0}};
        ::poll(pfds, 2, 20);
    }
    return true;
}

// Holds the mutex except while writing. Chatter is checked before the queue, so a due chatter line
// goes out between outputs and is never held back by a head that is not yet due. Otherwise it
// sleeps until the earlier of the chatter time and the head's due time.
void FakeInstrument::WriterLoop()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [&] { return _stop || !_outputs.empty() || _chatterPeriodMs > 0; });
        if (_stop)
            return;
        const Clock::time_point now = Clock::now();
        Output out;
        if (_chatterPeriodMs > 0 && now >= _chatterDue) {
            out = Output { now, _chatter + _lineEnd, 1, 0 };
            _chatterDue = now + std::chrono::milliseconds(_chatterPeriodMs);
        } else if (!_outputs.empty() && now >= _outputs.front().due) {
            out = std::move(_outputs.front());
            _outputs.pop_front();
        } else {
            Clock::time_point wake = Clock::time_point::max();
            if (_chatterPeriodMs > 0)
                wake = _chatterDue;
            if (!_outputs.empty())
                wake = std::min(wake, _outputs.front().due);
            // With nothing scheduled, only a notify can wake it.
            if (wake == Clock::time_point::max())
                _changed.wait(lock);
            else
                _changed.wait_until(lock, wake);
            continue;
        }
        // `_writing` keeps WaitForSent from seeing the work as done between popping an output and
        // finishing its write.
        _writing = true;
        const qsizetype size = out.bytes.size();
        // Capping pieces at the byte count keeps every piece non-empty. Each piece is the
        // remaining bytes divided by the remaining pieces, rounded down: 10 bytes in 3 pieces go
        // out as 3, 3 and 4.
        const int pieces = int(std::min<qsizetype>(out.pieces, size));
        qsizetype offset = 0;
        for (int i = 0; i < pieces && !_stop; ++i) {
            const qsizetype length = (size - offset) / (pieces - i);
            _sentPieces.append(SentPiece{Clock::now(), length});
            // The lock is released during the write so that the reader and the setters keep
            // running while it blocks.
            lock.unlock();
            WriteAll(out.bytes.constData() + offset, length);
            lock.lock();
            offset += length;
            // The pause comes only between pieces. Its `_stop` predicate lets Vanish cut it short.
            if (i + 1 < pieces && out.pauseMs > 0)
                _changed.wait_for(lock, std::chrono::milliseconds(out.pauseMs), [&] { return _stop; });
        }
        _writing = false;
        _changed.notify_all();
    }
}

} // namespace Velmora::Tests
