#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Velmora::Platform {

// The process-wide messenger: Send delivers a message synchronously, on the sending thread, to
// every recipient registered for its type. Recipients are held weakly: a destroyed recipient is
// never called and is dropped at the next send.
class Messenger {
public:
    static Messenger& Default();

    template <typename Message>
    void Register(QObject* recipient, std::function<void(QObject* recipient, const Message&)> handler)
    {
        std::lock_guard lock(_mutex);
        _entries[std::type_index(typeid(Message))].push_back(
            {QPointer<QObject>(recipient), [handler](QObject* r, const void* m) {
                 handler(r, *static_cast<const Message*>(m));
             }});
    }

    template <typename Message>
    void Send(const Message& message)
    {
        std::vector<Entry> targets;
        {
            std::lock_guard lock(_mutex);
            auto& list = _entries[std::type_index(typeid(Message))];
            std::erase_if(list, [](const Entry& e) { return e.recipient.isNull(); });
            targets = list;
        }
        for (auto& entry : targets)
            if (QObject* r = entry.recipient.data())
                entry.deliver(r, &message);
    }

private:
    struct Entry {
        QPointer<QObject> recipient;
        std::function<void(QObject*, const void*)> deliver;
    };
    std::mutex _mutex;
    std::unordered_map<std::type_index, std::vector<Entry>> _entries;
};

} // namespace Velmora::Platform
