#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace Velmora::Models {

// The structured log's file output: one file a day, "<dir>/runYYYYMMDD.log" (local date of the
// event), appended to and never truncated. A day's file held locked by another process is skipped
// for "_001", "_002", ... . After each opening only the current file and the newest others (by
// date, then sequence) remain, `retainedFiles` in all. Each event is written straight to the file.
//
// Size cap: once a file of the day holds `sizeLimit` bytes or more, Debug and Information events
// of that day are left out. Warnings and errors are never left out for size: one that finds the
// current file at the cap starts the day's next sequence file, so every file stays within the cap
// plus one event and the retention count bounds the disk the logs use.
//
// An event that the disk takes only part of is taken back, so the file holds whole lines only.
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
    // Opens the day's file from `sequence` on (-1: the plain name), passing over files held
    // locked by another process and, with `needRoom`, files already at the cap.
    void openFor(int date, int sequence, bool needRoom);
    void openNewestFor(int date);
    void close();
    void applyRetention();
    // Cuts the file back to `size` after a write that stopped part-way, so that it holds whole
    // lines only; `lastWritten` is the last byte that went in.
    void takeBack(std::uint64_t size, char lastWritten);

    std::string _directory;
    std::uint64_t _sizeLimit;
    int _retainedFiles;
    int _fd = -1;
    int _date = 0;  // yyyymmdd of the open file, or of the day on which opening failed
    int _sequence = -1;  // of the open file; -1 for the plain day name
    bool _dayFull = false;  // a file of this day reached the cap: only warnings and errors go in
    std::uint64_t _size = 0;
    bool _endsMidLine = false;  // an event was cut off and could not be taken back
    std::string _path;
};

} // namespace Velmora::Models
