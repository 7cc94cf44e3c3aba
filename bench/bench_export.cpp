// Export timing: one million records from data.db to an XLSX workbook. The reference is
// bare_export (built beside this program): a plain SQLite + libxlsxwriter loop writing the same
// cells from the same data.db; compare the two as whole processes, side by side.
//
//   bench_export [rows]            builds data.db in a temporary folder, then runs each phase and
//                                  bare_export in a child process of its own (peak memory is per
//                                  process)
//   bench_export <rows> <phase> <dir>   one phase: build | idle | query | export | split | progress
//
// The export phase runs the export task's body without its fixed 1000 ms pause before the query:
// a wait, not work, the same for every export.

#include "Models/DataBase.h"
#include "Models/Excel.h"
#include "Models/LcrDataTable.h"
#include "Models/StructuredLog.h"
#include "ViewModels/ExportWindowViewModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

using namespace Velmora;
using Clock = std::chrono::steady_clock;

namespace {

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds (user + system) of this process: less disturbed than wall time on a busy machine.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}


constexpr qint64 kFirstSecond = 1735700000;  // 2025-01-01, recorded at +08:00

// The texts of record i.
void rowTexts(long i, char mainText[32], char secText[32], char timeText[32])
{
    std::snprintf(mainText, 32, "%d.%02dnF", 100 + int(i % 7), int(i % 100));
    std::snprintf(secText, 32, "0.%04d", int(i % 10000));
    const QDateTime t = QDateTime::fromSecsSinceEpoch(kFirstSecond + i, Qt::OffsetFromUTC, 8 * 3600);
    std::snprintf(timeText, 32, "%s", t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1().constData());
}

const char* const kCodes[] = {"C", "D", "SER", "FAST", "AUTO", "1000", "1.0V", "OFF", "1", "100.00e-9", "10"};

void buildStore(const QString& dir, long rows)
{
    const auto start = Clock::now();
    Models::DataBase& store = Models::DataBase::Instance(dir);
    store._init();
    SQLite::Database db(QFile::encodeName(store.FilePath()).toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db, Models::LcrDataTable::InsertSql());
    Models::LcrData r;
    r.Module = QStringLiteral("C");
    r.DetModule = QString::fromLatin1(kCodes[0]);
    r.Args = QString::fromLatin1(kCodes[1]);
    r.Model = QString::fromLatin1(kCodes[2]);
    r.Speed = QString::fromLatin1(kCodes[3]);
    r.Range = QString::fromLatin1(kCodes[4]);
    r.Cycle = QString::fromLatin1(kCodes[5]);
    r.DianPing = QString::fromLatin1(kCodes[6]);
    r.Bias = QString::fromLatin1(kCodes[7]);
    r.Compare = QString::fromLatin1(kCodes[8]);
    r.Std = QString::fromLatin1(kCodes[9]);
    r.RongXian = QString::fromLatin1(kCodes[10]);
    r.Selector = QStringLiteral("C");
    r.DetModel = QStringLiteral("SER");
    r.Result = QStringLiteral("PASS");
    r.MainVal = QStringLiteral("100.12e-9");
    r.SecVal = QStringLiteral("0.0012e0");
    r.show_std = QStringLiteral("100.00nF");
    r.show_main_unit = QStringLiteral("Cs");
    r.show_sec_unit = QStringLiteral("D");
    char mainText[32], secText[32], timeText[32];
    for (long i = 0; i < rows; ++i) {
        rowTexts(i, mainText, secText, timeText);
        r.show_main = QString::fromLatin1(mainText);
        r.show_sec = QString::fromLatin1(secText);
        r.DateLine = kFirstSecond + i;
        r.CurDateTime = Models::ZonedTime::FromDateTime(
            QDateTime::fromSecsSinceEpoch(kFirstSecond + i, Qt::OffsetFromUTC, 8 * 3600));
        insert.reset();
        Models::LcrDataTable::BindInsert(insert, r);
        insert.exec();
    }
    tx.commit();
    std::printf("build: %ld rows in %.2f s, %.1f MB file\n", rows, secondsSince(start),
                double(QFileInfo(store.FilePath()).size()) / 1e6);
}

int runQuery(const QString& dir)
{
    Models::DataBase::Instance(dir);
    const auto start = Clock::now();
    const double cpu0 = cpuSeconds();
    const auto records = Models::DataBase::Query(1, 100);
    std::printf("query:  %zu records in %.2f s wall, %.2f s CPU, peak %.1f MiB\n", records.size(),
                secondsSince(start), cpuSeconds() - cpu0, double(peakKiB()) / 1024);
    return 0;
}

// The program with the store opened and an export view model made, doing nothing: the base that
// the export's peak memory is measured from.
int runIdle(const QString& dir)
{
    Models::DataBase::Instance(dir);
    auto vm = ViewModels::ExportWindowViewModel::Create();
    std::printf("idle:   peak %.1f MiB\n", double(peakKiB()) / 1024);
    return 0;
}

int runExport(const QString& dir)
{
    Models::DataBase::Instance(dir);
    const QString target = QDir(dir).filePath(QStringLiteral("export.xlsx"));
    ViewModels::ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds(0));
    auto vm = ViewModels::ExportWindowViewModel::Create();
    vm->SetStorePath(target);
    const auto start = Clock::now();
    const double cpu0 = cpuSeconds();
    vm->RunExport();  // the export task's body: header, query, rows with progress, save
    const double seconds = secondsSince(start);
    std::printf("export: %d records in %.2f s wall, %.2f s CPU (query included), peak %.1f MiB, %.1f MB file\n",
                vm->MaxDataNum(), seconds, cpuSeconds() - cpu0, double(peakKiB()) / 1024,
                double(QFileInfo(target).size()) / 1e6);
    return QFileInfo::exists(target) ? 0 : 1;
}

// The cost of the per-row progress property on its own.
int runProgress(long rows)
{
    auto vm = ViewModels::ExportWindowViewModel::Create();
    const auto start = Clock::now();
    for (long i = 1; i <= rows; ++i)
        vm->SetProgressVal(int(i));
    std::printf("progress: %ld property sets in %.3f s\n", rows, secondsSince(start));
    return 0;
}

// The export's two halves timed apart: the query, then Excel filling and saving the workbook.
int runSplit(const QString& dir)
{
    Models::DataBase::Instance(dir);
    const QString target = QDir(dir).filePath(QStringLiteral("split.xlsx"));
    auto start = Clock::now();
    const auto records = Models::DataBase::Query(1, 100);
    const double query = secondsSince(start);
    start = Clock::now();
    Models::Excel excel(target);
    excel.WriteMenu();
    for (const auto& r : records)
        excel.Write(r);
    const double write = secondsSince(start);
    start = Clock::now();
    const QString failure = excel.Save(QString());
    const double save = secondsSince(start);
    std::printf("split:  query %.2f s, Excel rows %.2f s, Excel save %.2f s, peak %.1f MiB\n", query, write,
                save, double(peakKiB()) / 1024);
    return failure.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Models::StructuredLog::SetConsoleEnabled(false);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (argc > 3) {
        const QString phase = QString::fromLocal8Bit(argv[2]);
        const QString dir = QString::fromLocal8Bit(argv[3]);
        if (phase == QLatin1String("build")) {
            buildStore(dir, rows);
            return 0;
        }
        if (phase == QLatin1String("query"))
            return runQuery(dir);
        if (phase == QLatin1String("export"))
            return runExport(dir);
        if (phase == QLatin1String("progress"))
            return runProgress(rows);
        if (phase == QLatin1String("split"))
            return runSplit(dir);
        if (phase == QLatin1String("idle"))
            return runIdle(dir);
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    {
        QProcess build;  // the store is built in a process of its own too: it holds no list
        build.setProcessChannelMode(QProcess::ForwardedChannels);
        build.start(QCoreApplication::applicationFilePath(),
                    {QString::number(rows), QStringLiteral("build"), dir.path()});
        build.waitForFinished(-1);
    }
    {
        QProcess bare;
        bare.setProcessChannelMode(QProcess::ForwardedChannels);
        const auto start = Clock::now();
        bare.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bare_export")), {dir.path()});
        bare.waitForFinished(-1);
        std::printf("bare_export: %.2f s wall (whole process)\n", secondsSince(start));
    }
    for (const char* phase : {"idle", "query", "export", "split", "progress"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::number(rows), QString::fromLatin1(phase), dir.path()});
        child.waitForFinished(-1);
        if (child.exitCode() != 0)
            return child.exitCode();
    }
    return 0;
}
