#pragma once

#include <chrono>
#include <optional>

namespace Velmora::ViewModels {

// When the serial worker gives a poll up and when it may write the next one. A reply carries no
// poll number, so a reading is the outstanding poll's only while no later poll has been written:
// after a poll's wait runs out, the next poll waits until the meter answers or until `Longest`
// after the poll, whatever the line carries meanwhile. A meter seen answering later than the wait
// gets a wait about as long as it took, up to `Longest`; a prompt answer restores the usual wait.
// Fed the worker's clock; not thread-safe (the worker's owner serialises calls).
class PollReplyWait {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = std::chrono::milliseconds;

    // 201 tries 10 ms apart.
    static constexpr Duration UsualWait{2010};
    // Past this a reply is no longer told from the next poll's; the next poll goes.
    static constexpr Duration Longest{10000};

    enum class Kind {
        Answer,   // the outstanding poll's reply: hand it over
        Owed,     // the reply to a poll of a closed connection: drop it
        Unasked,  // no poll is outstanding: drop it
    };
    struct Reading {
        Kind kind = Kind::Unasked;
        Duration after{0};                    // since its poll was written (Answer, Owed)
        bool late = false;                    // after the poll had been reported unanswered
        std::optional<Duration> changedWait;  // the wait in force from now on, when it changed
        bool firstLengthening = false;        // the first time this connection waits longer than usual
        // The first reading of this connection that came while no poll waited, once it had polled:
        // the meter sends readings unasked, so a row may be another reading than its poll's.
        bool firstUnasked = false;
    };
    struct Turn {
        bool timedOut = false;  // the outstanding poll's wait ran out just now
        bool gaveUp = false;    // the poll is given up just now: the next may be written
    };

    // A new connection starts with the usual wait; a poll of the closed one that may still be
    // answered holds the new one's polls back until that answer or `Longest` after that poll.
    void Connected(TimePoint now);
    void PollWritten(TimePoint now);
    Reading ReadingArrived(TimePoint now);
    Turn Advance(TimePoint now);

    // A poll is written and neither answered nor given up (also one owed by a closed connection).
    bool Outstanding() const { return _state != State::Idle; }
    // How long at most a poll of the closed connection still holds this one's back.
    std::optional<Duration> OwedFor(TimePoint now) const;
    Duration Wait() const { return _wait; }

private:
    enum class State { Idle, Waiting, Overdue, OwedByClosed };

    void release() { _state = State::Idle; }

    State _state = State::Idle;
    TimePoint _written{};
    Duration _wait = UsualWait;
    bool _lengthened = false;  // this connection has waited longer than usual before
    bool _polled = false;      // this connection has written a poll
    bool _toldUnasked = false; // ... and been sent a reading unasked
};

} // namespace Velmora::ViewModels
