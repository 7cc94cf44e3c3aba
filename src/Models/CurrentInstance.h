#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace Velmora::Models {

// The current object of a class that hands out one shared object at a time. Replacing it keeps
// the earlier objects alive, so a consumer still holding one of their queues stays valid.
template <typename T>
class CurrentInstance {
public:
    std::shared_ptr<T> Get() const
    {
        std::lock_guard lock(_mutex);
        return _current;
    }

    std::shared_ptr<T> Replace()
    {
        auto fresh = std::make_shared<T>();
        std::lock_guard lock(_mutex);
        _retired.push_back(_current);
        _current = fresh;
        return fresh;
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<T> _current = std::make_shared<T>();
    std::vector<std::shared_ptr<T>> _retired;
};

} // namespace Velmora::Models
