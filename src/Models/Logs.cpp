#include "Logs.h"

#include "ControlText.h"
#include "CurrentInstance.h"

#include <QDateTime>

namespace Velmora::Models {

namespace {
CurrentInstance<Logs>& instance()
{
    static CurrentInstance<Logs> current;
    return current;
}

// The box ends its lines at line feeds, which the program's own texts hold on purpose; any other
// control byte shows escaped.
QString shown(const QString& text) { return ControlText::Escaped(text, true); }
} // namespace

std::shared_ptr<Logs> Logs::Current() { return instance().Get(); }

std::shared_ptr<Logs> Logs::Instance() { return instance().Replace(); }

ConcurrentQueue<QString>& Logs::getQueue()
{
    return Current()->queue;
}

void Logs::AddInfo(const QString& message) { Add(message, QStringLiteral("INFO")); }

void Logs::AddDebug(const QString& message) { Add(message, QStringLiteral("DEBUG")); }

void Logs::AddResult(const QString& result) { Current()->queue.Enqueue(shown(result) + QLatin1Char('\n')); }

void Logs::Adding(const QString& btStr) { Current()->queue.Enqueue(shown(btStr)); }

void Logs::Add(const QString& message, const QString& level)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    Current()->queue.Enqueue(QStringLiteral("%1 [%2] %3").arg(time, level, shown(message)));
}

} // namespace Velmora::Models
