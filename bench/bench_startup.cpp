// Start-up time of velmora against a bare Qt Widgets program (bare_window), run in turn
// A B A B ... in one call: from launching a program to the line it writes on standard error at
// its first event-loop turn with its window shown ("Application starting up" from velmora,
// "window shown" from the bare program). Each run starts in a fresh working directory. Standard
// error is watched with poll(), so a figure is not rounded to any waiting step.
// QT_QPA_PLATFORM is passed on as it is set (offscreen when unset). With --again, each program
// starts every time in one working directory of its own that its first, uncounted run filled
// (env.ini, logs/): the everyday start rather than the first one.
//
//   bench_startup [--again] [rounds] [path/to/velmora] [path/to/bare_window]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string path;
    std::string marker;
    std::string directory;  // the working directory of every run; a new one each run when empty
};

// Milliseconds from spawning `program` in a new empty directory until `marker` shows on its
// standard error; nothing when it ends or takes longer than a minute first.
std::optional<double> startOnce(const Program& program)
{
    char pattern[] = "/tmp/velmora-startup.XXXXXX";
    const char* dir = program.directory.empty() ? ::mkdtemp(pattern) : program.directory.c_str();
    if (!dir)
        return std::nullopt;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* argv[] = {const_cast<char*>(program.path.c_str()), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);

    std::optional<double> ms;
    if (spawned == 0) {
        std::string seen;
        char buffer[4096];
        pollfd fd{err[0], POLLIN, 0};
        while (seen.find(program.marker) == std::string::npos) {
            const auto left = std::chrono::minutes(1) - (Clock::now() - start);
            const int ready = ::poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t n = ::read(err[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        if (seen.find(program.marker) != std::string::npos)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        else
            std::fprintf(stderr, "%s did not show its window:\n%s\n", program.path.c_str(), seen.c_str());
        ::kill(pid, SIGTERM);
        // Drained so that the program never blocks on a full pipe while it shuts down.
        while (::read(err[0], buffer, sizeof buffer) > 0) {
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    } else {
        std::fprintf(stderr, "cannot start %s: %s\n", program.path.c_str(), std::strerror(spawned));
    }
    ::close(err[0]);
    if (program.directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path();
    const bool again = argc > 1 && std::string(argv[1]) == "--again";
    if (again) {
        --argc;
        ++argv;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    Program velmora{std::filesystem::absolute(argc > 2 ? argv[2] : here / "../velmora").string(),
                    "Application starting up", {}};
    Program bare{std::filesystem::absolute(argc > 3 ? argv[3] : here / "bare_window").string(), "window shown", {}};
    if (again) {
        for (Program* program : {&velmora, &bare}) {
            char pattern[] = "/tmp/velmora-startup.XXXXXX";
            if (!::mkdtemp(pattern))
                return 1;
            program->directory = pattern;
        }
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform = std::getenv("QT_QPA_PLATFORM");

    // One run of each first, not counted: the files both programs load come into the cache.
    if (!startOnce(velmora) || !startOnce(bare))
        return 1;

    std::vector<double> a, b, ratio;
    for (int round = 1; round <= rounds; ++round) {
        const auto ta = startOnce(velmora);
        const auto tb = startOnce(bare);
        if (!ta || !tb)
            return 1;
        a.push_back(*ta);
        b.push_back(*tb);
        ratio.push_back(*ta / *tb);
        std::printf("round %2d: velmora %7.1f ms   bare window %7.1f ms   ratio %.2f\n", round, *ta, *tb, *ta / *tb);
    }
    std::printf("start-up to window shown (QT_QPA_PLATFORM=%s, %s working directory), %d rounds A B A B:\n",
                platform, again ? "the same filled" : "a new", rounds);
    std::printf("  velmora      median %7.1f ms  (min %.1f, max %.1f)\n", median(a), *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()));
    std::printf("  bare window  median %7.1f ms  (min %.1f, max %.1f)\n", median(b), *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()));
    std::printf("  ratio        median %7.2f     (min %.2f, max %.2f)\n", median(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    for (const Program* program : {&velmora, &bare})
        if (!program->directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(program->directory, ignored);
        }
    return 0;
}
