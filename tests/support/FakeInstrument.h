#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Velmora::Tests {

// A scripted meter on an in-process pseudo-terminal, for tests of the serial road.
//
//   FakeInstrument meter;                       // opens the pty; throws std::runtime_error if it can't
//   link.SetPortName(meter.PortPath());         // e.g. "/dev/pts/7": the program opens this side
//   meter.ScriptFetch({"1.2345e-9,0.0123,C,..."});
//   ... program writes "FETCh?\n" ...
//   ASSERT_TRUE(meter.WaitForLine("FETCh?", 2000));
//
// Receiving: a reader thread splits what the program writes into lines at "\n" (a trailing "\r" is
// dropped) and records every line, empty ones included, as raw bytes without its line end.
// Answering: for each received line the responder (if any) is called on the reader thread; the bytes
// it returns are sent back as they are (empty = stay silent), after the reply delay and in the
// configured number of pieces. Replies and Write() go out in the order they were queued, from a
// writer thread, so a delayed reply never blocks the recording of later lines.
// The fake keeps a descriptor of the program's side open itself, so the program may close and
// reopen the port at will. Vanish() closes the pty: the device disappears.
// All members are thread-safe; the destructor stops and joins both threads.
class FakeInstrument {
public:
    using Responder = std::function<QByteArray(const QByteArray& line)>;

    FakeInstrument();
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    // The path of the program's side of the pseudo-terminal.
    QString PortPath() const { return _slavePath; }

    // --- what the program sent --------------------------------------------------------------
    QList<QByteArray> ReceivedLines() const;
    // When each line equal to `text` arrived, oldest first.
    QList<std::chrono::steady_clock::time_point> ReceivedTimes(const QByteArray& text) const;
    int ReceivedCount() const;
    // Waits until at least `count` lines (in total) were received. False on time-out.
    bool WaitForLines(int count, int timeoutMs) const;
    // Waits until a line equal to `text` was received (also one received before the call).
    bool WaitForLine(const QByteArray& text, int timeoutMs) const;
    void ClearReceived();

    // --- how to answer ----------------------------------------------------------------------
    // Replaces the responder (nullptr = never answer). It must not call Vanish() or the destructor.
    void SetResponder(Responder responder);
    // Answers each "FETCh?" with the next of `replies` (garbage before + reply + line end + garbage
    // after); other lines get no answer. Once the list is used up, the last reply repeats when
    // `repeatLast`, else the meter stays silent. Replaces the responder.
    void ScriptFetch(QList<QByteArray> replies, bool repeatLast = false);
    // Line end that ScriptFetch appends: "\n" by default (e.g. "\r\n" to mimic a CR LF meter).
    void SetLineEnd(const QByteArray& lineEnd);
    // Text that ScriptFetch sends before and after every reply (after the line end).
    void SetGarbage(const QByteArray& before, const QByteArray& after);
    // Every answer leaves `ms` after its request line arrived (0 = at once).
    void SetReplyDelay(int ms);
    // The answer to each line leaves `delay(line)` ms after the line arrived; answers still go out
    // in order, so a late one holds back those behind it, as on a real line. nullptr = fixed delay.
    void SetReplyDelay(std::function<int(const QByteArray& line)> delay);
    // Every answer (and Write) is sent as `pieces` writes of nearly equal size, `pauseMs` apart.
    void SetReplyPieces(int pieces, int pauseMs = 5);
    // Every answer goes out again `ms` after it, as a meter that sends each reading twice does.
    // 0 = once.
    void SetRepeat(int ms);
    // Sends `line` (with its line end) every `periodMs` between answers, never inside one and never
    // held back by an answer that is not due yet, as a meter reporting its status does. 0 = stop.
    void SetChatter(const QByteArray& line, int periodMs);
    // false: stop reading what the program writes (its writes then block once the pty's buffer is
    // full, as on a stalled line); true: read again. Reading is on initially.
    void SetReceiving(bool receiving);
    // Number of "FETCh?" lines ScriptFetch has answered so far.
    int RepliesSent() const;
    // Each write to the pty so far, oldest first: when it began and how many bytes it held.
    struct SentPiece {
        std::chrono::steady_clock::time_point at;
        qsizetype size = 0;
    };
    QList<SentPiece> SentPieces() const;

    // --- the device itself ------------------------------------------------------------------
    // Queues unsolicited bytes (sent as they are, after the answers already queued). False once
    // vanished.
    bool Write(const QByteArray& bytes);
    // Waits until everything queued so far has been written to the pty. False on time-out.
    bool WaitForSent(int timeoutMs) const;
    // Stops both threads and closes the pty: the program's side hangs up. Idempotent.
    void Vanish();
    bool Vanished() const;

private:
    struct Output {
        std::chrono::steady_clock::time_point due;
        QByteArray bytes;
        int pieces = 1;
        int pauseMs = 5;
    };

    void ReaderLoop();
    void WriterLoop();
    void HandleLine(const QByteArray& line);
    void Enqueue(QByteArray bytes, std::chrono::steady_clock::time_point due);
    bool WriteAll(const char* data, qsizetype size);
    void StopThreads();

    int _master = -1;
    int _slave = -1; // kept open so the master never sees a hang-up while the program's side is closed
    int _wake = -1;  // readable once the threads are to stop
    QString _slavePath;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    bool _stop = false;
    bool _vanished = false;
    QList<QByteArray> _received;
    QList<std::chrono::steady_clock::time_point> _receivedAt;
    Responder _responder;
    QByteArray _lineEnd = "\n";
    QByteArray _garbageBefore;
    QByteArray _garbageAfter;
    int _delayMs = 0;
    int _repeatMs = 0;
    std::function<int(const QByteArray&)> _delayFor;
    int _pieces = 1;
    int _pauseMs = 5;
    int _repliesSent = 0;
    QByteArray _chatter;
    int _chatterPeriodMs = 0;
    std::chrono::steady_clock::time_point _chatterDue;
    std::deque<Output> _outputs;
    QList<SentPiece> _sentPieces;
    bool _writing = false;
    bool _receiving = true;

    std::thread _reader;
    std::thread _writer;
};

} // namespace Velmora::Tests
