#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Velmora::Models {

// The structured log's file output: one file a day, "<dir>/runYYYYMMDD.log" (local date of the
// event), appended to and never truncated. A day's file held locked by another process is skipped
// for "_001", "_002", ... . After each opening only the current file and the newest others (by
// date, then sequence) remain, `retainedFiles` in all. A file at or over `sizeLimit` bytes takes
// no more events until the next day's file. Each event is written straight to the file.
//
// The day is taken from each event's own time, so tests drive the midnight roll with event times.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uint64_t DefaultSizeLimit = 1073741824;  // 1 GiB
    static constexpr int DefaultRetainedFiles = 31;

    explicit DailyFileSink(std::string directory, std::uint64_t sizeLimit = DefaultSizeLimit,
                           int retainedFiles = DefaultRetainedFiles);
    ~DailyFileSink() override;

    // The file currently open (empty when none); for tests.
    std::string CurrentPath();

    // The file line of one event: "yyyy-MM-dd HH:mm:ss.fff zzz [LVL] payload\n".
    static std::string FormatLine(const spdlog::details::log_msg& msg);
    static const char* LevelName(spdlog::level::level_enum level);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void openFor(int date);
    void close();
    void applyRetention();

    std::string _directory;
    std::uint64_t _sizeLimit;
    int _retainedFiles;
    int _fd = -1;
    int _date = 0;  // yyyymmdd of the open file, or of the day on which opening failed
    bool _openFailed = false;
    std::uint64_t _size = 0;
    std::string _path;
};

} // namespace Velmora::Models
