#include "StructuredLog.h"

#include "ControlText.h"
#include "DailyFileSink.h"

#include <spdlog/logger.h>

#include <QDir>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace Velmora::Models {

namespace {

// The debugger output: "[HH:mm:ss LVL] message" on standard error.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::atomic<bool> enabled{true};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (!enabled.load(std::memory_order_relaxed))
            return;
        const std::time_t seconds = spdlog::log_clock::to_time_t(msg.time);
        std::tm local{};
        localtime_r(&seconds, &local);
        char head[32];
        const int n = std::snprintf(head, sizeof head, "[%02d:%02d:%02d %s] ", local.tm_hour, local.tm_min,
                                    local.tm_sec, DailyFileSink::LevelName(msg.level));
        std::string line(head, static_cast<size_t>(n > 0 ? n : 0));
        line.append(msg.payload.data(), msg.payload.size());
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

struct LogState {
    // One lock per event over every output and the observers: events stay whole and reach all
    // outputs in one order. Recursive, so an observer may itself log.
    std::recursive_mutex eventMutex;
    std::shared_ptr<ConsoleSink> console = std::make_shared<ConsoleSink>();
    std::shared_ptr<spdlog::logger> logger;
    std::map<int, StructuredLog::Observer> observers;
    int nextObserverId = 1;

    LogState()
    {
        logger = std::make_shared<spdlog::logger>("velmora", spdlog::sinks_init_list{console});
        logger->set_level(spdlog::level::debug);
        logger->flush_on(spdlog::level::off);  // every sink writes straight through
    }
};

// Never destroyed: threads still running while the process exits may log.
LogState& state()
{
    static LogState* s = new LogState();
    return *s;
}

void write(LogLevel level, const QString& rawMessage, const QString& exceptionText)
{
    // Messages carry text from outside (the meter's replies): a control byte in one is written
    // escaped, so every event stays whole lines of readable text. The exception part keeps its
    // line breaks.
    const QString message = ControlText::Escaped(rawMessage);
    std::string payload = message.toStdString();
    if (!exceptionText.isEmpty()) {
        QString exception = exceptionText;
        exception.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        while (exception.endsWith(QLatin1Char('\n')))
            exception.chop(1);
        payload += '\n';
        payload += ControlText::Escaped(exception, true).toStdString();
    }
    const auto spdLevel = level == LogLevel::Debug ? spdlog::level::debug
                          : level == LogLevel::Error ? spdlog::level::err
                                                      : spdlog::level::info;
    LogState& s = state();
    std::lock_guard lock(s.eventMutex);
    s.logger->log(spdlog::log_clock::now(), spdlog::source_loc{}, spdLevel,
                  spdlog::string_view_t(payload.data(), payload.size()));
    if (s.observers.empty())
        return;
    const auto observers = s.observers;  // an observer may add or remove observers
    for (const auto& [id, observer] : observers)
        if (observer)
            observer(level, message);
}

} // namespace

void StructuredLog::Configure(const QString& workingDirectory)
{
    const std::string directory = QDir(workingDirectory).absoluteFilePath(QStringLiteral("logs")).toStdString();
    LogState& s = state();
    std::lock_guard lock(s.eventMutex);
    auto& sinks = s.logger->sinks();
    sinks.resize(1);  // the console stays; a file output set up before is replaced
    sinks.push_back(std::make_shared<DailyFileSink>(directory));
}

void StructuredLog::Debug(const QString& message) { write(LogLevel::Debug, message, QString()); }

void StructuredLog::Information(const QString& message) { write(LogLevel::Information, message, QString()); }

void StructuredLog::Error(const QString& message, const QString& exceptionText)
{
    write(LogLevel::Error, message, exceptionText);
}

int StructuredLog::AddObserver(Observer observer)
{
    LogState& s = state();
    std::lock_guard lock(s.eventMutex);
    const int id = s.nextObserverId++;
    s.observers.emplace(id, std::move(observer));
    return id;
}

void StructuredLog::RemoveObserver(int id)
{
    LogState& s = state();
    // Waits for an event being delivered: once this returns, the observer is never called again.
    std::lock_guard lock(s.eventMutex);
    s.observers.erase(id);
}

QString StructuredLog::ExceptionText(std::exception_ptr exception)
{
    if (!exception)
        return QStringLiteral("no exception");
    auto typeName = [](const std::type_info& type) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
        QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
        std::free(demangled);
        return name;
    };
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return typeName(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? typeName(*type) : QStringLiteral("unknown exception");
    }
}

void StructuredLog::SetConsoleEnabled(bool enabled) { state().console->enabled.store(enabled); }

} // namespace Velmora::Models
