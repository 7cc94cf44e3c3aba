#include "PollReplyWait.h"

#include <algorithm>
#include <utility>

namespace Velmora::ViewModels {

namespace {
using Duration = PollReplyWait::Duration;

// A little longer than the meter took, in whole tries, so that its usual spread still fits.
Duration waitFor(Duration took)
{
    const auto wanted = took + took / 4;
    const auto tries = (wanted.count() + 9) / 10;
    return std::clamp(Duration(tries * 10), PollReplyWait::UsualWait, PollReplyWait::Longest);
}
} // namespace

void PollReplyWait::Connected(TimePoint now)
{
    _wait = UsualWait;
    _lengthened = false;
    _polled = false;
    _toldUnasked = false;
    _state = (_state != State::Idle && now < _written + Longest) ? State::OwedByClosed : State::Idle;
}

void PollReplyWait::PollWritten(TimePoint now)
{
    _state = State::Waiting;
    _written = now;
    _polled = true;
}

std::optional<PollReplyWait::Duration> PollReplyWait::OwedFor(TimePoint now) const
{
    if (_state != State::OwedByClosed)
        return std::nullopt;
    return std::max(Duration(0), std::chrono::ceil<Duration>(_written + Longest - now));
}

PollReplyWait::Reading PollReplyWait::ReadingArrived(TimePoint now)
{
    Reading reading;
    if (_state == State::Idle) {
        // Before this connection's first poll it is what the port held from before.
        reading.firstUnasked = _polled && !std::exchange(_toldUnasked, true);
        return reading;
    }
    reading.after = std::chrono::duration_cast<Duration>(now - _written);
    if (_state == State::OwedByClosed) {
        reading.kind = Kind::Owed;
        release();
        return reading;
    }
    reading.kind = Kind::Answer;
    reading.late = _state == State::Overdue || reading.after > _wait;
    // Longer only when the meter outran the wait; back to the usual wait on a prompt answer.
    Duration next = _wait;
    if (reading.after <= UsualWait)
        next = UsualWait;
    else if (reading.late)
        next = waitFor(reading.after);
    if (next != _wait) {
        _wait = next;
        reading.changedWait = next;
        if (next > UsualWait && !_lengthened) {
            _lengthened = true;
            reading.firstLengthening = true;
        }
    }
    release();
    return reading;
}

PollReplyWait::Turn PollReplyWait::Advance(TimePoint now)
{
    Turn turn;
    if (_state == State::Waiting && now >= _written + _wait) {
        turn.timedOut = true;
        _state = State::Overdue;
    }
    if (_state != State::Idle && _state != State::Waiting && now >= _written + Longest) {
        turn.gaveUp = true;
        release();
    }
    return turn;
}

} // namespace Velmora::ViewModels
