#include "App.h"
#include "Models/StructuredLog.h"

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace Velmora {

// The program's entry: builds the application and runs it. The program has no options; the
// arguments go to the kit alone.
struct Program {
    static int Main(int argc, char** argv)
    {
        int code = 1;
        try {
            App app(argc, argv);
            app.Initialize();
            app.OnFrameworkInitializationCompleted();
            code = app.Run();
            // The foreground threads have ended; background tasks (log pump, close watcher)
            // end with the process, so nothing is torn down under them.
            std::fflush(nullptr);
            ::_exit(code);
        } catch (...) {
            Models::StructuredLog::Error(QStringLiteral("Unhandled exception"),
                                         Models::StructuredLog::ExceptionText(std::current_exception()));
        }
        return code;
    }
};

} // namespace Velmora

int main(int argc, char** argv) { return Velmora::Program::Main(argc, argv); }
