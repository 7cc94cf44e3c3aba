// instrument-sim: a simulated impedance meter on a pseudo-terminal, for the demo and manual tests.
//
//   instrument-sim [--link PATH] [--pace] [--rate N] [--crlf|--cr] [--echo] [--seed N] [--verbose] [--stats]
//
// Prints the pseudo-terminal's path (one line) and answers the program's commands until SIGINT,
// SIGTERM or SIGHUP. --link also makes PATH a symlink to it (removed on exit); --pace sends at the
// speed of a 9600-baud line, in small pieces; --rate limits the replies per second; --crlf ends
// replies with CR LF instead of LF, --cr with CR alone; --echo sends every received line back (with
// the reply's line end) before answering it, as some meters do; --verbose traces the traffic on standard error; --stats
// prints, at exit, how many replies went out whole and how many lines came in.
#include "PseudoTerminal.h"
#include "SimMeter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

struct Options {
    std::string link;
    bool pace = false;
    double rate = 0; // replies per second, 0 = unlimited
    bool crlf = false;
    bool cr = false;
    bool echo = false;
    bool verbose = false;
    bool stats = false;
    unsigned seed = 0;
    bool seeded = false;
};

int Usage(const char* error)
{
    if (error)
        std::cerr << "instrument-sim: " << error << "\n";
    std::cerr << "usage: instrument-sim [--link PATH] [--pace] [--rate N] [--crlf|--cr] [--echo] [--seed N] [--verbose] "
                 "[--stats]\n";
    return error ? 2 : 0;
}

// 9600 baud, 8N1: ten bit times per byte.
constexpr auto ByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 9600);
constexpr size_t PacedChunk = 4;
// What the program does not read is dropped beyond this, as a real line would lose it.
constexpr size_t MaxUnsent = 64 * 1024;

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--link") {
            const char* v = value();
            if (!v)
                return Usage("--link needs a path");
            options.link = v;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--rate") {
            const char* v = value();
            char* end = nullptr;
            options.rate = v ? std::strtod(v, &end) : 0;
            if (!v || *end != '\0' || options.rate <= 0)
                return Usage("--rate needs a positive number");
        } else if (arg == "--seed") {
            const char* v = value();
            char* end = nullptr;
            options.seed = v ? unsigned(std::strtoul(v, &end, 10)) : 0;
            if (!v || *end != '\0')
                return Usage("--seed needs a number");
            options.seeded = true;
        } else if (arg == "--crlf") {
            options.crlf = true;
        } else if (arg == "--cr") {
            options.cr = true;
        } else if (arg == "--echo") {
            options.echo = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--help" || arg == "-h") {
            return Usage(nullptr);
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }

    struct sigaction action {};
    action.sa_handler = OnSignal; // no SA_RESTART: the wait below returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        PseudoTerminal pty;
        if (!options.link.empty()) {
            const std::string error = pty.LinkAt(options.link);
            if (!error.empty()) {
                std::cerr << "instrument-sim: " << error << "\n";
                return 1;
            }
        }
        std::cout << pty.SlavePath() << std::endl;

        SimMeter meter = options.seeded ? SimMeter(options.seed) : SimMeter();
        const std::string lineEnd = options.crlf ? "\r\n" : options.cr ? "\r" : "\n";
        const auto replyGap = options.rate > 0
            ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.rate))
            : Clock::duration::zero();

        // A reply counts as sent once its line end has been written to the line.
        unsigned long long repliesSent = 0;
        unsigned long long linesReceived = 0;
        std::string received;
        std::deque<std::pair<Clock::time_point, std::string>> scheduled;
        std::string unsent;
        Clock::time_point nextSend = Clock::now();
        Clock::time_point lastReply = Clock::now() - replyGap;

        while (!g_stop) {
            Clock::time_point now = Clock::now();
            while (!scheduled.empty() && scheduled.front().first <= now) {
                unsent += scheduled.front().second;
                scheduled.pop_front();
            }
            if (unsent.size() > MaxUnsent)
                unsent.clear();

            Clock::duration wait = std::chrono::milliseconds(500);
            if (!scheduled.empty())
                wait = std::min(wait, scheduled.front().first - now);
            const bool sendNow = !unsent.empty() && (!options.pace || now >= nextSend);
            if (!unsent.empty() && !sendNow)
                wait = std::min(wait, nextSend - now);
            wait = std::max(wait, Clock::duration::zero());

            pollfd pfd { pty.Master(), short(POLLIN | (sendNow ? POLLOUT : 0)), 0 };
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            const timespec timeout { time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) };
            const int ready = ppoll(&pfd, 1, &timeout, nullptr);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                std::cerr << "instrument-sim: poll failed: " << std::strerror(errno) << "\n";
                return 1;
            }
            now = Clock::now();

            if (pfd.revents & POLLIN) {
                char buffer[1024];
                const ssize_t n = read(pty.Master(), buffer, sizeof buffer);
                if (n > 0)
                    received.append(buffer, size_t(n));
                size_t end;
                while ((end = received.find('\n')) != std::string::npos) {
                    const std::string line = received.substr(0, end);
                    received.erase(0, end + 1);
                    ++linesReceived;
                    if (options.echo)
                        unsent += line + lineEnd;
                    const std::string reply = meter.Handle(line);
                    if (options.verbose)
                        std::cerr << "< " << line << (reply.empty() ? "" : "\n> " + reply) << std::endl;
                    if (reply.empty())
                        continue;
                    const Clock::time_point due = std::max(now, lastReply + replyGap);
                    lastReply = due;
                    scheduled.emplace_back(due, reply + lineEnd);
                }
                if (received.size() > MaxUnsent)
                    received.clear();
            } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Cannot happen while our slave descriptor is open; never spin on it.
                usleep(50'000);
            }

            if (sendNow && (pfd.revents & POLLOUT)) {
                const size_t length = options.pace ? std::min(unsent.size(), PacedChunk) : unsent.size();
                const ssize_t n = write(pty.Master(), unsent.data(), length);
                if (n > 0) {
                    repliesSent += size_t(std::count(unsent.begin(), unsent.begin() + n, lineEnd.back()));
                    unsent.erase(0, size_t(n));
                    if (options.pace)
                        nextSend = now + ByteTime * n;
                }
            }
        }
        if (options.stats)
            std::cerr << "instrument-sim: replies sent " << repliesSent << ", lines received " << linesReceived
                      << ", replies not sent " << scheduled.size() + size_t(std::count(unsent.begin(), unsent.end(), lineEnd.back()))
                      << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "instrument-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
