#include "App.h"
#include "Models/StructuredLog.h"

#include <cstdio>
#include <dlfcn.h>
#include <exception>
#include <thread>
#include <unistd.h>

namespace Velmora {

namespace {

// Reading the system's font configuration takes milliseconds and needs nothing of Qt, which does
// it (through fontconfig, already loaded with Qt) when it first needs a font. Done at once, it runs
// beside the connection to the display instead of after it; where there is no fontconfig, Qt's
// own font set-up does what is needed.
void readFontConfiguration()
{
    using Init = int (*)();
    if (const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit")))
        init();
}

} // namespace

// The program's entry: builds the application and runs it. The program has no options; the
// arguments go to the kit alone.
struct Program {
    static int Main(int argc, char** argv)
    {
        int code = 1;
        try {
            std::thread fonts(readFontConfiguration);
            App app(argc, argv);
            fonts.join();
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
