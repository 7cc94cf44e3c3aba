/*
 * Tests Logs, whose static queue holds every entry, piece and result as a separate text;
 * concatenated in queue order, those texts are what the log box shows. drain() empties that shared
 * queue to get the box's text. Each test first calls Logs::Instance(), which swaps in a fresh
 * queue so leftovers from earlier tests never reach drain(). The tests check how pieces join into
 * one line, how control bytes are escaped, and that entries from concurrent threads arrive whole
 * and in each thread's order.
 */
#include "Models/Logs.h"
#include "QStringPrinter.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Velmora::Models;

namespace {

// What the log box would show: every queued text, concatenated in queue order.
QString drain()
{
    // TryDequeue yields an empty optional once the queue is empty, so the loop ends there; because
    // it consumes, a second drain() returns only what was added after the first.
    QString box;
    while (auto text = Logs::getQueue().TryDequeue())
        box += *text;
    return box;
}

// Matches the "YYYY-MM-DD hh:mm:ss" shape of an entry's time, since the tests do not control the
// clock.
const QString stamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

TEST(Logs, EntryPiecesAndResultMakeOneLine)
{
    // Starts a fresh queue so that only this test's texts are counted and drained.
    Logs::Instance();
    Logs::AddInfo(QStringLiteral("Read SerialDevice "));
    Logs::Adding(QStringLiteral("..."));
    Logs::Adding(QStringLiteral("."));
    Logs::AddResult(QStringLiteral("Success"));
    // Four calls give four queued texts: pieces are joined only when the texts are concatenated,
    // never inside the queue.
    EXPECT_EQ(Logs::getQueue().Count(), 4u);
    const QString box = drain();
    // Only the entry carries the time and level; "...", "." and "Success" follow it bare, and the
    // result alone adds the closing line feed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + stamp + R"( \[INFO\] Read SerialDevice \.\.\.\.Success\n$)")
                    .match(box)
                    .hasMatch())
        << box.toStdString();
}

TEST(Logs, TwoEntriesShareALineAndAnEmptyResultEndsIt)
{
    Logs::Instance();
    Logs::AddInfo(QStringLiteral("a"));
    Logs::AddDebug(QStringLiteral("b"));
    // A result with empty text still closes the open line.
    Logs::AddResult(QString());
    const QString box = drain();
    // The DEBUG entry's time follows "a" directly: a new entry does not close the line left open
    // by the previous one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + stamp + R"( \[INFO\] a)" + stamp + R"( \[DEBUG\] b\n$)")
                    .match(box)
                    .hasMatch())
        << box.toStdString();
    // With no line open, an empty result yields just a line feed.
    Logs::AddResult(QString());
    EXPECT_EQ(drain(), QStringLiteral("\n"));
}

// Outside text (a port name, a system's message) may hold control bytes: the box shows them
// escaped, and only the line feeds that end the program's own lines break a line.
TEST(Logs, ControlBytesShowEscapedAndLineFeedsEndLines)
{
    Logs::Instance();
    Logs::AddInfo(QStringLiteral("Version： 1.0.8\n"));
    // The length 10 keeps the embedded NUL, which a plain C string would cut off; NUL, tab, ESC
    // and DEL follow "/dev/x".
    Logs::AddInfo(QStringLiteral("connecting to ：") + QString::fromLatin1("/dev/x\0\t\x1B\x7F", 10));
    Logs::Adding(QStringLiteral("..\r"));
    Logs::AddResult(QStringLiteral("fail: \x01"));
    const QString box = drain();
    // The line feed the first entry's own text ends with stays a real break, while "\r" inside a
    // piece and "\x01" inside the result are shown as escape text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + stamp + R"( \[INFO\] Version： 1\.0\.8\n)" + stamp +
                                   R"( \[INFO\] connecting to ：/dev/x\\0\\t\\x1B\\x7F\.\.\\rfail: \\x01\n$)")
                    .match(box)
                    .hasMatch())
        << box.toStdString();
}

TEST(Logs, InstanceStartsAFreshQueue)
{
    // This entry goes to the queue that Instance() is about to replace.
    Logs::AddInfo(QStringLiteral("left over"));
    auto& oldQueue = Logs::getQueue();
    Logs::Instance();
    EXPECT_TRUE(Logs::getQueue().IsEmpty());
    // Instance() replaces the queue rather than clearing it, so the earlier reference still sees
    // its one entry.
    EXPECT_EQ(oldQueue.Count(), 1u);  // a consumer holding the old queue keeps it
}

TEST(Logs, EntriesFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
    Logs::Instance();
    // 8 threads × 500 entries give 4000 texts in all.
    constexpr int threads = 8, perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Logs::AddInfo(QStringLiteral("t%1 #%2").arg(t).arg(i));
        });
    for (auto& w : workers)
        w.join();
    // Anchored at both ends, so a dequeued text that held parts of two entries fails the match.
    const QRegularExpression whole(QStringLiteral("^") + stamp + R"( \[INFO\] t(\d+) #(\d+)$)");
    // next[t] is the index that thread t's next entry must carry: threads may interleave, but each
    // thread's own entries must come 0, 1, 2 and so on.
    std::vector<int> next(threads, 0);
    int count = 0;
    while (auto text = Logs::getQueue().TryDequeue()) {
        const auto m = whole.match(*text);
        ASSERT_TRUE(m.hasMatch()) << text->toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
        ++count;
    }
    // All 4000 texts were dequeued, so none was lost.
    EXPECT_EQ(count, threads * perThread);
}

} // namespace
