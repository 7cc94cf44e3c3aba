/*
 * Runs the separately built instrument-sim program and talks to it through the program's
 * SerialLink. SetUp starts the simulator with a link path in a temporary directory, pacing on and
 * a fixed seed. It reads the pseudo-terminal path the simulator prints first, then opens the link.
 * Received bytes arrive through DataReceived on a direct connection and are fed through a
 * ReplyFramer. Complete replies are appended under a mutex and announced on a condition variable,
 * so Ask can wait for the reply that follows its command.
 */
#include "Models/ReplyFramer.h"
#include "Platform/SerialLink.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using Velmora::Models::ReplyFramer;
using Velmora::Platform::SerialLink;

namespace {

// The simulator driven through the program's own serial link, as the demo runs it.
class InstrumentSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString program = QStringLiteral(VELMORA_BINARY_DIR "/tools/instrument-sim/instrument-sim");
        // A missing binary skips the test instead of failing it.
        if (!QFileInfo::exists(program))
            GTEST_SKIP() << "instrument-sim not built";
        ASSERT_TRUE(_dir.isValid());
        _link = _dir.filePath(QStringLiteral("meter"));
        _sim.start(program, { "--link", _link, "--pace", "--seed", "7" });
        ASSERT_TRUE(_sim.waitForStarted(3000));
        // The simulator's first output line is its pseudo-terminal path, and the symlink at _link
        // must exist before Open uses that path.
        ASSERT_TRUE(_sim.waitForReadyRead(3000));
        _ptyPath = QString::fromLocal8Bit(_sim.readLine()).trimmed();
        ASSERT_TRUE(_ptyPath.startsWith(QStringLiteral("/dev/"))) << _ptyPath.toStdString();
        ASSERT_TRUE(QFileInfo(_link).isSymLink());

        // With a direct connection the handler runs on the emitting thread, so every field it
        // touches is guarded by _mutex, and waiters are woken through _changed.
        QObject::connect(&_port, &SerialLink::DataReceived, &_port, [this] {
            const QByteArray bytes = _port.ReadAll();
            std::lock_guard lock(_mutex);
            ++_pieces;
            _replies += _framer.Feed(bytes);
            _changed.notify_all();
        }, Qt::DirectConnection);
        _port.SetNotificationsEnabled(true);
        Open();
    }

    void TearDown() override
    {
        if (_sim.state() != QProcess::NotRunning) {
            _sim.kill();
            _sim.waitForFinished(3000);
        }
    }

    void Open()
    {
        _port.SetPortName(_link);
        QString error;
        ASSERT_TRUE(_port.Open(&error)) << error.toStdString();
    }

    // Sends `command` and, for a query, returns the reply's fields.
    QStringList Ask(const QString& command)
    {
        std::unique_lock lock(_mutex);
        // The reply count is taken before the write, so a reply that arrives during WriteLine is
        // still seen; the lock is released around the write because the data handler needs it.
        const qsizetype before = _replies.size();
        lock.unlock();
        QString error;
        EXPECT_TRUE(_port.WriteLine(command, &error)) << error.toStdString();
        lock.lock();
        // If no new reply comes within three seconds, an empty list is returned, which the
        // callers' size checks then report.
        if (!_changed.wait_for(lock, std::chrono::seconds(3), [&] { return _replies.size() > before; }))
            return {};
        return _replies.at(before).split(u',');
    }

    QTemporaryDir _dir;
    QString _link;
    QString _ptyPath;
    QProcess _sim;
    SerialLink _port;
    std::mutex _mutex;
    std::condition_variable _changed;
    ReplyFramer _framer;
    QStringList _replies;
    int _pieces = 0;
};

} // namespace

TEST_F(InstrumentSim, AnswersPollsStepsSettingsAndSurvivesAReopen)
{
    QStringList fields = Ask(QStringLiteral("FETCh?"));
    ASSERT_EQ(fields.size(), 17) << fields.join(u',').toStdString();
    EXPECT_EQ(fields.mid(2, 5), (QStringList { "AUTO", "C", "D", "AUTO", "SER" }));
    EXPECT_TRUE(fields.at(0).endsWith(QStringLiteral("e-9"))) << fields.at(0).toStdString();
    EXPECT_EQ(fields.mid(7, 10),
        (QStringList { "FAST", "AUTO", "1000", "300", "0", "1", "C", "100.00e-9", "10", "100" }));
    {
        // Paced at line speed: one reply comes in several pieces.
        std::lock_guard lock(_mutex);
        // More than one DataReceived for a single reply shows the pacing splits it, and that the
        // framer joins the pieces.
        EXPECT_GE(_pieces, 2);
    }

    _port.WriteLine(QStringLiteral("FREQuency"), nullptr);
    _port.WriteLine(QStringLiteral("FUNCtion:IMPedance:SUB"), nullptr);
    _port.WriteLine(QStringLiteral("COMParator:NOMinal 4.7e3;ERRor 5"), nullptr);
    _port.WriteLine(QStringLiteral("no such command"), nullptr);
    // The settings sent above, including two joined by ';' in one line, show up at their fields;
    // the unknown command does not stop later replies.
    fields = Ask(QStringLiteral("FETCh?"));
    ASSERT_EQ(fields.size(), 17);
    EXPECT_EQ(fields.at(4), QStringLiteral("Q"));
    EXPECT_EQ(fields.at(9), QStringLiteral("10000"));
    EXPECT_EQ(fields.at(14), QStringLiteral("4.70e-6"));
    EXPECT_EQ(fields.at(15), QStringLiteral("5"));

    ASSERT_TRUE(_port.Close(nullptr));
    // Closing and reopening the same link path must give a working link again.
    Open();
    fields = Ask(QStringLiteral("FETCh?"));
    EXPECT_EQ(fields.size(), 17);

    // On SIGTERM the simulator must exit normally with code 0 and remove its symlink.
    _sim.terminate(); // SIGTERM
    ASSERT_TRUE(_sim.waitForFinished(3000));
    EXPECT_EQ(_sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(_link).isSymLink());
}
