// The program's real exit path (App, its windows, the signals) with exports under way, through
// tests/driver/AppExitDriver.cpp: a child process that builds the program as main.cpp does and
// plays the operator inside it. What it leaves behind is checked here.
#include "DaysLog.h"
#include "ExcelTestSupport.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

using namespace Velmora;

namespace {

const QString kDriver = QStringLiteral(VELMORA_BINARY_DIR "/tests/velmora_exit_driver");
constexpr int kRows = 3000;

class AppExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        work = QDir(tmp.path()).canonicalPath();
        target = work + QStringLiteral("/out/readings.xlsx");
        ASSERT_TRUE(QDir(work).mkdir(QStringLiteral("out")));
    }

    // Runs a scenario to its end; false when the program did not end by itself.
    bool Run(const QStringList& arguments)
    {
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        driver.setProcessEnvironment(env);
        driver.setWorkingDirectory(work);
        driver.start(kDriver, arguments + QStringList{QStringLiteral("target=") + target});
        const bool ended = driver.waitForFinished(60000);
        if (!ended) {
            driver.kill();
            driver.waitForFinished(10000);
        }
        errorOutput = QString::fromUtf8(driver.readAllStandardError());
        output = QString::fromUtf8(driver.readAllStandardOutput()) + errorOutput;
        exitCode = driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
        // Why a run failed (did not start, timed out, crashed), for a failure seen once.
        if (driver.error() != QProcess::UnknownError)
            output += QStringLiteral("\n[driver: %1]").arg(driver.errorString());
        return ended;
    }

    // A first request to end and a second one while the program waits.
    struct Requests {
        const char* first;
        const char* second;
        std::string Trace() const { return std::string(first) + " then " + second; }
    };
    bool Run(const char* scenario, const Requests& requests, const QStringList& more = {})
    {
        return Run(QStringList{QLatin1String(scenario), QStringLiteral("first=") + QLatin1String(requests.first),
                               QStringLiteral("second=") + QLatin1String(requests.second)}
                   + more);
    }

    // The day's log, "LVL message" per event.
    QStringList Messages() const { return Tests::DaysLogMessages(work); }

    // `needles` appear in the log in this order.
    ::testing::AssertionResult Logged(const QStringList& needles) const
    {
        return Tests::InOrder(Messages(), needles) << "\nprogram:\n" << output.toStdString();
    }

    // What a run leaves in the working directory, before the next run of a table.
    void RemoveRunFiles() const
    {
        for (const char* name : {"/data.db", "/env.ini"})
            QFile::remove(work + QLatin1String(name));
        QDir(work + QStringLiteral("/logs")).removeRecursively();
    }

    bool LoggedAnywhere(const QString& part) const
    {
        return Messages().join(u'\n').contains(part);
    }

    // Hidden folders an export made beside its target, anywhere under the working directory.
    QStringList Scratch() const
    {
        QStringList found;
        for (const QString& folder : {work, work + QStringLiteral("/out"), target})
            found += QDir(folder).entryList({QStringLiteral(".velmora-export-*")}, QDir::AllEntries | QDir::Hidden);
        return found;
    }

    QString Exported() const { return QStringLiteral("INF Exported 3,000 rows to ") + target; }
    QString LeftUnfinished() const
    {
        return QStringLiteral("ERR Export to %1 left unfinished: the program ended before the workbook was saved")
            .arg(target);
    }

    QTemporaryDir tmp;
    QString work;
    QString target;
    QString output;       // standard output and standard error
    QString errorOutput;  // standard error alone
    int exitCode = -2;
};

const QString kWaits = QStringLiteral("INF The program ends once 1 running export(s) have saved their workbook");
const QString kShutdown = QStringLiteral("INF Application is Shutting down");

// However the program is told to end while an export runs (the main window closed, alone or after
// the export's own dialog, or a signal), the loop goes on until the workbook is saved whole.
TEST_F(AppExitTest, TheFirstRequestWaitsUntilTheWorkbookIsSaved)
{
    for (const char* first : {"close", "dialog", "TERM", "INT", "HUP"}) {
        SCOPED_TRACE(first);
        QFile::remove(target);
        ASSERT_TRUE(Run({QStringLiteral("wait"), QStringLiteral("first=") + QLatin1String(first)})) << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kWaits, Exported(), kShutdown}));
        EXPECT_EQ(Messages().count(kWaits), 1);
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("left unfinished")));
        const auto book = TestSupport::ReadXlsx(target);
        ASSERT_TRUE(book.ok) << book.error.toStdString() << output.toStdString();
        EXPECT_EQ(book.maxRow, kRows + 1);
        EXPECT_TRUE(Scratch().isEmpty()) << Scratch().join(u',').toStdString();
        RemoveRunFiles();
    }
}

// Told again while it waits for an export that does not end, the program ends at once: settings
// written, queued readings stored, shutdown logged, then the export named by its target and its
// scratch folder gone; no workbook.
TEST_F(AppExitTest, ASecondSignalEndsAtOnceAndNamesTheExportLeftUnfinished)
{
    const Requests cases[] = {{"TERM", "TERM"}, {"close", "INT"}, {"INT", "HUP"}};
    for (const Requests& c : cases) {
        SCOPED_TRACE(c.Trace());
        ASSERT_TRUE(Run("abandon", c)) << "still running: " << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kWaits, QStringLiteral("INF The program ends now, without waiting any longer for exports"),
                            kShutdown, LeftUnfinished()}));
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(Scratch().isEmpty()) << Scratch().join(u',').toStdString();
        QFile ini(work + QStringLiteral("/env.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains("[display]"));
        {
            SQLite::Database db(QFile::encodeName(work + QStringLiteral("/data.db")).toStdString());
            EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM \"LcrData\"").getInt(), kRows + 1);
        }
        RemoveRunFiles();
    }
}

const QString kEndsNowForExports = QStringLiteral("INF The program ends now, without waiting any longer for exports");

// An export that fails while the program waits for it shows its message box. Closed by the
// operator, the program waits for the box to be read, and a second signal ends it without that;
// told to end by a signal, it ends without anyone reading the box, the failure in its log.
TEST_F(AppExitTest, AFailedExportsMessageBoxHoldsTheExitOnlyAfterAClose)
{
    ASSERT_TRUE(QDir().mkpath(target));  // a folder: the workbook cannot take its name
    const Requests cases[] = {{"close", "TERM"}, {"TERM", ""}, {"HUP", ""}};
    for (const Requests& c : cases) {
        SCOPED_TRACE(c.Trace());
        const bool read = QLatin1String(c.first) == QLatin1String("close");
        ASSERT_TRUE(Run("box", c)) << "still running: " << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(read ? Logged({kWaits, kEndsNowForExports, kShutdown}) : Logged({kWaits, kShutdown}));
        EXPECT_EQ(LoggedAnywhere(kEndsNowForExports), read);
        EXPECT_TRUE(LoggedAnywhere(QStringLiteral("ERR Cannot save the workbook to ") + target)) << Messages().join(u'\n').toStdString();
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("left unfinished")));
        EXPECT_TRUE(Scratch().isEmpty()) << Scratch().join(u',').toStdString();
        RemoveRunFiles();
    }
}

// Readings the exit flush could not store are logged, also on standard error. After a close the
// operator is shown them in a box, which is read or yields to a signal; after a signal no box
// holds the program.
TEST_F(AppExitTest, WhatTheExitFlushCouldNotStoreIsShownOnlyAfterAClose)
{
    const Requests cases[] = {{"close", ""}, {"close", "TERM"}, {"TERM", ""}, {"HUP", ""}};
    for (const Requests& c : cases) {
        SCOPED_TRACE(c.Trace());
        const bool shown = QLatin1String(c.first) == QLatin1String("close");
        ASSERT_TRUE(Run("unstored", c)) << "still running: " << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kShutdown}));
        EXPECT_TRUE(LoggedAnywhere(QStringLiteral("ERR 1 readings could not be stored: The table LcrData")))
            << Messages().join(u'\n').toStdString();
        EXPECT_TRUE(errorOutput.contains(QStringLiteral("ERR] 1 readings could not be stored: "))) << errorOutput.toStdString();
        EXPECT_EQ(output.contains(QStringLiteral("driver: message box: 1 readings could not be stored: ")), shown)
            << output.toStdString();
        RemoveRunFiles();
    }
}

// The rows of data.db, and how many of them are the readings queued during the Delete.
struct Stored {
    int rows = -1;
    int readings = -1;
};

Stored StoredIn(const QString& work)
{
    SQLite::Database db(QFile::encodeName(work + QStringLiteral("/data.db")).toStdString());
    // The rows filled in beforehand carry the time 2025-01-02 03:04:05, the readings their own.
    return {db.execAndGet("SELECT COUNT(*) FROM \"LcrData\"").getInt(),
            db.execAndGet("SELECT COUNT(*) FROM \"LcrData\" WHERE \"CurDateTime\" <> '2025-01-02 03:04:05'").getInt()};
}

const QString kWaitsForDelete = QStringLiteral("INF The program ends once 1 running delete(s) have ended");
constexpr int kReadings = 5;  // the driver's

// Where the driver holds a Delete: before its task's thread runs (just after the confirmation),
// inside its statement, or at its commit.
QString Hold(const char* where) { return QStringLiteral("hold=") + QLatin1String(where); }

// A Delete of every row is under way (held) while readings wait to be stored; the program is told
// to end. It waits, its records window on screen, until the Delete has ended; the readings are
// stored after it, none lost, and nothing is said unfinished.
TEST_F(AppExitTest, TheFirstRequestWaitsForARunningDeleteAndStoresTheReadingsAfterIt)
{
    const struct {
        const char* hold;
        const char* first;
    } cases[] = {{"statement", "close"}, {"statement", "TERM"}, {"statement", "HUP"},
                 {"start", "close"},     {"start", "TERM"},     {"commit", "close"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hold) + ", " + c.first);
        ASSERT_TRUE(Run("delete", {c.first, ""}, {Hold(c.hold)})) << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("while the program waits: main window gone, records window shown")))
            << output.toStdString();
        EXPECT_TRUE(Logged({kWaitsForDelete, kShutdown}));
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("could not be stored"))) << Messages().join(u'\n').toStdString();
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("left unfinished")));
        const Stored stored = StoredIn(work);
        EXPECT_EQ(stored.rows, kReadings);
        EXPECT_EQ(stored.readings, kReadings);
        RemoveRunFiles();
    }
}

const QString kEndsNowForDeletes = QStringLiteral("INF The program ends now, without waiting any longer for deletes");
const QString kDeleteUnfinished = QStringLiteral(
    "ERR 1 delete(s) left unfinished: the program ended before they were done; their rows are kept");

// Told again while it waits for the Delete, the program ends at once: the Delete, held before its
// commit, goes on only as the program shuts down, and then never takes effect; the log says so,
// every row is kept and the readings are stored.
TEST_F(AppExitTest, ASecondSignalLeavesTheDeleteUndoneAndSaysSo)
{
    const struct {
        const char* hold;
        Requests requests;
    } cases[] = {{"statement", {"TERM", "TERM"}}, {"statement", {"close", "INT"}}, {"start", {"TERM", "TERM"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hold) + ", " + c.requests.Trace());
        ASSERT_TRUE(Run("delete", c.requests, {Hold(c.hold)})) << "still running: " << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kWaitsForDelete, kEndsNowForDeletes, kDeleteUnfinished, kShutdown}));
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("could not be stored"))) << Messages().join(u'\n').toStdString();
        const Stored stored = StoredIn(work);
        EXPECT_EQ(stored.rows, kRows + kReadings);
        EXPECT_EQ(stored.readings, kReadings);
        RemoveRunFiles();
    }
}

// How long the driver's program took to end after it was first told to; -1 when it did not say.
int EndedAfterRequestMs(const QString& output)
{
    const auto match =
        QRegularExpression(QStringLiteral("ended (\\d+) ms after the first request")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A Query of every row is reading while readings wait to be stored, and the program is told to
// end. Nobody will see the Query's rows: it stops between two runs of its read, so the program
// ends at once, with every reading stored and nothing said.
TEST_F(AppExitTest, AnExitDuringAQueryEndsAtOnceAndStoresTheReadings)
{
    for (const char* first : {"close", "TERM"}) {
        SCOPED_TRACE(first);
        ASSERT_TRUE(Run({QStringLiteral("query"), QStringLiteral("first=") + QLatin1String(first)}))
            << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kShutdown}));
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("could not be stored"))) << Messages().join(u'\n').toStdString();
        const Stored stored = StoredIn(work);
        EXPECT_EQ(stored.rows, kRows + kReadings);
        EXPECT_EQ(stored.readings, kReadings);
        // The whole read would take 12 s, the exit flush gives up after 5.
        const int ended = EndedAfterRequestMs(output);
        EXPECT_GE(ended, 0) << output.toStdString();
        EXPECT_LT(ended, 4000);
        RemoveRunFiles();
    }
}

// Told again while the Delete commits, the program lets the commit finish: the rows are gone, the
// log does not say they are kept, and the readings are stored after it.
TEST_F(AppExitTest, ASecondSignalDuringTheDeletesCommitLetsItFinish)
{
    for (const Requests& c : {Requests{"TERM", "TERM"}, Requests{"close", "INT"}}) {
        SCOPED_TRACE(c.Trace());
        ASSERT_TRUE(Run("delete", c, {Hold("commit")})) << "still running: " << output.toStdString();
        EXPECT_EQ(exitCode, 0) << output.toStdString();
        EXPECT_TRUE(Logged({kWaitsForDelete, kEndsNowForDeletes, kShutdown}));
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("left unfinished"))) << Messages().join(u'\n').toStdString();
        EXPECT_FALSE(LoggedAnywhere(QStringLiteral("could not be stored"))) << Messages().join(u'\n').toStdString();
        const Stored stored = StoredIn(work);
        EXPECT_EQ(stored.rows, kReadings);
        EXPECT_EQ(stored.readings, kReadings);
        RemoveRunFiles();
    }
}

// A close before the start-up port scan has listed the ports: the scan finishes and is logged
// before the shutdown.
TEST_F(AppExitTest, TheExitWaitsForTheStartUpPortScan)
{
    ASSERT_TRUE(Run({QStringLiteral("scan")})) << output.toStdString();
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    EXPECT_TRUE(Logged({QStringLiteral("INF clear   serialList OK"), QStringLiteral("INF LoadComList"), kShutdown}));
}

} // namespace
