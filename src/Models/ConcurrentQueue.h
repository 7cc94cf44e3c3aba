#pragma once

#include <deque>
#include <mutex>
#include <optional>

namespace Velmora::Models {

// Unbounded FIFO shared by any number of producers and consumers; never blocks on empty.
template <typename T>
class ConcurrentQueue {
public:
    void Enqueue(T value)
    {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(value));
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
        std::lock_guard lock(_mutex);
        _items.push_front(std::move(value));
    }

    size_t Count() const
    {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

    bool IsEmpty() const { return Count() == 0; }

private:
    mutable std::mutex _mutex;
    std::deque<T> _items;
};

} // namespace Velmora::Models
