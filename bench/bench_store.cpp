// Record store figures, measured side by side in one run:
//  (a) the writer's insert rate (one short-lived connection per record, as it stores readings);
//  (b) DataBase::Query of every row of a large table with no filter: wall time and memory, next
//      to the sqlite3 shell reading the same rows.
// Usage: bench_store [rows=1000000] [inserts=300] [folder]

#include "Models/DataBase.h"
#include "Models/LcrDataTable.h"
#include "Models/StructuredLog.h"
#include "SampleRecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace Velmora::Models;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed steady-clock time as fractional seconds, so the figures are not moved by changes to the
// system clock.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns the number after "field:" in /proc/self/status, in the file's kB units; for example, the
// line "VmRSS:   52340 kB" gives 52340 for "VmRSS". strtol skips the spaces and stops at " kB".
// Returns -1 when no line starts with the field or the file cannot be read.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon is part of the prefix, so a field never matches a longer field name that merely
    // starts with it.
    const std::string prefix = std::string(field) + ":";
    // rfind(prefix, 0) == 0 is a starts-with test: it only looks for a match at position 0.
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

// Lets VmHWM measure one phase only (Linux: writing 5 to clear_refs resets the peak).
bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    // False when the file cannot be opened or written, for example without Linux or without
    // permission; main then prints the VmHWM figures without the "peak reset" note.
    return bool(refs);
}

// Builds a repeatable record from index n. Module steps through R, C, L, Z every 1000 records and
// Cycle through five values every 5000. Result is FAIL when n is a multiple of 7. For n = 12345:
// module index 12 % 4 = 0 gives "R", cycle index 2 gives "1000", and 12345 % 7 = 4 gives PASS.
LcrData makeRecord(qint64 n)
{
    static const char* modules[] = {"R", "C", "L", "Z"};
    static const char* cycles[] = {"100", "120", "1000", "10000", "100000"};
    LcrData r = Velmora::Tests::SampleRecord();
    r.Module = QString::fromLatin1(modules[(n / 1000) % 4]);
    r.DetModule = r.Module;
    r.Cycle = QString::fromLatin1(cycles[(n / 5000) % 5]);
    r.Compare = QStringLiteral("0");
    r.DianPing = QStringLiteral("1.0");
    r.Result = (n % 7) ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    // For n = 12345 the mantissa is 1.0 + 12345/100000, written as "1.12345". MainVal becomes
    // "1.12345e3" and MainStdValue 1123.45, so the text and the number agree.
    const QString mantissa = QString::number(1.0 + double(n % 100000) / 100000.0, 'f', 5);
    r.MainVal = mantissa + QStringLiteral("e3");
    // n % 1000 = 345 gives "0.0345e0", which matches SecStdValue 345/10000 = 0.0345.
    r.SecVal = QStringLiteral("0.0") + QString::number(n % 1000) + QStringLiteral("e0");
    r.MainStdValue = (1.0 + double(n % 100000) / 100000.0) * 1000.0;
    r.SecStdValue = double(n % 1000) / 10000.0;
    r.DateLine = 1735689600 + n;
    r.show_main = mantissa + QStringLiteral("k");
    r.show_sec = QString::number(double(n % 1000) / 10000.0, 'f', 4);
    r.show_main_unit = QString::fromUtf8("Ω");
    // The milliseconds are the same seconds as DateLine plus 0, 250, 500 or 750 ms by n % 4, so
    // neighbouring records differ below one second.
    r.CurDateTime = ZonedTime{(1735689600 + n) * 1000 + (n % 4) * 250, 8 * 3600};
    return r;
}

// Times the sqlite3 command-line shell reading every LcrData row with its output discarded. The
// time includes starting a shell through system(). A failed command is only reported, and its time
// is still returned.
double timeShell(const QString& file)
{
    const std::string command = "sqlite3 '" + file.toStdString() + "' \"SELECT * FROM LcrData\" > /dev/null";
    const auto start = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = secondsSince(start);
    if (rc != 0)
        std::fprintf(stderr, "sqlite3 shell failed (%d)\n", rc);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    StructuredLog::SetConsoleEnabled(false);

    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int inserts = argc > 2 ? std::atoi(argv[2]) : 300;
    // The temporary directory is only used when no folder argument is given, and it is deleted
    // when main returns.
    QTemporaryDir temp;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temp.path();
    QDir().mkpath(folder);

    DataBase& store = DataBase::Instance(folder);
    // The file left by an earlier run in the same folder is deleted before _init, so only this
    // run's rows are counted.
    QFile::remove(store.FilePath());
    store._init();
    const QString file = store.FilePath();
    std::printf("file: %s\n", qPrintable(file));

    // (a) The writer, one connection per insert.
    {
        // All records are queued before the clock starts, so the timing covers only the writer
        // storing them.
        for (int i = 0; i < inserts; ++i)
            DataBase::Send(makeRecord(i));
        const auto start = Clock::now();
        const quint64 run = store.StartWriter();
        std::thread writer([&] { store.Run(run); });
        // The queue is polled every millisecond, which can add up to about 1 ms to the measured
        // time.
        while (!DataBase::WriteQueue().IsEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        store.StopWriter();  // stores what is still in hand, then ends
        writer.join();
        const double s = secondsSince(start);
        std::printf("(a) writer: %d records in %.3f s = %.0f inserts/s (%.2f ms each)\n", inserts, s, inserts / s,
                    1000.0 * s / inserts);
        DataBase::TrunCate();
    }

    // The large table: one transaction, one prepared insert.
    {
        const auto start = Clock::now();
        // A direct connection with one transaction, so the rows are not committed one by one;
        // reset() before each bind reuses the one prepared statement.
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, LcrDataTable::InsertSql());
        for (long n = 0; n < rows; ++n) {
            insert.reset();
            LcrDataTable::BindInsert(insert, makeRecord(n));
            insert.exec();
        }
        tx.commit();
        std::printf("built %ld rows in %.2f s, file %.1f MiB\n", rows, secondsSince(start),
                    double(QFile(file).size()) / (1024.0 * 1024.0));
    }

    // (b) Shell and Query, alternating, after one warm-up read so both find the file cached.
    timeShell(file);
    double bestShell = 1e9, bestQuery = 1e9;
    for (int round = 1; round <= 3; ++round) {
        const double shell = timeShell(file);
        bestShell = std::min(bestShell, shell);

        // RSS is read before the peak reset, and HWM after it, so hwmBefore starts near the
        // current RSS.
        const long rssBefore = statusKiB("VmRSS");
        const bool peakReset = resetPeak();
        const long hwmBefore = statusKiB("VmHWM");
        const auto start = Clock::now();
        auto result = DataBase::Query(1, 100);
        const double query = secondsSince(start);
        bestQuery = std::min(bestQuery, query);
        const long rssAfter = statusKiB("VmRSS");
        const long hwmAfter = statusKiB("VmHWM");
        // KiB times 1024 gives bytes. For example, a peak 200000 KiB above rssBefore over 1000000
        // rows gives 204.8, printed as "205 B/row peak".
        const double perRowPeak = 1024.0 * double(hwmAfter - rssBefore) / double(result.size());
        const double perRowHeld = 1024.0 * double(rssAfter - rssBefore) / double(result.size());
        std::printf("(b) round %d: sqlite3 shell %.3f s | Query %zu rows %.3f s (%.2fx shell) | "
                    "RSS before %ld KiB, after %ld KiB, VmHWM %ld -> %ld KiB%s | %.0f B/row held, %.0f B/row peak\n",
                    round, shell, result.size(), query, query / shell, rssBefore, rssAfter, hwmBefore, hwmAfter,
                    peakReset ? " (peak reset before Query)" : "", perRowHeld, perRowPeak);
    }
    std::printf("sizeof(LcrData) = %zu\n", sizeof(LcrData));
    // The ratio compares the best shell time with the best Query time, which may come from
    // different rounds.
    std::printf("(b) best: sqlite3 shell %.3f s, Query %.3f s, ratio %.2f\n", bestShell, bestQuery,
                bestQuery / bestShell);
    return 0;
}
