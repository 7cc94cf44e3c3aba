#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace Velmora::Models {

enum class LogLevel { Debug, Information, Error };

// The process-wide structured log: a daily file under <workdir>/logs plus the debugger output
// (standard error here). Every call is safe from any thread and writes one whole event. A control
// byte in a message is written escaped (ControlText), and observers see the message so written.
class StructuredLog {
public:
    // Sets up both outputs; before this call events go to the debugger output only.
    static void Configure(const QString& workingDirectory);

    static void Debug(const QString& message);
    static void Information(const QString& message);
    static void Error(const QString& message, const QString& exceptionText = QString());

    // Observers see every event (level and message) after it is written; for tests and tools.
    using Observer = std::function<void(LogLevel, const QString&)>;
    static int AddObserver(Observer observer);
    static void RemoveObserver(int id);

    // The text of an exception for the exception part of an event: its type and message.
    static QString ExceptionText(std::exception_ptr exception);

    // Blocks the debugger output (standard error), e.g. for benchmarks.
    static void SetConsoleEnabled(bool enabled);
};

} // namespace Velmora::Models
