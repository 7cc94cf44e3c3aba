// Start-up time: from launching the program to its first event-loop turn with the main window
// shown ("Application starting up" on the debugger output), offscreen, in a fresh working
// directory each run. Prints every run and the median.
//
//   bench_startup [path/to/velmora] [runs]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + QStringLiteral("/../velmora");
    const QString absoluteProgram = QFileInfo(program).absoluteFilePath();  // runs start elsewhere
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 11;

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        QElapsedTimer timer;
        timer.start();
        process.start(absoluteProgram, {});
        QByteArray err;
        while (!err.contains("Application starting up")) {
            if (process.state() == QProcess::NotRunning || timer.elapsed() > 60000) {
                std::fprintf(stderr, "run %d: the program did not start:\n%s\n", i, err.constData());
                return 1;
            }
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
        }
        const double ms = timer.nsecsElapsed() / 1e6;
        process.terminate();
        process.waitForFinished(60000);
        times.push_back(ms);
        std::printf("run %2d: %.1f ms\n", i + 1, ms);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("start-up to main window shown (offscreen), %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n", runs,
                sorted[sorted.size() / 2], sorted.front(), sorted.back());
    return 0;
}
