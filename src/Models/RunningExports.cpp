#include "RunningExports.h"

#include "ExportScratch.h"

#include <map>
#include <mutex>

namespace Velmora::Models {

namespace {

struct Registry {
    std::mutex mutex;
    int nextId = 1;
    std::map<int, QString> running;  // by number: the order they started
};

// Never destroyed: an export thread may still end while the process exits.
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

} // namespace

int RunningExports::Begin(const QString& target)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const int id = r.nextId++;
    r.running.emplace(id, target);
    return id;
}

void RunningExports::End(int id)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.running.erase(id);
}

int RunningExports::Count()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return int(r.running.size());
}

QStringList RunningExports::Abandon()
{
    // The folders go first: an export that ends meanwhile is no longer listed, one that has not
    // made its folder yet cannot make it any more.
    ExportScratch::RemoveAllOfThisProcess(true);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    QStringList targets;
    for (const auto& [id, target] : r.running)
        targets << target;
    return targets;
}

} // namespace Velmora::Models
