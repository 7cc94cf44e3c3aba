#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace Velmora::Models {

// FIFO shared by any number of producers and consumers; never blocks on empty (WaitDequeue lets a
// consumer sleep until an item arrives instead of polling). Unbounded unless a producer uses
// EnqueueWithin.
template <typename T>
class ConcurrentQueue {
public:
    void Enqueue(T value)
    {
        {
            std::lock_guard lock(_mutex);
            _items.push_back(std::move(value));
        }
        _arrived.notify_all();
    }

    // Appends within `capacity`: once the queue is full, the newest item that `expendable` holds
    // for goes, the new one before any queued; when none does, the new one goes. Returns the item
    // dropped.
    template <typename Pred>
    std::optional<T> EnqueueWithin(T value, size_t capacity, Pred expendable)
    {
        std::optional<T> dropped;
        {
            std::lock_guard lock(_mutex);
            if (_items.size() >= capacity) {
                if (expendable(value))
                    return value;
                const auto newest = std::find_if(_items.rbegin(), _items.rend(), expendable);
                if (newest == _items.rend())
                    return value;
                dropped = std::move(*newest);
                _items.erase(std::next(newest).base());
            }
            _items.push_back(std::move(value));
        }
        _arrived.notify_all();
        return dropped;
    }

    // Takes the oldest item, waiting up to `timeout` for one to arrive.
    template <typename Rep, typename Period>
    bool WaitDequeue(T& out, std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(_mutex);
        if (!_arrived.wait_for(lock, timeout, [this] { return !_items.empty(); }))
            return false;
        out = std::move(_items.front());
        _items.pop_front();
        return true;
    }

    bool TryDequeue(T& out)
    {
        std::lock_guard lock(_mutex);
        if (_items.empty())
            return false;
        out = std::move(_items.front());
        _items.pop_front();
        return true;
    }

    std::optional<T> TryDequeue()
    {
        std::lock_guard lock(_mutex);
        if (_items.empty())
            return std::nullopt;
        std::optional<T> out(std::move(_items.front()));
        _items.pop_front();
        return out;
    }

    // Puts an item back at the head, for a consumer that could not finish with it.
    void Requeue(T value)
    {
        {
            std::lock_guard lock(_mutex);
            _items.push_front(std::move(value));
        }
        _arrived.notify_all();
    }

    // Waits until the queue holds an item or the time is up; true when it holds one.
    template <typename Rep, typename Period>
    bool WaitNotEmpty(std::chrono::duration<Rep, Period> timeout) const
    {
        std::unique_lock lock(_mutex);
        return _arrived.wait_for(lock, timeout, [this] { return !_items.empty(); });
    }

    // Removes every item; returns how many there were.
    size_t Clear()
    {
        std::lock_guard lock(_mutex);
        const size_t count = _items.size();
        _items.clear();
        return count;
    }

    // Removes the items for which `pred` holds, keeping the order of the rest; returns how many.
    template <typename Pred>
    size_t RemoveIf(Pred pred)
    {
        std::lock_guard lock(_mutex);
        const size_t before = _items.size();
        std::erase_if(_items, pred);
        return before - _items.size();
    }

    template <typename Pred>
    size_t CountIf(Pred pred) const
    {
        std::lock_guard lock(_mutex);
        return size_t(std::count_if(_items.begin(), _items.end(), pred));
    }

    size_t Count() const
    {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

    bool IsEmpty() const { return Count() == 0; }

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _arrived;
    std::deque<T> _items;
};

} // namespace Velmora::Models
