#pragma once

#include <QString>
#include <mutex>

namespace Velmora::Models {

// A text written on one thread and read on another: each read and write is whole.
class LockedText {
public:
    LockedText() = default;
    LockedText(const LockedText&) = delete;
    LockedText& operator=(const LockedText&) = delete;

    LockedText& operator=(const QString& value)
    {
        std::lock_guard lock(_mutex);
        _value = value;
        return *this;
    }

    QString get() const
    {
        std::lock_guard lock(_mutex);
        return _value;
    }

    operator QString() const { return get(); }  // NOLINT

private:
    mutable std::mutex _mutex;
    QString _value = QStringLiteral("");
};

} // namespace Velmora::Models
