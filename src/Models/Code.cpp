#include "Code.h"

#include <QHash>
#include <deque>
#include <mutex>

namespace Velmora::Models {

namespace {
struct InternPool {
    std::mutex mutex;
    std::deque<QString> storage;  // stable addresses
    QHash<QString, const QString*> index;
};

InternPool& pool()
{
    static InternPool* instance = new InternPool;  // never destroyed: handles outlive static teardown
    return *instance;
}

const QString* intern(const QString& text)
{
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    auto it = p.index.constFind(text);
    if (it != p.index.constEnd())
        return it.value();
    // Store a non-null copy so that the empty text stays distinct from the null handle.
    p.storage.push_back(text.isNull() ? QStringLiteral("") : text);
    const QString* stored = &p.storage.back();
    p.index.insert(*stored, stored);
    return stored;
}
} // namespace

Code::Code(const QString& text) : _text(text.isNull() ? nullptr : intern(text)) {}

Code::Code(const char* utf8) : _text(utf8 ? intern(QString::fromUtf8(utf8)) : nullptr) {}

Code Code::FromUtf8(std::string_view utf8)
{
    return Code(intern(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))));
}

} // namespace Velmora::Models
