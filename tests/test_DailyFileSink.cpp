#include "Models/DailyFileSink.h"
#include "Models/StructuredLog.h"
#include "QStringPrinter.h"
#include "ScopedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QDate>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Set: a file cannot be cut short, as an append-only file refuses it.
std::atomic<bool> g_refuseTruncate{false};
} // namespace

// The program's own definition is the one the sink's calls reach.
extern "C" int ftruncate(int fd, off_t length) noexcept
{
    if (g_refuseTruncate) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

using namespace Velmora::Models;
using Clock = spdlog::log_clock;
using Velmora::Tests::ScopedTimeZone;

namespace {

Clock::time_point localTime(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

void log(DailyFileSink& sink, Clock::time_point time, const std::string& text,
         spdlog::level::level_enum level = spdlog::level::info)
{
    sink.log(spdlog::details::log_msg(time, spdlog::source_loc{}, "t", level, text));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList logNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Holds a day's file the way another process would.
struct HeldLock {
    explicit HeldLock(const QString& path)
    {
        fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    bool locked = false;
};

class DailyFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString logs() const { return tmp.path() + QStringLiteral("/logs"); }
    QString file(const char* name) const { return logs() + QLatin1Char('/') + QLatin1String(name); }
    std::string dir() const { return logs().toStdString(); }
    QTemporaryDir tmp;
};

TEST(DailyFileSinkFormat, LineCarriesLocalTimeOffsetLevelAndMessage)
{
    const struct {
        const char* tz;
        const char* offset;
    } zones[] = {{"<+08>-8", "+08:00"}, {"<-0330>3:30", "-03:30"}, {"UTC0", "+00:00"}};
    for (const auto& zone : zones) {
        ScopedTimeZone tz(zone.tz);
        const auto time = localTime(2025, 12, 1, 9, 30, 5, 123);
        const auto line = [&](spdlog::level::level_enum level, const char* text) {
            return DailyFileSink::FormatLine(spdlog::details::log_msg(time, {}, "t", level, text));
        };
        const std::string head = std::string("2025-12-01 09:30:05.123 ") + zone.offset;
        EXPECT_EQ(line(spdlog::level::info, "loadCfg over"), head + " [INF] loadCfg over\n");
        EXPECT_EQ(line(spdlog::level::debug, "d"), head + " [DBG] d\n");
        EXPECT_EQ(line(spdlog::level::err, "Unhandled exception\nX: boom"), head + " [ERR] Unhandled exception\nX: boom\n");
    }
}

TEST_F(DailyFileSinkTest, NamesTheFileByLocalDateCreatesTheFolderAndAppendsAcrossRuns)
{
    {
        DailyFileSink sink(dir());
        log(sink, localTime(2025, 12, 1, 9, 30, 5, 123), "first run");
        EXPECT_EQ(sink.CurrentPath(), file("run20251201.log").toStdString());
    }
    {
        DailyFileSink sink(dir());
        log(sink, localTime(2025, 12, 1, 10, 0, 0), "second run");
    }
    const QByteArray text = readAll(file("run20251201.log"));
    EXPECT_TRUE(text.contains("[INF] first run\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("[INF] second run\n")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 2);
}

TEST_F(DailyFileSinkTest, LockedDayFileMovesToTheNextSequenceName)
{
    ASSERT_TRUE(QDir().mkpath(logs()));
    const auto day = localTime(2025, 12, 1, 12, 0, 0);
    HeldLock other(file("run20251201.log"));
    ASSERT_TRUE(other.locked);
    {
        DailyFileSink first(dir());
        log(first, day, "a");
        EXPECT_EQ(first.CurrentPath(), file("run20251201_001.log").toStdString());
        DailyFileSink second(dir());  // the first still holds _001
        log(second, day, "b");
        EXPECT_EQ(second.CurrentPath(), file("run20251201_002.log").toStdString());
    }
    // The day's newest file is taken up again once free.
    DailyFileSink third(dir());
    log(third, day, "c");
    EXPECT_EQ(third.CurrentPath(), file("run20251201_002.log").toStdString());
    EXPECT_EQ(readAll(file("run20251201_002.log")).count('\n'), 2);
    EXPECT_EQ(readAll(file("run20251201.log")), QByteArray());
}

TEST_F(DailyFileSinkTest, KeepsTheCurrentFileAndThirtyNewestOthersAcrossGaps)
{
    ASSERT_TRUE(QDir().mkpath(logs()));
    QStringList matching;
    QDate date(2024, 11, 20);
    for (int i = 0; i < 36; ++i) {  // irregular gaps, across a year's end
        date = date.addDays(1 + (i * 7) % 5);
        matching << QStringLiteral("run%1.log").arg(date.toString(QStringLiteral("yyyyMMdd")));
    }
    // The newest day also has sequence files; a long sequence sorts after a short one.
    const QString last = date.toString(QStringLiteral("yyyyMMdd"));
    matching << QStringLiteral("run%1_001.log").arg(last) << QStringLiteral("run%1_0002.log").arg(last)
             << QStringLiteral("run%1_010.log").arg(last);
    const QStringList others = {QStringLiteral("run2024.log"), QStringLiteral("run20240101_01.log"),
                                QStringLiteral("notes.txt"), QStringLiteral("Run20240101.log")};
    for (const QString& name : matching + others) {
        QFile f(logs() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An old "file" that cannot be deleted stays.
    ASSERT_TRUE(QDir().mkpath(logs() + QStringLiteral("/run20200101.log/x")));

    DailyFileSink sink(dir(), DailyFileSink::DefaultSizeLimit, 31);
    log(sink, localTime(2026, 3, 1, 8, 0, 0), "today");

    // Newest first: the last day's sequences (_010 > _002 > _001 > plain), then the days before.
    QStringList newestFirst = matching;
    std::sort(newestFirst.begin(), newestFirst.end(), [](const QString& a, const QString& b) {
        auto key = [](const QString& n) {
            const QString seq = n.mid(11).chopped(4);
            return std::make_tuple(n.mid(3, 8), seq.isEmpty() ? -1 : seq.mid(1).toInt());
        };
        return key(a) > key(b);
    });
    QStringList expected = newestFirst.mid(0, 30) + others + QStringList{QStringLiteral("run20200101.log"),
                                                                         QStringLiteral("run20260301.log")};
    expected.sort();
    EXPECT_EQ(logNames(logs()), expected);
}

TEST_F(DailyFileSinkTest, FileAtTheCapTakesNoMoreEventsThatDay)
{
    ASSERT_TRUE(QDir().mkpath(logs()));
    {
        QFile f(file("run20251201.log"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));  // an earlier run filled it to the cap
    }
    DailyFileSink sink(dir(), 100);
    log(sink, localTime(2025, 12, 1, 12, 0, 0), "dropped");
    EXPECT_EQ(readAll(file("run20251201.log")).size(), 100);

    // A fresh day: events go in until the cap is reached; the one crossing it is whole.
    const auto nextDay = localTime(2025, 12, 2, 0, 0, 1);
    for (int i = 0; i < 10; ++i)
        log(sink, nextDay, "event " + std::to_string(i));  // 42 bytes each
    const QByteArray text = readAll(file("run20251202.log"));
    EXPECT_EQ(text.count('\n'), 3) << text.toStdString();
    EXPECT_TRUE(text.endsWith("[INF] event 2\n"));
}

// The cap is tested before each event: the event that finds the file at the cap or over it is left
// out, so a file ends within one event past the cap, and exactly at it when the cap is a multiple
// of the events' size.
TEST_F(DailyFileSinkTest, EventThatFindsTheFileAtTheCapIsLeftOut)
{
    const auto day = localTime(2025, 12, 4, 10, 0, 0);
    const auto event = [&](int i) { return "event " + std::to_string(i % 10); };  // all one size
    const std::uint64_t line = DailyFileSink::FormatLine(spdlog::details::log_msg(day, {}, "t", spdlog::level::info, event(0))).size();
    const struct {
        const char* name;
        std::uint64_t cap;
        int written;
    } cases[] = {
        {"cap of exactly three events", 3 * line, 3},
        {"cap one byte short of three events", 3 * line - 1, 3},
        {"cap one byte past three events", 3 * line + 1, 4},
        {"cap of exactly one event", line, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(logs()).removeRecursively());
        {
            DailyFileSink sink(dir(), c.cap);
            for (int i = 0; i < 8; ++i)
                log(sink, day, event(i));
        }
        const QByteArray text = readAll(file("run20251204.log"));
        EXPECT_EQ(text.count('\n'), c.written) << text.toStdString();
        EXPECT_EQ(std::uint64_t(text.size()), std::uint64_t(c.written) * line);
        // A later run that day finds the day full as well.
        {
            DailyFileSink sink(dir(), c.cap);
            log(sink, day, event(9));
        }
        EXPECT_EQ(readAll(file("run20251204.log")), text);
    }
}

// Past the cap only warnings and errors go in, each file stays within the cap plus one event,
// and the retention count bounds the files: a small cap stands in for 1 GiB.
TEST_F(DailyFileSinkTest, WarningsAndErrorsPassTheCapInTheDaysNextFiles)
{
    const auto day = localTime(2025, 12, 2, 10, 0, 0);
    constexpr std::uint64_t cap = 200;
    constexpr int retained = 3;
    const auto lineSize = [&](spdlog::level::level_enum level, const std::string& text) {
        return DailyFileSink::FormatLine(spdlog::details::log_msg(day, {}, "t", level, text)).size();
    };
    std::vector<std::string> errors;
    {
        DailyFileSink sink(dir(), cap, retained);
        for (int i = 0; i < 6; ++i)
            log(sink, day, "debug " + std::to_string(i), spdlog::level::debug);  // the cap comes first
        log(sink, day, "warning 0", spdlog::level::warn);
        log(sink, day, "info dropped", spdlog::level::info);
        for (int i = 0; i < 20; ++i) {
            errors.push_back("error " + std::to_string(i));
            log(sink, day, errors.back(), spdlog::level::err);
        }
        log(sink, day, "debug dropped", spdlog::level::debug);
    }
    // A later run the same day still finds the day full.
    {
        DailyFileSink sink(dir(), cap, retained);
        log(sink, day, "info after restart", spdlog::level::info);
        errors.push_back("error after restart");
        log(sink, day, errors.back(), spdlog::level::err);
    }

    const QStringList names = logNames(logs());
    ASSERT_EQ(names.size(), retained) << names.join(' ').toStdString();
    QByteArray kept;
    for (const QString& name : names) {
        const QByteArray text = readAll(logs() + QLatin1Char('/') + name);
        EXPECT_LE(std::uint64_t(text.size()), cap + lineSize(spdlog::level::err, "error after restart")) << name.toStdString();
        kept += text;
    }
    EXPECT_FALSE(kept.contains("dropped")) << kept.toStdString();
    EXPECT_FALSE(kept.contains("info after restart")) << kept.toStdString();
    // The newest files hold the latest errors whole and in order, ending with the restart's.
    const QList<QByteArray> lines = kept.trimmed().split('\n');
    ASSERT_GE(lines.size(), 8);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::string& expected = errors[errors.size() - lines.size() + size_t(i)];
        EXPECT_TRUE(lines[i].endsWith("[ERR] " + QByteArray::fromStdString(expected))) << lines[i].toStdString();
    }
    EXPECT_TRUE(names.last().startsWith(QStringLiteral("run20251202_0")));

    // The next day takes every level again.
    DailyFileSink sink(dir(), cap, retained);
    log(sink, localTime(2025, 12, 3, 0, 0, 1), "new day", spdlog::level::debug);
    EXPECT_TRUE(readAll(file("run20251203.log")).endsWith("[DBG] new day\n"));
}

// Files of the process can grow to `bytes` while it lives: a write past that stops part-way and
// fails (EFBIG), as one fails on a full disk (ENOSPC).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &_saved), 0);
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = _saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _handler);
    }

private:
    struct rlimit _saved {};
    void (*_handler)(int) = SIG_DFL;
};

// An event that the disk took part of is taken back, or, where the file cannot be cut short, ended
// by the next event: never joined to it. Events that find no room are left out.
TEST_F(DailyFileSinkTest, EventCutOffByAFullDiskIsNotJoinedToTheNext)
{
    const auto day = localTime(2026, 12, 18, 1, 58, 49, 348);
    const auto line = [&](const std::string& text) {
        return QByteArray::fromStdString(
            DailyFileSink::FormatLine(spdlog::details::log_msg(day, {}, "t", spdlog::level::info, text)));
    };
    const std::string cut = "cut off: " + std::string(100, 'x');
    constexpr int room = 25;  // of the cut event's line
    const struct {
        const char* name;
        bool refuseTruncate;
        QByteArray between;  // what stays of the cut event
    } cases[] = {
        {"taken back", false, QByteArray()},
        {"ended where the file cannot be cut short", true, line(cut).left(room) + '\n'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(logs()).removeRecursively());
        // Room for event B only when the size the sink keeps is the file's.
        const QByteArray beforeB = line("before the disk filled") + c.between + line("after space freed: event A");
        DailyFileSink sink(dir(), std::uint64_t(beforeB.size()) + 1);
        log(sink, day, "before the disk filled");
        const QString path = file("run20261218.log");
        {
            const FileSizeLimit full(rlim_t(QFileInfo(path).size() + room));
            g_refuseTruncate = c.refuseTruncate;
            log(sink, day, cut);
            log(sink, day, "no room for this one");
            g_refuseTruncate = false;
        }
        log(sink, day, "after space freed: event A");
        log(sink, day, "event B");
        EXPECT_EQ(readAll(path).toStdString(), (beforeB + line("event B")).toStdString());
    }
}

TEST_F(DailyFileSinkTest, FirstEventAfterLocalMidnightOpensTheNextDaysFile)
{
    DailyFileSink sink(dir());
    log(sink, localTime(2025, 12, 31, 23, 59, 59, 900), "old year");
    log(sink, localTime(2026, 1, 1, 0, 0, 0, 100), "new year");
    EXPECT_TRUE(readAll(file("run20251231.log")).endsWith("[INF] old year\n"));
    EXPECT_TRUE(readAll(file("run20260101.log")).endsWith("[INF] new year\n"));
    // Yesterday's file is closed and free.
    EXPECT_TRUE(HeldLock(file("run20251231.log")).locked);
    EXPECT_FALSE(HeldLock(file("run20260101.log")).locked);
}

// The process-wide log over the sink: its outputs, observers and many threads.
TEST_F(DailyFileSinkTest, StructuredLogWritesWholeEventsFromManyThreads)
{
    std::mutex seenMutex;
    QStringList seen;
    const int id = StructuredLog::AddObserver([&](LogLevel level, const QString& message) {
        std::lock_guard lock(seenMutex);
        seen << QString::number(int(level)) + QLatin1Char(' ') + message;
    });
    StructuredLog::Configure(tmp.path());
    StructuredLog::Information(QStringLiteral("loadCfg over"));
    StructuredLog::Debug(QStringLiteral("display  ::name=Std,val=100nF"));
    StructuredLog::Error(QStringLiteral("Unhandled exception"), QStringLiteral("std::runtime_error: boom\nat x\n"));

    StructuredLog::SetConsoleEnabled(false);
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                StructuredLog::Information(QStringLiteral("thread %1 event %2 %3").arg(t).arg(i).arg(QString(50, 'x')));
        });
    for (auto& w : workers)
        w.join();
    StructuredLog::SetConsoleEnabled(true);
    StructuredLog::RemoveObserver(id);
    StructuredLog::Information(QStringLiteral("after removal"));

    const QString path = logs() + QStringLiteral("/run%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    const QString head = QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d )");
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(QRegularExpression(head + R"(\[INF\] loadCfg over$)").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(head + R"(\[DBG\] display  ::name=Std,val=100nF$)").match(lines[1]).hasMatch());
    EXPECT_TRUE(QRegularExpression(head + R"(\[ERR\] Unhandled exception$)").match(lines[2]).hasMatch());
    EXPECT_EQ(lines[3], QStringLiteral("std::runtime_error: boom"));
    EXPECT_EQ(lines[4], QStringLiteral("at x"));
    const QRegularExpression threadLine(head + R"(\[INF\] thread \d event \d+ x{50}$)");
    int threadLines = 0;
    for (int i = 5; i < lines.size() - 2; ++i) {
        EXPECT_TRUE(threadLine.match(lines[i]).hasMatch()) << lines[i].toStdString();
        ++threadLines;
    }
    EXPECT_EQ(threadLines, threads * perThread);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("[INF] after removal")));
    EXPECT_EQ(lines.last(), QString());

    EXPECT_EQ(seen.size(), 3 + threads * perThread);
    EXPECT_EQ(seen.mid(0, 3), (QStringList{QStringLiteral("1 loadCfg over"), QStringLiteral("0 display  ::name=Std,val=100nF"),
                                           QStringLiteral("2 Unhandled exception")}));
}

// A message may carry meter text: its control bytes are written escaped, so the event stays one
// line of text; the exception part keeps its own lines. Observers see the message so written.
TEST_F(DailyFileSinkTest, StructuredLogWritesControlBytesEscaped)
{
    QStringList seen;
    const int id = StructuredLog::AddObserver([&](LogLevel, const QString& message) { seen << message; });
    StructuredLog::Configure(tmp.path());
    StructuredLog::Information(QStringLiteral("load data::") + QString::fromLatin1("1.5,C\0\t\x7F\x1B\r\n", 11));
    StructuredLog::Error(QStringLiteral("reply not parsed: \x01"), QStringLiteral("E: bad\x02\r\nat x\n"));
    StructuredLog::RemoveObserver(id);

    QByteArray text;
    for (const QString& name : logNames(logs()))
        text += readAll(logs() + QLatin1Char('/') + name);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_TRUE(lines[0].endsWith("[INF] load data::1.5,C\\0\\t\\x7F\\x1B\\r\\n")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("[ERR] reply not parsed: \\x01")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "E: bad\\x02");
    EXPECT_EQ(lines[3], "at x");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(seen, (QStringList{QStringLiteral("load data::1.5,C\\0\\t\\x7F\\x1B\\r\\n"),
                                 QStringLiteral("reply not parsed: \\x01")}));
}

} // namespace
