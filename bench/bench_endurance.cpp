// Endurance: the program connected to the simulated meter for a long run at 10 replies a second
// ([test] send_cycle = 100), with a records view querying every minute and one unplug/replug
// half-way (the simulator is ended and started again on the same link path; the program must
// report "connection closed" and is then connected again, as the operator would with Open).
//
// Counts every reply on both sides: the replies the simulator wrote whole (its --stats line, one
// per simulator run), the replies the program accepted (one "begin wwrite db to queue" event
// each) and the rows in data.db at the end. Reports the process's resident memory at the start,
// every minute and at the end, and every Error event of the structured log.
//
// Usage: bench_endurance [--minutes N] [--replugs K] [--sim PATH] [--keep]
//   --minutes N  length of the run (default 30; fractions allowed)
//   --replugs K  unplug/replug K times, evenly spread (default 1: half-way)
//   --sim PATH   the simulator (default: ../tools/instrument-sim/instrument-sim beside this program)
//   --keep       keep the working directory (data.db, logs/) and print its path

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "ViewModels/DataViewWindowViewModel.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

using namespace Velmora;
using Models::Config;
using Models::StructuredLog;

namespace {

struct Options {
    double minutes = 30.0;
    QString simulator;
    bool keep = false;
    int replugs = 1;
};

long rssKiB(const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Heap bytes in use (malloc's own count): unlike RSS, free but unreturned memory is not in it.
long heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

QString now() { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")); }

void say(const QString& text)
{
    std::printf("%s %s\n", qPrintable(now()), qPrintable(text));
    std::fflush(stdout);
}

// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, qint64 timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// One run of the simulator; its --stats line tells the replies it wrote whole.
class Simulator {
public:
    Simulator(const QString& program, const QString& link) : _program(program), _link(link) {}
    ~Simulator() { Stop(); }

    bool Start()
    {
        _process.start(_program, {QStringLiteral("--link"), _link, QStringLiteral("--stats")});
        return _process.waitForStarted(5000) && waitUntil([&] { return QFileInfo::exists(_link); }, 10000);
    }
    // Ends the run (SIGTERM, as an unplugged meter); adds its replies to the total.
    void Stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
        const QString err = QString::fromUtf8(_process.readAllStandardError());
        const auto match = QRegularExpression(QStringLiteral("replies sent (\\d+), lines received (\\d+), replies not sent (\\d+)"))
                               .match(err);
        if (match.hasMatch()) {
            RepliesSent += match.captured(1).toLongLong();
            LinesReceived += match.captured(2).toLongLong();
            RepliesNotSent += match.captured(3).toLongLong();
        } else {
            say(QStringLiteral("simulator gave no --stats line: ") + err.trimmed());
            StatsMissing = true;
        }
    }

    qint64 RepliesSent = 0;
    qint64 LinesReceived = 0;
    qint64 RepliesNotSent = 0;
    bool StatsMissing = false;

private:
    QString _program;
    QString _link;
    QProcess _process;
};

qint64 rowsIn(const QString& file)
{
    sqlite3* db = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"LcrData\"", -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_step(count) == SQLITE_ROW)
            rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--minutes") && i + 1 < argc) {
            bool ok = false;
            options.minutes = QString::fromLocal8Bit(argv[++i]).toDouble(&ok);
            if (!ok || options.minutes <= 0)
                return false;
        } else if (arg == QLatin1String("--sim") && i + 1 < argc) {
            options.simulator = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == QLatin1String("--replugs") && i + 1 < argc) {
            bool ok = false;
            options.replugs = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || options.replugs < 0)
                return false;
        } else if (arg == QLatin1String("--keep")) {
            options.keep = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_endurance [--minutes N] [--replugs K] [--sim PATH] [--keep]\n");
        return 2;
    }
    if (options.simulator.isEmpty())
        options.simulator = QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/instrument-sim/instrument-sim");
    if (!QFileInfo(options.simulator).isExecutable()) {
        std::fprintf(stderr, "bench_endurance: no simulator at %s (build the instrument-sim target)\n",
                     qPrintable(options.simulator));
        return 2;
    }

    QTemporaryDir tmp;
    tmp.setAutoRemove(!options.keep);
    const QString work = QDir(tmp.path()).canonicalPath();
    QDir::setCurrent(work);
    const QString link = work + QStringLiteral("/meter");
    {
        QFile ini(work + QStringLiteral("/env.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write(QByteArray("\xEF\xBB\xBF") +
                  QStringLiteral("[serial]\r\nname = %1\r\n[test]\r\nsend_cycle = 100\r\n").arg(link).toUtf8());
    }

    // Observers first: every accepted reply and every Error event of the whole run.
    std::atomic<qint64> accepted{0};
    std::mutex eventsMutex;
    QStringList errors;
    QStringList boxes;
    QStringList logBox;
    StructuredLog::AddObserver([&](Models::LogLevel level, const QString& message) {
        if (message.startsWith(QStringLiteral("begin wwrite db to queue")))
            ++accepted;
        if (level == Models::LogLevel::Error) {
            std::lock_guard lock(eventsMutex);
            errors << now() + QStringLiteral(" ") + message;
        }
    });
    Platform::MessageBox::SetHandler([&](const QString& text) {
        std::lock_guard lock(eventsMutex);
        boxes << now() + QStringLiteral(" ") + text;
    });

    // Start-up as the program does it.
    StructuredLog::SetConsoleEnabled(false);
    StructuredLog::Configure(work);
    Config::Instance().SetCurPath(work);
    Config::Instance().Load();
    Models::Data::InitData();
    Models::Logs::Instance();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    Simulator meter(options.simulator, link);
    if (!meter.Start()) {
        std::fprintf(stderr, "bench_endurance: the simulator did not start\n");
        return 1;
    }

    auto* main = new ViewModels::MainWindowViewModel();
    QObject::connect(main, &ViewModels::MainWindowViewModel::LogAppended, main,
                     [&](const QString& piece) {
                         std::lock_guard lock(eventsMutex);
                         logBox << piece;
                     }, Qt::DirectConnection);
    auto logText = [&] {
        std::lock_guard lock(eventsMutex);
        return logBox.join(QString());
    };

    const qint64 durationMs = qint64(options.minutes * 60'000.0);
    say(QStringLiteral("endurance run: %1 min, simulator %2, working directory %3")
            .arg(options.minutes).arg(options.simulator, work));

    main->serialBtnClick(1);
    if (!waitUntil([&] { return accepted.load() > 0; }, 10000)) {
        say(QStringLiteral("no reading within 10 s; log box:\n") + logText());
        return 1;
    }
    malloc_trim(0);  // start and end measured alike
    const long rssStart = rssKiB();
    const long heapStart = heapKiB();
    say(QStringLiteral("connected; RSS %1 KiB").arg(rssStart));

    auto records = ViewModels::DataViewWindowViewModel::Create();
    QElapsedTimer clock;
    clock.start();
    qint64 nextQuery = 60'000;
    int replugs = 0;
    long rssBeforeFirstReplug = -1;
    qint64 longestGapMs = 0;
    int queries = 0;
    qint64 lastQueryRows = -1;
    int failedQueries = 0;
    qint64 unplugGapMs = 0;

    while (clock.elapsed() < durationMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);

        if (replugs < options.replugs && clock.elapsed() >= durationMs * (replugs + 1) / (options.replugs + 1)) {
            ++replugs;
            if (rssBeforeFirstReplug < 0) {
                malloc_trim(0);
                rssBeforeFirstReplug = rssKiB();
            }
            const qint64 before = accepted.load();
            say(QStringLiteral("unplug %1: %2 replies accepted so far").arg(replugs).arg(before));
            const qsizetype closedBefore = logText().count(QStringLiteral("connection closed"));
            QElapsedTimer gap;
            gap.start();
            meter.Stop();
            const bool closed = waitUntil(
                [&] { return logText().count(QStringLiteral("connection closed")) > closedBefore; }, 15000);
            say(closed ? QStringLiteral("the program shows \"connection closed\" after %1 ms").arg(gap.elapsed())
                       : QStringLiteral("FAILED: no \"connection closed\" within 15 s; log box:\n") + logText());
            waitUntil([&] { return !ViewModels::MainWindowViewModel::isRunning.load() &&
                                   Models::ForegroundThreads::Running() == 0; }, 15000);
            say(QStringLiteral("replug"));
            if (!meter.Start()) {
                say(QStringLiteral("FAILED: the simulator did not start again"));
                break;
            }
            main->serialBtnClick(1);
            const qint64 after = accepted.load();
            if (!waitUntil([&] { return accepted.load() > after; }, 10000))
                say(QStringLiteral("FAILED: no reading within 10 s after the replug; log box:\n") + logText());
            unplugGapMs = gap.elapsed();
            longestGapMs = std::max(longestGapMs, unplugGapMs);
            malloc_trim(0);
            say(QStringLiteral("reconnected; readings again after %1 ms without; RSS %2 KiB").arg(unplugGapMs).arg(rssKiB()));
        }

        if (clock.elapsed() >= nextQuery) {
            nextQuery += 60'000;
            QElapsedTimer took;
            took.start();
            records->ClickBtn();
            const bool done = waitUntil([&] { return records->QueryLoading(); }, 60000);
            const auto rows = records->LcrDataSource();
            ++queries;
            lastQueryRows = rows ? qint64(rows->size()) : -1;
            if (!done)
                ++failedQueries;
            say(QStringLiteral("minute %1: query %2 rows in %3 ms (1000 ms of it the pause); accepted %4; RSS %5 KiB; heap in use %6 KiB")
                    .arg(queries)
                    .arg(lastQueryRows)
                    .arg(took.elapsed())
                    .arg(accepted.load())
                    .arg(rssKiB())
                    .arg(heapKiB()));
        }
    }

    // The end: disconnect as the button does, let the threads end, then count.
    main->serialBtnClick(0);
    waitUntil([] { return Models::ForegroundThreads::Running() == 0; }, 15000);
    const long rssEnd = rssKiB();
    const long rssPeak = rssKiB("VmHWM:");
    meter.Stop();
    // What is left once the records view's rows are gone and free heap goes back to the system:
    // growth here and not in the rows would be a leak.
    records.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long rssReleased = rssKiB();
    const long heapReleased = heapKiB();
    const qint64 rows = rowsIn(work + QStringLiteral("/data.db"));
    const QString log = logText();
    const int closedCount = int(log.count(QStringLiteral("connection closed")));
    const int timeouts = int(log.count(QStringLiteral("Read Serial port timeout")));

    std::printf("\n--- endurance result (%.1f min) ---\n", double(clock.elapsed()) / 60000.0);
    std::printf("simulator: replies sent %lld (lines received %lld, replies not sent %lld)%s\n",
                meter.RepliesSent, meter.LinesReceived, meter.RepliesNotSent,
                meter.StatsMissing ? " [a run gave no stats]" : "");
    std::printf("program:   replies accepted %lld, rows in data.db %lld, difference sent - rows %lld\n",
                accepted.load(), rows, meter.RepliesSent - rows);
    std::printf("queries:   %d (last %lld rows), unfinished %d\n", queries, lastQueryRows, failedQueries);
    std::printf("unplug:    %d replugs, readings resumed at most %lld ms after an unplug; \"connection closed\" shown %d "
                "times; RSS before the first %ld KiB\n",
                replugs, longestGapMs, closedCount, rssBeforeFirstReplug);
    std::printf("log box:   %d \"Read Serial port timeout\"\n", timeouts);
    std::printf("memory:    RSS start %ld KiB, end %ld KiB, peak %ld KiB; without the last query's rows %ld KiB\n",
                rssStart, rssEnd, rssPeak, rssReleased);
    std::printf("heap:      in use at the start %ld KiB, at the end without the last query's rows %ld KiB\n", heapStart,
                heapReleased);
    {
        std::lock_guard lock(eventsMutex);
        std::printf("errors:    %lld Error events, %lld message boxes\n", qint64(errors.size()), qint64(boxes.size()));
        for (const QString& e : errors)
            std::printf("  error: %s\n", qPrintable(e.left(300)));
        for (const QString& b : boxes)
            std::printf("  box:   %s\n", qPrintable(b));
    }
    if (options.keep)
        std::printf("working directory kept: %s\n", qPrintable(work));
    std::fflush(stdout);

    const bool ok = rows == accepted.load() && rows > 0 && !meter.StatsMissing && closedCount == replugs + 1 &&
                    failedQueries == 0 && meter.RepliesSent >= rows && meter.RepliesSent - rows <= 2 * (replugs + 1);
    delete main;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);  // background loops of the program end with the process, as in main.cpp
}
