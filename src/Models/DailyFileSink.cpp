/*
 * Writes each spdlog event as one formatted line to a log file for the event's local date. On a
 * new date, sink_it_ closes the old file and reopens the newest one of that day. openFor takes an
 * exclusive non-blocking flock on the file and moves on to the next sequence name when another
 * process holds it. Every successful open prunes old files through applyRetention. close resets
 * size, sequence and path, while _dayFull is reset only when a new day's file is looked up.
 */
#include "DailyFileSink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmora::Models {

namespace fs = std::filesystem;

namespace {

std::tm localTime(spdlog::log_clock::time_point time)
{
    const std::time_t seconds = spdlog::log_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// The date as the integer yyyymmdd, so a day change is a single integer comparison.
int dateOf(const std::tm& local) { return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday; }

// Sequence -1 gives the plain day name; others are padded to three digits, e.g. 7 gives "_007" and
// 1234 gives "_1234".
std::string fileName(int date, int sequence)
{
    char name[48];
    if (sequence < 0)
        std::snprintf(name, sizeof name, "run%08d.log", date);
    else
        std::snprintf(name, sizeof name, "run%08d_%03d.log", date, sequence);
    return name;
}

struct LogFileName {
    std::string date;      // 8 digits
    std::string sequence;  // digits without leading zeros; empty for the plain day name
    bool plain = true;
    std::string name;
};

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "run" + 8 date digits + optional "_" and 3 or more digits + ".log".
bool parseLogFileName(const std::string& name, LogFileName& file)
{
    // 15 characters is the shortest valid form: "run", eight digits, ".log".
    if (name.size() < 15 || name.compare(0, 3, "run") != 0 || name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    const std::string middle = name.substr(3, name.size() - 7);
    file.date = middle.substr(0, 8);
    if (!allDigits(file.date))
        return false;
    file.plain = middle.size() == 8;
    if (!file.plain) {
        std::string seq = middle.substr(9);
        if (middle[8] != '_' || seq.size() < 3 || !allDigits(seq))
            return false;
        // Leading zeros are stripped so that sequences compare by length and then by text; "_007"
        // gives "7", and "_000" gives an empty sequence.
        seq.erase(0, std::min(seq.find_first_not_of('0'), seq.size()));
        file.sequence = seq;
    }
    file.name = name;
    return true;
}

// The sequence number after `sequence`: the plain day name (-1) is followed by "_001".
int nextSequence(int sequence)
{
    return sequence < 0 ? 1 : sequence + 1;
}

std::vector<LogFileName> listLogFiles(const std::string& directory)
{
    std::vector<LogFileName> files;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        LogFileName file;
        if (parseLogFileName(name, file))
            files.push_back(std::move(file));
    }
    return files;
}

// Newer first: later date, then higher sequence (the plain name before any sequence).
bool newerThan(const LogFileName& a, const LogFileName& b)
{
    if (a.date != b.date)
        return a.date > b.date;
    // Within one date, any numbered file counts as newer than the plain name.
    if (a.plain != b.plain)
        return b.plain;
    // Without leading zeros a longer digit string is the larger number, so "12" sorts before "9"
    // without conversion.
    if (a.sequence.size() != b.sequence.size())
        return a.sequence.size() > b.sequence.size();
    return a.sequence > b.sequence;
}

} // namespace

DailyFileSink::DailyFileSink(std::string directory, std::uint64_t sizeLimit, int retainedFiles)
    : _directory(std::move(directory)), _sizeLimit(sizeLimit), _retainedFiles(std::max(1, retainedFiles))
{
}

DailyFileSink::~DailyFileSink() { close(); }

std::string DailyFileSink::CurrentPath()
{
    std::lock_guard lock(mutex_);
    return _path;
}

const char* DailyFileSink::LevelName(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return "VRB";
    case spdlog::level::debug: return "DBG";
    case spdlog::level::info: return "INF";
    case spdlog::level::warn: return "WRN";
    case spdlog::level::err: return "ERR";
    case spdlog::level::critical: return "FTL";
    default: return "INF";
    }
}

std::string DailyFileSink::FormatLine(const spdlog::details::log_msg& msg)
{
    const std::tm local = localTime(msg.time);
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    // The double modulo keeps the milliseconds in 0..999 for times before the epoch, where % gives
    // a negative remainder.
    const int millis = static_cast<int>(((sinceEpoch % 1000) + 1000) % 1000);
    // The offset is in seconds east of UTC, e.g. 19800 prints as "+05:30" and -3600 as "-01:00".
    const long offset = local.tm_gmtoff;
    const long absOffset = offset < 0 ? -offset : offset;
    char head[80];
    const int n = std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld:%02ld [%s] ",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, millis, offset < 0 ? '-' : '+', absOffset / 3600, (absOffset % 3600) / 60,
                                LevelName(msg.level));
    std::string line(head, static_cast<size_t>(std::max(0, n)));
    line.append(msg.payload.data(), msg.payload.size());
    line.push_back('\n');
    return line;
}

void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    const int date = dateOf(localTime(msg.time));
    // The file is reopened only when the date changes; a failed open leaves _fd at -1 with _date
    // set, so that date's events are dropped without another attempt.
    if (date != _date) {
        close();
        _date = date;
        openNewestFor(date);
    }
    const bool important = msg.level >= spdlog::level::warn;
    // At the cap, a warning or error first moves to the next numbered file with room. Lesser
    // events stay dropped for the rest of the day, also after such a move.
    if (_fd >= 0 && _size >= _sizeLimit) {
        _dayFull = true;
        if (important) {
            const int next = nextSequence(_sequence);
            close();
            openFor(date, next, true);
        }
    }
    if (_fd < 0 || (_dayFull && !important))
        return;
    std::string line = FormatLine(msg);
    // A line that follows one cut off and not taken back starts with a line feed, so it stands on
    // a line of its own.
    if (_endsMidLine)
        line.insert(0, 1, '\n');
    const std::uint64_t before = _size;
    const char* data = line.data();
    size_t left = line.size();
    // write may take only part of the line or be interrupted, so this loops until everything is
    // written, adding each part to _size.
    while (left > 0) {
        const ssize_t written = ::write(_fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A full disk loses this event; the next one tries again, on a line of its own.
            if (left < line.size())
                takeBack(before, line[line.size() - left - 1]);
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
        _size += static_cast<std::uint64_t>(written);
    }
    _endsMidLine = false;
}

void DailyFileSink::takeBack(std::uint64_t size, char lastWritten)
{
    // Cutting the file back to its size before the event removes the event's partial bytes.
    if (::ftruncate(_fd, static_cast<off_t>(size)) == 0) {
        _size = size;
        return;
    }
    // A file that cannot be cut short (an append-only one): the next event ends the cut one first.
    _endsMidLine = lastWritten != '\n';
}

void DailyFileSink::openNewestFor(int date)
{
    // Start from the day's newest file. The day is full when any of its files reached the cap,
    // also one that an earlier run wrote.
    int sequence = -1;
    char dateText[16];
    std::snprintf(dateText, sizeof dateText, "%08d", date);
    _dayFull = false;
    // The day's highest-numbered file is the one reopened; the plain file is used only when the
    // day has no numbered file. Sequences over six digits are left out of the maximum, which keeps
    // stoi within int, and "_000" counts as 0.
    for (const LogFileName& file : listLogFiles(_directory)) {
        if (file.date != dateText)
            continue;
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(fs::path(_directory) / file.name, ec);
        if (!ec && size >= _sizeLimit)
            _dayFull = true;
        if (file.plain || file.sequence.size() > 6)
            continue;
        sequence = std::max(sequence, file.sequence.empty() ? 0 : std::stoi(file.sequence));
    }
    // needRoom is false, so a newest file already at the cap is reopened, and only warnings and
    // errors then move on past it.
    openFor(date, sequence, false);
}

void DailyFileSink::openFor(int date, int sequence, bool needRoom)
{
    std::error_code ec;
    fs::create_directories(_directory, ec);

    // Each attempt moves one sequence on; after 1000 failed attempts no file is open and _fd stays
    // -1.
    for (int attempt = 0; attempt < 1000; ++attempt, sequence = nextSequence(sequence)) {
        const std::string path = _directory + "/" + fileName(date, sequence);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;  // not a lock: the directory or file is unusable today
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EINTR)
                continue;
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            return;
        }
        // For a warning at the cap, a numbered file that an earlier run left full is passed over
        // as well.
        if (needRoom && static_cast<std::uint64_t>(info.st_size) >= _sizeLimit) {
            ::close(fd);
            continue;
        }
        _fd = fd;
        _size = static_cast<std::uint64_t>(info.st_size);
        _path = path;
        _sequence = sequence;
        // Retention runs only after _path is set, because it spares the current file by its name.
        applyRetention();
        return;
    }
}

void DailyFileSink::close()
{
    if (_fd >= 0)
        ::close(_fd);  // also releases the lock
    _fd = -1;
    _size = 0;
    _sequence = -1;
    _endsMidLine = false;
    _path.clear();
}

void DailyFileSink::applyRetention()
{
    std::vector<LogFileName> files = listLogFiles(_directory);
    std::sort(files.begin(), files.end(), newerThan);
    const std::string current = fs::path(_path).filename().string();
    int kept = 1;  // the current file
    for (const LogFileName& file : files) {
        if (file.name == current)
            continue;
        // With _retainedFiles at 31, the current file and the 30 newest others stay. The
        // constructor raises any value below 1 to 1, which keeps only the current file.
        if (kept < _retainedFiles) {
            ++kept;
            continue;
        }
        std::error_code ec;
        fs::remove(fs::path(_directory) / file.name, ec);  // one that can't go stays
    }
}

} // namespace Velmora::Models
