// Time per append in the main window's log box over a long session: 100,000 lines appended one
// by one, each followed by the scroll to the end and an event-loop turn (layout and paint), as
// the window does for every run-log piece. Prints the mean and median of the first and last
// 1,000 appends; a flat profile means the cost does not grow with the text.
//
// Usage: bench_logbox [lines]   (QT_QPA_PLATFORM=offscreen by default)

#include "Views/LogTextBox.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using Velmora::Views::LogTextBox;

namespace {

struct Summary {
    double mean, median, max;
};

Summary summarise(std::vector<qint64> ns)
{
    const double mean = std::accumulate(ns.begin(), ns.end(), 0.0) / static_cast<double>(ns.size());
    std::sort(ns.begin(), ns.end());
    return {mean / 1000.0, static_cast<double>(ns[ns.size() / 2]) / 1000.0, static_cast<double>(ns.back()) / 1000.0};
}

QString lineFor(int i)
{
    // The shape of a run-log line: time, level, text, and a result word that ends the line.
    return QStringLiteral("2025-03-14 10:%1:%2 [INFO] connecting to ：/dev/pts/3 success\n")
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

// Appends `lines` lines through `show` and returns the nanoseconds of each append.
template <typename Show>
std::vector<qint64> run(LogTextBox& box, int lines, Show show)
{
    QObject::connect(&box, &QPlainTextEdit::textChanged, &box, [&box] { box.ScrollToEnd(); });
    std::vector<qint64> times;
    times.reserve(lines);
    QString whole;
    QElapsedTimer timer;
    for (int i = 0; i < lines; ++i) {
        whole.append(lineFor(i));
        timer.start();
        show(box, whole);
        QCoreApplication::processEvents();
        times.push_back(timer.nsecsElapsed());
    }
    return times;
}

void report(const char* what, const std::vector<qint64>& times, int window)
{
    const int n = static_cast<int>(times.size());
    const Summary first = summarise({times.begin(), times.begin() + window});
    const Summary last = summarise({times.end() - window, times.end()});
    const double total = std::accumulate(times.begin(), times.end(), 0.0) / 1e9;
    std::printf("%s, %d lines (total %.2f s)\n", what, n, total);
    std::printf("  first %d appends: mean %8.1f us, median %8.1f us, max %9.1f us\n", window, first.mean,
                first.median, first.max);
    std::printf("  last  %d appends: mean %8.1f us, median %8.1f us, max %9.1f us\n", window, last.mean,
                last.median, last.max);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 100000;

    {
        LogTextBox box;
        box.resize(540, 130);
        box.show();
        const auto times = run(box, lines, [](LogTextBox& b, const QString& whole) { b.ShowText(whole); });
        report("log box, new tail appended", times, 1000);
        std::printf("  box holds %d blocks, %lld characters\n", box.blockCount(),
                    static_cast<long long>(box.document()->characterCount()));
    }
    {
        // For comparison: re-setting the whole text on every change, over far fewer lines.
        LogTextBox box;
        box.resize(540, 130);
        box.show();
        const auto times = run(box, 5000, [](LogTextBox& b, const QString& whole) { b.setPlainText(whole); });
        report("whole text re-set on each change (comparison)", times, 1000);
    }
    return 0;
}
