#include "FakeInstrument.h"
#include "Models/ReplyFramer.h"
#include "Platform/SerialLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using Velmora::Models::ReplyFramer;
using Velmora::Platform::SerialLink;
using Velmora::Tests::FakeInstrument;

namespace {

// Collects what the link delivers, the way the view model does: on the I/O thread, reading
// inside the receive notification.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    QList<QByteArray> chunks;
    QStringList errors;
    std::atomic<bool> wrongThread { false };

    explicit Receiver(SerialLink& link)
    {
        QObject::connect(&link, &SerialLink::DataReceived, &link, [this, &link] {
            const QByteArray bytes = link.ReadAll();
            std::lock_guard lock(mutex);
            if (QThread::currentThread() == qApp->thread())
                wrongThread = true;
            if (!bytes.isEmpty())
                chunks.append(bytes);
            changed.notify_all();
        }, Qt::DirectConnection);
        QObject::connect(&link, &SerialLink::ErrorOccurred, &link, [this](const QString& kind) {
            std::lock_guard lock(mutex);
            errors.append(kind);
            changed.notify_all();
        }, Qt::DirectConnection);
    }

    QByteArray Joined()
    {
        std::lock_guard lock(mutex);
        return chunks.join();
    }

    template <typename Pred>
    bool WaitFor(Pred pred, int timeoutMs = 30000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
    }
};

void OpenOn(SerialLink& link, const QString& path)
{
    link.SetPortName(path);
    link.SetTimeouts(100, 100);
    QString error;
    ASSERT_TRUE(link.Open(&error)) << error.toStdString();
    ASSERT_TRUE(link.IsOpen());
}

} // namespace

TEST(SerialLink, RoundTripWithTheLineSettings)
{
    FakeInstrument meter;
    meter.ScriptFetch({ "1.2345e-9,0.0123,C" });
    SerialLink link;
    Receiver receiver(link);
    link.SetNotificationsEnabled(true);
    OpenOn(link, meter.PortPath());

    QString error;
    ASSERT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), &error)) << error.toStdString();
    ASSERT_TRUE(meter.WaitForLine("FETCh?", 30000));
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.chunks.join().contains('\n'); }));
    EXPECT_EQ(receiver.Joined(), QByteArray("1.2345e-9,0.0123,C\n"));
    EXPECT_FALSE(receiver.wrongThread.load());
    EXPECT_EQ(meter.ReceivedLines(), QList<QByteArray> { "FETCh?" });

    // The terminal settings are shared by every descriptor of the pty: read them back.
    const int fd = ::open(meter.PortPath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio {};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    EXPECT_TRUE(link.Close(&error));
    EXPECT_FALSE(link.IsOpen());
}

TEST(SerialLink, ReplyInPiecesArrivesInPiecesAndTheFramerJoinsThem)
{
    FakeInstrument meter;
    const QByteArray reply = "1.2345e-9,0.0123,C,C,D,AUTO,SER,FAST,AUTO,1000,300,0,1,C,100.00e-9,10,100";
    meter.ScriptFetch({ reply });
    meter.SetLineEnd("\r\n");
    // Pieces far enough apart that the link's thread reads between them on a loaded machine too.
    meter.SetReplyPieces(4, 250);
    SerialLink link;
    Receiver receiver(link);
    link.SetNotificationsEnabled(true);
    OpenOn(link, meter.PortPath());

    ASSERT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), nullptr));
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.chunks.join().endsWith('\n'); }));
    QList<QByteArray> chunks;
    {
        std::lock_guard lock(receiver.mutex);
        chunks = receiver.chunks;
    }
    EXPECT_GE(chunks.size(), 2);
    ReplyFramer framer;
    QStringList replies;
    for (const QByteArray& chunk : chunks)
        replies += framer.Feed(chunk);
    EXPECT_EQ(replies, QStringList { QString::fromLatin1(reply) });
}

TEST(SerialLink, NonAsciiIsWrittenAsQuestionMarks)
{
    FakeInstrument meter;
    SerialLink link;
    OpenOn(link, meter.PortPath());
    ASSERT_TRUE(link.WriteLine(QString::fromUtf8("COMParator:NOMinal 4.7kΩ;ERRor ±10 \xF0\x9F\x98\x80!"), nullptr));
    ASSERT_TRUE(meter.WaitForLines(1, 30000));
    EXPECT_EQ(meter.ReceivedLines().value(0), QByteArray("COMParator:NOMinal 4.7k?;ERRor ?10 ?!"));
}

TEST(SerialLink, VanishedDeviceFailsWritesWithoutBusyLooping)
{
    FakeInstrument meter;
    SerialLink link;
    Receiver receiver(link);
    link.SetNotificationsEnabled(true);
    OpenOn(link, meter.PortPath());

    meter.Vanish();
    ASSERT_TRUE(receiver.WaitFor([&] { return !receiver.errors.isEmpty(); }));
    {
        std::lock_guard lock(receiver.mutex);
        EXPECT_EQ(receiver.errors.value(0), QStringLiteral("ResourceError"));
    }

    // Nothing may keep firing: CPU time stays far below the wall time, errors stay few.
    rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    getrusage(RUSAGE_SELF, &after);
    auto micros = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000LL + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_LT(micros(after) - micros(before), 200000LL);
    {
        std::lock_guard lock(receiver.mutex);
        EXPECT_LE(receiver.errors.size(), 3);
    }

    EXPECT_FALSE(link.IsOpen());
    QString error;
    EXPECT_FALSE(link.WriteLine(QStringLiteral("FETCh?"), &error));
    EXPECT_FALSE(error.isEmpty());
    QString closeError;
    EXPECT_TRUE(link.Close(&closeError)) << closeError.toStdString();
}

// A write waits for its bytes to leave and reads what arrives meanwhile, which may be the bytes
// a read notification was already raised for; that notification then reads nothing. This is no
// failure of the line: the port stays open and goes on reading, however often it happens while
// bytes keep arriving between.
TEST(SerialLink, AReadNotificationThatFindsNothingKeepsThePortOpen)
{
    FakeInstrument meter;
    SerialLink link;
    std::mutex mutex;
    std::condition_variable changed;
    QByteArray received;
    QStringList errors;
    QByteArray holdAfter;    // the I/O thread is held in the notification that completes this
    bool holding = false;
    bool released = false;
    QObject::connect(&link, &SerialLink::DataReceived, &link, [&] {
        const QByteArray bytes = link.ReadAll();
        std::unique_lock lock(mutex);
        received += bytes;
        if (!holdAfter.isEmpty() && received.endsWith(holdAfter)) {
            holdAfter.clear();
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        changed.notify_all();
    }, Qt::DirectConnection);
    QObject::connect(&link, &SerialLink::ErrorOccurred, &link, [&](const QString& kind) {
        std::lock_guard lock(mutex);
        errors.append(kind);
        changed.notify_all();
    }, Qt::DirectConnection);
    link.SetNotificationsEnabled(true);
    OpenOn(link, meter.PortPath());

    // More rounds than the failed reads in a row that end a line.
    QByteArray expected;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const QByteArray one = "one" + QByteArray::number(round) + '\n';
        const QByteArray two = "two" + QByteArray::number(round) + '\n';
        const QByteArray three = "three" + QByteArray::number(round) + '\n';
        {
            std::lock_guard lock(mutex);
            holdAfter = one;
            holding = released = false;
        }
        ASSERT_TRUE(meter.Write(one));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
        }
        // While the I/O thread is held: the next bytes arrive, and a write is queued to it. Once
        // let go, it sees both at once.
        ASSERT_TRUE(meter.Write(two));
        ASSERT_TRUE(meter.WaitForSent(30000));
        const int lines = meter.ReceivedCount();
        std::thread writer([&] {
            QString error;
            EXPECT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), &error)) << error.toStdString();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the write be queued
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        writer.join();
        ASSERT_TRUE(meter.WaitForLines(lines + 1, 30000));

        ASSERT_TRUE(meter.Write(three));
        expected += one + two + three;
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return received.endsWith(three); }))
            << received.toStdString();
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u',').toStdString();
    EXPECT_TRUE(link.IsOpen());
}

TEST(SerialLink, WriteToAStalledLineTimesOut)
{
    FakeInstrument meter;
    meter.SetReceiving(false);
    SerialLink link;
    OpenOn(link, meter.PortPath());
    link.SetTimeouts(100, 100);

    const QString block(1024, u'x');
    QString error;
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1024 && !failed; ++i)
        failed = !link.WriteLine(block, &error);
    ASSERT_TRUE(failed) << "the pty never filled up";
    EXPECT_EQ(error, QStringLiteral("The write timed out."));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The link stays usable once the line moves again, and no line was cut short.
    meter.SetReceiving(true);
    EXPECT_TRUE(link.IsOpen());
    EXPECT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), &error)) << error.toStdString();
    EXPECT_TRUE(meter.WaitForLine("FETCh?", 30000));
}

TEST(SerialLink, ReopensAfterCloseAndOpensThroughASymlink)
{
    FakeInstrument meter;
    meter.ScriptFetch({ "first", "second" });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link_path = dir.filePath(QStringLiteral("meter"));
    ASSERT_TRUE(QFile::link(meter.PortPath(), link_path));

    SerialLink link;
    Receiver receiver(link);
    link.SetNotificationsEnabled(true);
    OpenOn(link, meter.PortPath());
    ASSERT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), nullptr));
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.chunks.join() == "first\n"; }));
    ASSERT_TRUE(link.Close(nullptr));

    QString error;
    EXPECT_FALSE(link.WriteLine(QStringLiteral("FETCh?"), &error));
    EXPECT_FALSE(error.isEmpty());

    OpenOn(link, link_path);
    ASSERT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), &error)) << error.toStdString();
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.chunks.join() == "first\nsecond\n"; }));
    EXPECT_EQ(meter.ReceivedCount(), 2);
}

TEST(SerialLink, OpeningAMissingPortFailsWithAMessage)
{
    QTemporaryDir dir;
    SerialLink link;
    link.SetPortName(dir.filePath(QStringLiteral("no-such-port")));
    QString error;
    EXPECT_FALSE(link.Open(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(link.IsOpen());

    link.SetPortName(QString());
    error.clear();
    EXPECT_FALSE(link.Open(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SerialLink, NotificationsCanBeSwitchedOff)
{
    FakeInstrument meter;
    SerialLink link;
    Receiver receiver(link);
    OpenOn(link, meter.PortPath());
    link.SetNotificationsEnabled(false);
    meter.Write("unheard\n");
    ASSERT_TRUE(meter.WaitForSent(30000));
    // Bytes are buffered and can still be read on demand.
    QByteArray read;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read.size() < 8 && std::chrono::steady_clock::now() < deadline) {
        read += link.ReadAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read, QByteArray("unheard\n"));
    std::lock_guard lock(receiver.mutex);
    EXPECT_TRUE(receiver.chunks.isEmpty());
}

// What the port held when it opened, and what arrived before a line was written, goes to that
// step alone and never to a later notification, however much of it there is: none of it can be an
// answer to what the program writes next.
TEST(SerialLink, WhatArrivedBeforeAnOpenOrAWriteGoesToThatStepAlone)
{
    FakeInstrument meter;
    meter.ScriptFetch({ "after" });
    // More than the link reads of it: the rest is discarded unread.
    const QByteArray held = QByteArray(8000, 'x') + "\nheld reading\nunfinished";
    ASSERT_TRUE(meter.Write(held));
    ASSERT_TRUE(meter.WaitForSent(30000));

    SerialLink link;
    Receiver receiver(link);
    link.SetNotificationsEnabled(true);
    link.SetPortName(meter.PortPath());
    QByteArray atOpen;
    QString error;
    ASSERT_TRUE(link.Open(&error, [&](const QByteArray& bytes) { atOpen = bytes; })) << error.toStdString();
    EXPECT_GE(atOpen.size(), 4096);
    EXPECT_TRUE(held.startsWith(atOpen));

    // Bytes from before the write, still unread by anyone.
    link.SetNotificationsEnabled(false);
    ASSERT_TRUE(meter.Write("before\n"));
    ASSERT_TRUE(meter.WaitForSent(30000));
    QByteArray atWrite;
    // Notified again from the write on, as the program is: the answer may come before WriteLine
    // returns, and a notification switched off then would leave it unread.
    ASSERT_TRUE(link.WriteLine(QStringLiteral("FETCh?"), &error, [&](const QByteArray& bytes) {
        atWrite = bytes;
        link.SetNotificationsEnabled(true);
    })) << error.toStdString();
    EXPECT_EQ(atWrite, QByteArray("before\n"));
    ASSERT_TRUE(meter.WaitForLine("FETCh?", 30000));
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.chunks.join().contains('\n'); }));
    EXPECT_EQ(receiver.Joined(), QByteArray("after\n"));
}
