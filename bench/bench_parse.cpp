// Replies parsed and stored per second: the reply parser, the record into the write queue, and
// the record store's writer inserting it into "data.db".
//
//   1. the parser alone, structured log kept in memory (no output): the parser's own cost;
//   2. the parser alone with the log file written as in production (about 45 events a reply);
//   3. parser and writer together until every record is a row of "data.db" (one short-lived
//      connection and one commit per row, as the record store does it).
//
// Usage: bench_parse [replies=20000] [stored=300]

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/Logs.h"
#include "Models/SerialDataVo.h"
#include "Models/StructuredLog.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace Velmora;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const int stored = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Models::StructuredLog::SetConsoleEnabled(false);
    Models::Config::Instance().SetCurPath(dir.path());
    Models::Config::Instance().Load();
    Models::Data::InitData();
    Models::Logs::Instance();

    ViewModels::MainWindowViewModel vm;
    Models::DataBase& db = Models::DataBase::Instance(dir.path());
    db._init();

    // A few reply shapes, so captions change from reply to reply as on a live meter.
    const QStringList replies = {
        "1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100",
        "12.5e3,0.1,R,R,Q,AUTO,PAR,MED,1000,120,600,500,0,R,10.00e3,20,1",
        "OL,OL,L,L,X,AUTO,SER,SLOW,AUTO,100,100,0,1,L,1.000e-3,-10,0",
        " 47.01,12.3,Z,Z,P,SER,SER,FAST,100,100000,300,0,1,Z,0L,10,100",
    };

    // Parser alone: records go to the queue and are dropped afterwards.
    auto parseRate = [&](int n) {
        const auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            Models::SerialDataVo request(QStringLiteral("FETCh?"), QStringLiteral("defaultFunc"),
                                         QStringLiteral("query"));
            request.Value = replies[i % replies.size()] + QStringLiteral(",,,");
            vm.callbackSet(request);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Models::LcrData dropped;
        while (Models::DataBase::WriteQueue().TryDequeue(dropped)) {
        }
        return seconds;
    };
    const double bareSeconds = parseRate(count);
    Models::StructuredLog::Configure(dir.path());
    const double loggedSeconds = parseRate(count);

    // End to end: parser and writer at the same time, until every record is in "data.db".
    Models::DataBase::TrunCate();
    const quint64 run = db.StartWriter();
    std::thread writer([&] { db.Run(run); });
    const auto start = Clock::now();
    for (int i = 0; i < stored; ++i) {
        Models::SerialDataVo request(QStringLiteral("FETCh?"), QStringLiteral("defaultFunc"), QStringLiteral("query"));
        request.Value = replies[i % replies.size()] + QStringLiteral(",,,");
        vm.callbackSet(request);
    }
    const double queuedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    db.StopWriter();  // the writer stores what is queued, then ends
    writer.join();
    const double storedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t rows = Models::DataBase::Query(1, 100).size();

    std::printf("parser alone, no log output:   %8.0f replies/s (%.1f us each, %d replies)\n", count / bareSeconds,
                bareSeconds * 1e6 / count, count);
    std::printf("parser alone, log file written: %8.0f replies/s (%.1f us each, %d replies)\n", count / loggedSeconds,
                loggedSeconds * 1e6 / count, count);
    std::printf("parser with the writer running: %8.0f replies/s\n", stored / queuedSeconds);
    std::printf("parsed and stored in data.db:   %8.1f replies/s (%zu rows in %.2f s)\n",
                double(rows) / storedSeconds, rows, storedSeconds);
    return rows == size_t(stored) ? 0 : 1;
}
