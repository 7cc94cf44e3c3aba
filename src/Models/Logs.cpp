#include "Logs.h"

#include <QDateTime>
#include <mutex>
#include <vector>

namespace Velmora::Models {

namespace {
std::mutex instanceMutex;
std::shared_ptr<Logs>& currentSlot()
{
    static std::shared_ptr<Logs> current = std::make_shared<Logs>();
    return current;
}
} // namespace

std::shared_ptr<Logs> Logs::Current()
{
    std::lock_guard lock(instanceMutex);
    return currentSlot();
}

std::shared_ptr<Logs> Logs::Instance()
{
    auto fresh = std::make_shared<Logs>();
    std::lock_guard lock(instanceMutex);
    // Earlier objects are kept, so a consumer still holding one of their queues stays valid.
    static std::vector<std::shared_ptr<Logs>> retired;
    retired.push_back(currentSlot());
    currentSlot() = fresh;
    return fresh;
}

ConcurrentQueue<QString>& Logs::getQueue()
{
    return Current()->queue;
}

void Logs::AddInfo(const QString& message) { Add(message, QStringLiteral("INFO")); }

void Logs::AddDebug(const QString& message) { Add(message, QStringLiteral("DEBUG")); }

void Logs::AddResult(const QString& result) { Current()->queue.Enqueue(result + QLatin1Char('\n')); }

void Logs::Adding(const QString& btStr) { Current()->queue.Enqueue(btStr); }

void Logs::Add(const QString& message, const QString& level)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    Current()->queue.Enqueue(QStringLiteral("%1 [%2] %3").arg(time, level, message));
}

} // namespace Velmora::Models
