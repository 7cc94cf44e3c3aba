/*
 * Starts the built program as a child process in a temporary working directory, without a display.
 * It then checks what the program leaves behind: the settings file env.ini and the day's log file
 * under logs. Program wraps the QProcess and collects its standard error. StartupTest supplies the
 * directory and reads the log back as "LVL message" lines. The tests cover a clean start and exit,
 * a second run on the same day, a settings file with a bad line, and a bad line a megabyte long.
 */
#include "DaysLog.h"
#include "Models/IniDocument.h"
#include "QStringPrinter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using Velmora::Models::IniDocument;

namespace {

const QByteArray bom("\xEF\xBB\xBF", 3);

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing file reads as "<missing>" rather than as empty, so it never equals expected
    // content such as the lone BOM.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The program, started in a working directory of its own.
class Program {
public:
    explicit Program(const QString& workingDirectory)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run without a screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(env);
        _process.setWorkingDirectory(workingDirectory);
        _process.start(QStringLiteral(VELMORA_BINARY_DIR "/velmora"), {});
    }
    ~Program()
    {
        // If a test stops early and the program is still running, it is killed here so no child
        // process outlives the test.
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    // Waits until the debugger output (standard error) shows `text`.
    bool WaitForOutput(const QString& text, int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // Standard error is accumulated across reads, so a text split between two reads still
        // matches.
        while (!_stderr.contains(text.toUtf8())) {
            if (deadline.hasExpired() || _process.state() == QProcess::NotRunning)
                return false;
            // Waits at most 100 ms at a time so the deadline and the program's exit are checked
            // often.
            _process.waitForReadyRead(100);
            _stderr += _process.readAllStandardError();
        }
        return true;
    }

    // Ends the program as the system does at log-off; returns its exit code, -1 on a crash.
    int Terminate()
    {
        // QProcess::terminate asks the program to close rather than killing it, so the program's
        // shutdown path runs and writes the settings.
        _process.terminate();
        // -2 tells a program that never finished apart from a crash, which gives -1.
        if (!_process.waitForFinished(60000))
            return -2;
        _stderr += _process.readAllStandardError();
        return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
    }

    QString Output() const { return QString::fromUtf8(_stderr); }

private:
    QProcess _process;
    QByteArray _stderr;
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // The canonical path is what the program logs as its working directory, and the order
        // check below compares against it exactly.
        workDir = QDir(tmp.path()).canonicalPath();
    }
    QString iniPath() const { return workDir + QStringLiteral("/env.ini"); }
    QString logFile() const
    {
        const QStringList files = QDir(workDir + QStringLiteral("/logs")).entryList({QStringLiteral("run*.log")}, QDir::Files);
        // Gives an empty path unless exactly one run*.log exists; a second file would make readAll
        // return "<missing>".
        return files.size() == 1 ? workDir + QStringLiteral("/logs/") + files[0] : QString();
    }
    QStringList logLines() const
    {
        QStringList lines = QString::fromUtf8(readAll(logFile())).split(QLatin1Char('\n'));
        // The file ends with a line feed, and splitting on it leaves one empty last element.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The debugger output shows an event a moment before the log file does: waits for the file.
    bool waitForLogMessage(const QString& message, int timeoutMs = 60000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!logMessages().contains(message)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // The messages of the file's events, in order, "LVL message".
    QStringList logMessages() const { return Velmora::Tests::DaysLogMessages(logLines()); }

    QTemporaryDir tmp;
    QString workDir;
};

using Velmora::Tests::InOrder;

TEST_F(StartupTest, StartsInItsWorkingDirectoryAndWritesTheSettingsBackOnExit)
{
    {
        Program program(workDir);
        ASSERT_TRUE(program.WaitForOutput(QStringLiteral("Application starting up"))) << program.Output().toStdString();
        ASSERT_TRUE(waitForLogMessage(QStringLiteral("INF Application starting up")));
        // At startup the file holds only the three BOM bytes.
        EXPECT_EQ(readAll(iniPath()), bom);  // created at once, nothing written until exit
        ASSERT_FALSE(logFile().isEmpty());
        EXPECT_TRUE(InOrder(logMessages(), {QStringLiteral("INF set ini path"), QStringLiteral("INF load ini file"),
                                            QStringLiteral("INF ") + workDir, QStringLiteral("INF loadCfg over"),
                                            QStringLiteral("INF Application starting up")}));
        // Joining with line feeds and looking for "\n? " checks that no message after the first
        // starts with "? ".
        EXPECT_FALSE(logMessages().join(QLatin1Char('\n')).contains(QStringLiteral("\n? ")));
        EXPECT_EQ(program.Terminate(), 0) << program.Output().toStdString();
    }
    EXPECT_EQ(logMessages().last(), QStringLiteral("INF Application is Shutting down"));
    const QByteArray written = readAll(iniPath());
    ASSERT_TRUE(written.startsWith(bom));
    // Every line feed in the written file is part of a CRLF pair.
    EXPECT_EQ(written.count('\n'), written.count("\r\n"));
    EXPECT_FALSE(written.endsWith("\r\n\r\n"));
    // In the program's own form: it reads back to the same bytes.
    EXPECT_EQ(IniDocument::Parse(written).Serialize(), written);
    EXPECT_FALSE(IniDocument::Parse(written).Sections.isEmpty());

    // A second run on the same day appends to the same file and leaves the settings as they were.
    const int firstRunLines = logLines().size();
    {
        Program program(workDir);
        ASSERT_TRUE(program.WaitForOutput(QStringLiteral("Application starting up"))) << program.Output().toStdString();
        EXPECT_EQ(program.Terminate(), 0);
    }
    EXPECT_GT(logLines().size(), firstRunLines);
    EXPECT_EQ(logMessages().count(QStringLiteral("INF Application starting up")), 2);
    // The second run writes back exactly the bytes the first run left.
    EXPECT_EQ(readAll(iniPath()), written);
}

TEST_F(StartupTest, SettingsFileThatCannotBeReadIsReportedAndKept)
{
    const QByteArray operatorsFile = "[serial]\r\nname=COM3\r\nnot a setting\r\n";
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(operatorsFile);
    }
    Program program(workDir);
    ASSERT_TRUE(program.WaitForOutput(QStringLiteral("Application starting up"))) << program.Output().toStdString();
    const QString messages = logMessages().join(QLatin1Char('\n'));
    EXPECT_TRUE(messages.contains(QStringLiteral("ERR Couldn't load the settings file \"") + iniPath() +
                                  QStringLiteral("\", line 3 \"not a setting\": Unknown file format. Couldn't parse "
                                                 "the line: 'not a setting'.")))
        << messages.toStdString();
    EXPECT_EQ(program.Terminate(), 0) << program.Output().toStdString();
    // The operator's file is not overwritten on exit, even with its unreadable line.
    EXPECT_EQ(readAll(iniPath()), operatorsFile);
    EXPECT_EQ(logMessages().last(), QStringLiteral("INF Application is Shutting down"));
}

// A bad line of a megabyte: the message and the log quote its first 200 characters, and the
// program comes up at once.
TEST_F(StartupTest, LongBadLineInTheSettingsIsQuotedShortened)
{
    // The first 200 characters are all 'a', so the expected quote is 200 'a's followed by an
    // ellipsis and contains no 'b'.
    const QByteArray line = QByteArray(200, 'a') + QByteArray(1024 * 1024, 'b');
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[serial]\r\n" + line + "\r\n");
    }
    Program program(workDir);
    // A shorter timeout than the default of 60 s checks that the program starts promptly even with
    // this line in its settings.
    ASSERT_TRUE(program.WaitForOutput(QStringLiteral("Application starting up"), 20000)) << program.Output().left(2000).toStdString();
    QString error;
    for (const QString& message : logMessages())
        if (message.startsWith(QStringLiteral("ERR Couldn't load the settings file")))
            error = message;
    const QString quoted = QString(200, QLatin1Char('a')) + QStringLiteral("…");
    EXPECT_TRUE(error.contains(QStringLiteral("line 2 \"") + quoted + QStringLiteral("\""))) << error.left(2000).toStdString();
    // The message stays under 1000 characters although the line is over a megabyte.
    EXPECT_LT(error.size(), 1000) << error.left(2000).toStdString();
    EXPECT_EQ(program.Terminate(), 0);
    // The 12 extra bytes are "[serial]\r\n" (10) plus the closing "\r\n" (2), so the file is kept
    // unchanged.
    EXPECT_EQ(readAll(iniPath()).size(), line.size() + 12);
}

} // namespace
