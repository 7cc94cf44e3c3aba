// The program's own time per poll on top of the wire, and its CPU use while connected.
//
// A child process plays the meter on a pseudo-terminal with no pacing: it answers each "FETCh?"
// line at once. The parent runs a MainWindowViewModel connected to it, with the structured log
// writing its file as in production.
//
//   poll latency: from the poll request queued (OnTimerEvent) to the reply handed to the parser
//                 (callbackSet's event), median and 99th percentile over N polls; the bare pty
//                 round trip of the same child is measured alone for comparison.
//   idle CPU:     getrusage of this process (the child excluded) over a span while connected
//                 and polling every 500 ms, and while disconnected.
//   button to meter: from a parameter button's command to its word arriving at the meter, with a
//                 meter that takes 1 s to answer each poll and send_cycle 250, pressed at spread
//                 moments; and once, right after a poll was sent, after a silence of S seconds
//                 (a meter that never answers). The meters report each line's arrival time on the
//                 shared monotonic clock. The most polls ever queued at once is sampled too.
//
//   rate:         readings per minute with a meter that answers at once, at send_cycle 500, 100
//                 and 20, each over S seconds (a mode of its own).
//
// Usage: bench_poll [polls=1000] [idle-seconds=10] [presses=20] [silence-seconds=30]
//        bench_poll rate [seconds=60]

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/SerialTask.h"
#include "Models/StructuredLog.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <poll.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velmora;
using Clock = std::chrono::steady_clock;

namespace {

const char kReply[] = "1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100\n";

struct Meter {
    pid_t pid = -1;
    QString path;
    int report = -1;  // read end: one "<F|S> <monotonic ns>\n" per line received (paced meters)
};

qint64 MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A pty pair whose program side passes bytes through untouched, as a serial line does.
void OpenRawPty(int& master, int& slave, char (&name)[256])
{
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
}

// Forks a meter on a fresh pty that answers each "FETCh?" `replyMs` after the previous answer
// or its arrival, whichever is later (replyMs < 0: never answers), and reports every line it
// receives. Fork before any thread exists.
Meter StartPacedMeter(int replyMs)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    OpenRawPty(master, slave, name);
    int pipeFds[2] = {-1, -1};
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeFds[0]);
        std::string line;
        std::vector<qint64> due;  // answers owed, in order
        qint64 lastDue = 0;
        char buffer[4096];
        for (;;) {
            int timeoutMs = -1;
            if (!due.empty())
                timeoutMs = int(std::max<qint64>(0, (due.front() - MonotonicNs()) / 1000000));
            pollfd pfd{master, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, timeoutMs);
            while (!due.empty() && due.front() <= MonotonicNs()) {
                (void)!write(master, kReply, sizeof kReply - 1);
                due.erase(due.begin());
            }
            if (ready <= 0 || !(pfd.revents & POLLIN))
                continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                _exit(0);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                const qint64 now = MonotonicNs();
                const bool fetch = line == "FETCh?";
                char report[64];
                const int length = std::snprintf(report, sizeof report, "%c %lld\n", fetch ? 'F' : 'S',
                                                 static_cast<long long>(now));
                (void)!write(pipeFds[1], report, size_t(length));
                if (fetch && replyMs >= 0) {
                    lastDue = std::max(now, lastDue) + qint64(replyMs) * 1000000;
                    due.push_back(lastDue);
                }
                line.clear();
            }
        }
    }
    close(master);
    close(slave);
    close(pipeFds[1]);
    return {pid, QString::fromLocal8Bit(name), pipeFds[0]};
}

// Reads the meter's reports until one of `kind` arrives; its time, or -1 after `timeoutMs`.
qint64 NextReport(const Meter& meter, char kind, int timeoutMs)
{
    static std::map<int, std::string> pending;
    std::string& buffer = pending[meter.report];
    const qint64 deadline = MonotonicNs() + qint64(timeoutMs) * 1000000;
    for (;;) {
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line[0] == kind)
                return std::atoll(line.c_str() + 2);
        }
        // Past the deadline, what has already arrived is still read (and skipped).
        const qint64 left = deadline - MonotonicNs();
        pollfd pfd{meter.report, POLLIN, 0};
        if (::poll(&pfd, 1, left > 0 ? int(left / 1000000) + 1 : 0) <= 0) {
            if (left <= 0)
                return -1;
            continue;
        }
        char chunk[512];
        const ssize_t n = read(meter.report, chunk, sizeof chunk);
        if (n <= 0)
            return -1;
        buffer.append(chunk, size_t(n));
    }
}

// Drops the reports received so far.
void SkipReports(const Meter& meter)
{
    while (NextReport(meter, 'X', 0) >= 0) {
    }
}

// Forks a meter on a fresh pty. The child keeps the program's side open too, so the program
// may close and reopen it; it ends when killed.
Meter StartMeter()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    OpenRawPty(master, slave, name);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the bench
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                _exit(0);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line.push_back(buffer[i]);
                    continue;
                }
                if (line == "FETCh?")
                    (void)!write(master, kReply, sizeof kReply - 1);
                line.clear();
            }
        }
    }
    close(master);
    close(slave);
    return {pid, QString::fromLocal8Bit(name)};
}

void StopMeter(const Meter& meter)
{
    kill(meter.pid, SIGTERM);
    waitpid(meter.pid, nullptr, 0);
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The bare round trip: write "FETCh?\n" to the pty, read the whole reply line.
std::vector<double> BareRoundTrips(const QString& path, int count)
{
    const int fd = open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    std::vector<double> ms;
    char buffer[256];
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        (void)!write(fd, "FETCh?\n", 7);
        size_t got = 0;
        while (got < sizeof kReply - 1) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    close(fd);
    return ms;
}

// CPU ticks per thread of this process, by thread id, with the thread's name.
std::map<int, std::pair<std::string, long>> ThreadTicks()
{
    std::map<int, std::pair<std::string, long>> out;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return out;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        out[std::atoi(entry->d_name)] = {text.substr(open + 1, close - open - 1), utime + stime};
    }
    closedir(tasks);
    return out;
}

void PrintThreadShare(const std::map<int, std::pair<std::string, long>>& before,
                      const std::map<int, std::pair<std::string, long>>& after, double seconds)
{
    const double hz = double(sysconf(_SC_CLK_TCK));
    for (const auto& [tid, entry] : after) {
        const auto it = before.find(tid);
        const long ticks = entry.second - (it == before.end() ? 0 : it->second.second);
        if (ticks > 0)
            std::printf("    %-16s %.3f %%\n", entry.first.c_str(), 100.0 * double(ticks) / hz / seconds);
    }
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// What start-up sets up, in `dir`, with the structured log writing its file as in production; the
// settings name `port`.
void SetUpProgram(const QTemporaryDir& dir, const QString& port)
{
    Models::StructuredLog::SetConsoleEnabled(false);
    Models::StructuredLog::Configure(dir.path());
    Models::Config::Instance().SetCurPath(dir.path());
    Models::Config::Instance().Load();
    Models::Data::InitData();
    Models::Logs::Instance();
    Models::Config::SetKey("serial", "name", port);
}

// Readings handed to the parser per minute at each poll period, after the first.
int Rate(int argc, char** argv, int seconds)
{
    const Meter meter = StartMeter();  // before any thread exists
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SetUpProgram(dir, meter.path);
    std::atomic<quint64> handed{0};
    const int observer = Models::StructuredLog::AddObserver([&](Models::LogLevel, const QString& message) {
        if (message.startsWith(QStringLiteral("send FETCh? recv:")))
            ++handed;
    });
    for (const char* cycle : {"500", "100", "20"}) {
        Models::Config::SetKey("test", "send_cycle", cycle);
        ViewModels::MainWindowViewModel vm;
        const quint64 before = handed;
        vm.ClickBtn({});
        if (!WaitFor([&] { return handed > before; }, 10000)) {
            std::fprintf(stderr, "no reading at send_cycle %s\n", cycle);
            return 1;
        }
        const quint64 first = handed;
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const quint64 count = handed - first;
        const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
        vm.ClickBtn({});
        WaitFor([] { return Models::ForegroundThreads::Running() == 0; }, 10000);
        std::printf("send_cycle %4s ms: %.1f readings per minute over %d s\n", cycle, double(count) / minutes,
                    seconds);
    }
    Models::StructuredLog::RemoveObserver(observer);
    StopMeter(meter);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "rate")
        return Rate(argc, argv, argc > 2 ? std::max(1, std::atoi(argv[2])) : 60);
    const int polls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int presses = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
    const int silenceSeconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 30;

    // Before any thread exists.
    const Meter meter = StartMeter();
    const Meter slowMeter = StartPacedMeter(1000);
    const Meter silentMeter = StartPacedMeter(-1);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SetUpProgram(dir, meter.path);

    const std::vector<double> bare = BareRoundTrips(meter.path, polls);

    // Polls driven by hand: the timer's period is out of reach. Each is queued as the tick queues
    // it, without the tick's one-poll-at-a-time check (the previous poll may still be finishing
    // its record when the next is queued; that time is counted, as before).
    Models::Config::SetKey("test", "send_cycle", "2147483647");
    std::mutex mutex;
    std::condition_variable handed;
    quint64 handedCount = 0;
    const int observer = Models::StructuredLog::AddObserver([&](Models::LogLevel, const QString& message) {
        if (!message.startsWith(QStringLiteral("send FETCh? recv:")))
            return;
        std::lock_guard lock(mutex);
        ++handedCount;
        handed.notify_all();
    });

    std::vector<double> latency;
    {
        ViewModels::MainWindowViewModel vm;
        vm.ClickBtn({});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < polls; ++i) {
            quint64 before;
            {
                std::lock_guard lock(mutex);
                before = handedCount;
            }
            const auto start = Clock::now();
            Models::SerialTask::Send(Models::SerialDataVo(QStringLiteral("FETCh?"), QStringLiteral("defaultFunc"),
                                                          QStringLiteral("query")));
            std::unique_lock lock(mutex);
            if (!handed.wait_for(lock, std::chrono::seconds(3), [&] { return handedCount > before; })) {
                std::fprintf(stderr, "poll %d got no reply\n", i);
                return 1;
            }
            latency.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            lock.unlock();
            // Back to its idle wait before the next poll, as between real polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        vm.ClickBtn({});
        WaitFor([] { return Models::ForegroundThreads::Running() == 0; }, 120000);
    }
    Models::StructuredLog::RemoveObserver(observer);
    // Records the writer had not stored yet would be the next writer's work during the idle span.
    Models::LcrData backlog;
    while (Models::DataBase::WriteQueue().TryDequeue(backlog)) {
    }

    // Idle: connected at the default period, then disconnected.
    Models::Config::SetKey("test", "send_cycle", "500");
    double connectedCpu = 0;
    double disconnectedCpu = 0;
    {
        ViewModels::MainWindowViewModel vm;
        vm.ClickBtn({});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double cpu0 = CpuSeconds();
        auto t0 = Clock::now();
        const auto ticks0 = ThreadTicks();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        connectedCpu = (CpuSeconds() - cpu0) / span;
        std::printf("threads while connected (ticks of %ld Hz, coarse):\n", sysconf(_SC_CLK_TCK));
        PrintThreadShare(ticks0, ThreadTicks(), span);
        vm.ClickBtn({});
        WaitFor([] { return Models::ForegroundThreads::Running() == 0; }, 5000);
        cpu0 = CpuSeconds();
        t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        disconnectedCpu = (CpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Button to meter: a meter taking 1 s per poll, send_cycle 250, presses at spread moments.
    std::vector<double> pressMs;
    size_t mostPollsQueued = 0;
    Models::Config::SetKey("test", "send_cycle", "250");
    Models::Config::SetKey("serial", "name", slowMeter.path);
    {
        ViewModels::MainWindowViewModel vm;
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                mostPollsQueued = std::max(mostPollsQueued,
                    Models::SerialTask::getQueue().CountIf([](const Models::SerialDataVo& r) { return r.ScpiCmd == "FETCh?"; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        vm.ClickBtn({});
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + (i * 377) % 1000));
            SkipReports(slowMeter);
            const qint64 pressed = MonotonicNs();
            vm.BtnCycleClick({});
            const qint64 arrived = NextReport(slowMeter, 'S', 10000);
            if (arrived < 0) {
                std::fprintf(stderr, "press %d never reached the meter\n", i);
                return 1;
            }
            pressMs.push_back(double(arrived - pressed) / 1e6);
        }
        sampling = false;
        sampler.join();
        vm.ClickBtn({});
        WaitFor([] { return Models::ForegroundThreads::Running() == 0; }, 5000);
    }

    // A silent meter, then one press right after a poll went out (the longest wait there is).
    double silentPressMs = -1;
    Models::Config::SetKey("test", "send_cycle", "500");
    Models::Config::SetKey("serial", "name", silentMeter.path);
    {
        ViewModels::MainWindowViewModel vm;
        vm.ClickBtn({});
        std::this_thread::sleep_for(std::chrono::seconds(silenceSeconds));
        SkipReports(silentMeter);
        if (NextReport(silentMeter, 'F', 10000) >= 0) {
            const qint64 pressed = MonotonicNs();
            vm.BtnCycleClick({});
            const qint64 arrived = NextReport(silentMeter, 'S', 10000);
            if (arrived >= 0)
                silentPressMs = double(arrived - pressed) / 1e6;
        }
        vm.ClickBtn({});
        WaitFor([] { return Models::ForegroundThreads::Running() == 0; }, 5000);
    }
    StopMeter(meter);
    StopMeter(slowMeter);
    StopMeter(silentMeter);

    const double bareMedian = Percentile(bare, 0.5);
    std::printf("polls: %d over a pty with no pacing\n", polls);
    std::printf("bare pty round trip:      median %.3f ms  p99 %.3f ms\n", bareMedian, Percentile(bare, 0.99));
    std::printf("queued -> parser:         median %.3f ms  p99 %.3f ms  max %.3f ms\n", Percentile(latency, 0.5),
                Percentile(latency, 0.99), Percentile(latency, 1.0));
    std::printf("program's own time:       median %.3f ms  p99 %.3f ms\n", Percentile(latency, 0.5) - bareMedian,
                Percentile(latency, 0.99) - bareMedian);
    std::printf("CPU connected, 500 ms polls: %.3f %% of one core over %d s\n", connectedCpu * 100, idleSeconds);
    std::printf("CPU disconnected:            %.3f %% of one core over %d s\n", disconnectedCpu * 100, idleSeconds);
    std::printf("button to meter, meter 1 reply/s, send_cycle 250: median %.1f ms  max %.1f ms over %d presses\n",
                Percentile(pressMs, 0.5), Percentile(pressMs, 1.0), presses);
    std::printf("most polls queued at once: %zu\n", mostPollsQueued);
    std::printf("button to meter after %d s of silence, pressed right after a poll: %.1f ms\n", silenceSeconds,
                silentPressMs);
    return 0;
}
