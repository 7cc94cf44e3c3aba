#include "Code.h"

#include <QHash>
#include <atomic>
#include <mutex>

namespace Velmora::Models {

namespace {
// Interned texts live in fixed-size chunks that never move, so a reader turns an id into its
// text without the lock: the chunk pointer is published with release before any id in it.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kMaxChunks = 1u << 16;

struct InternPool {
    std::mutex mutex;
    QHash<QString, uint32_t> index;
    std::atomic<QString*> chunks[kMaxChunks] = {};
    uint32_t next = 1;  // id 0 is the null text
};

InternPool& pool()
{
    static InternPool* instance = new InternPool;  // never destroyed: handles outlive static teardown
    return *instance;
}

uint32_t intern(const QString& text)
{
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    auto it = p.index.constFind(text);
    if (it != p.index.constEnd())
        return it.value();
    const uint32_t id = p.next;
    const uint32_t chunk = id >> kChunkBits;
    if (chunk >= kMaxChunks)
        qFatal("Code: more than %u distinct texts", kMaxChunks * kChunkSize);
    QString* storage = p.chunks[chunk].load(std::memory_order_relaxed);
    if (!storage) {
        storage = new QString[kChunkSize];
        p.chunks[chunk].store(storage, std::memory_order_release);
    }
    // A non-null copy, so that the empty text stays distinct from the null handle.
    storage[id & (kChunkSize - 1)] = text.isNull() ? QStringLiteral("") : text;
    p.index.insert(storage[id & (kChunkSize - 1)], id);
    ++p.next;
    return id;
}
} // namespace

Code::Code(const QString& text) : _id(text.isNull() ? 0 : intern(text)) {}

Code::Code(const char* utf8) : _id(utf8 ? intern(QString::fromUtf8(utf8)) : 0) {}

Code Code::FromUtf8(std::string_view utf8)
{
    return Code(intern(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
}

Code::operator QString() const
{
    if (_id == 0)
        return QString();
    const QString* storage = pool().chunks[_id >> kChunkBits].load(std::memory_order_acquire);
    return storage[_id & (kChunkSize - 1)];
}

} // namespace Velmora::Models
