/*
 * Checks three compact value types. Code is an interned text handle, ShortText keeps up to 14
 * UTF-8 bytes inline and longer texts on the heap, and ZonedTime holds an instant plus its UTC
 * offset. The tests cover null against empty, conversion to and from QString and UTF-8, copy and
 * move behaviour, equality, and round trips through QDateTime.
 */
#include "Models/Code.h"
#include "Models/ShortText.h"
#include "Models/ZonedTime.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

using namespace Velmora::Models;

// Compile-time guards: any change that grows these layouts beyond 4, 16 and 16 bytes fails the
// build.
static_assert(sizeof(Code) == 4);
static_assert(sizeof(ShortText) == 16);
static_assert(sizeof(ZonedTime) == 16);

TEST(Code, NullEmptyAndText)
{
    // A default Code, one from a null QString and one from a null char pointer are all null. The
    // empty text is a distinct non-null value, and that distinction survives conversion to
    // QString.
    const Code none;
    const Code empty(QStringLiteral(""));
    const Code fromNull{QString()};
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(fromNull.isNull());
    EXPECT_FALSE(empty.isNull());
    EXPECT_NE(none, empty);
    EXPECT_TRUE(QString(none).isNull());
    EXPECT_FALSE(QString(empty).isNull());
    EXPECT_TRUE(QString(empty).isEmpty());
    EXPECT_TRUE(Code(static_cast<const char*>(nullptr)).isNull());
    EXPECT_FALSE(Code("").isNull());

    const QString ohm = QStringLiteral("100kΩ");
    EXPECT_EQ(QString(Code(ohm)), ohm);
    EXPECT_EQ(QString(Code::FromUtf8("100k\xCE\xA9")), ohm);
    EXPECT_FALSE(Code::FromUtf8({}).isNull());  // an empty view is the empty text
}

TEST(Code, EqualTextsShareOneCopyAcrossThreads)
{
    // Interning from many threads at once yields one handle per text.
    std::vector<std::vector<Code>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < 2000; ++i)
                results[size_t(t)].push_back(Code(QStringLiteral("code-%1").arg(i % 300)));
        });
    for (auto& th : threads)
        th.join();
    // Every thread's handle for the i-th text equals one made later on the main thread. So equal
    // texts give equal handles whichever thread interned them first.
    for (int i = 0; i < 2000; ++i) {
        const Code expected(QStringLiteral("code-%1").arg(i % 300));
        for (int t = 0; t < 4; ++t)
            ASSERT_EQ(results[size_t(t)][size_t(i)], expected);
    }
    EXPECT_NE(Code("SER"), Code("PAR"));
    EXPECT_NE(Code("ser"), Code("SER"));  // case-sensitive
}

TEST(ShortText, InlineAndHeapBoundaries)
{
    // 14 and 15 UTF-8 bytes: the longest inline text and the shortest one on the heap.
    const QStringList texts{QString(),
                            QStringLiteral(""),
                            QStringLiteral("1.2345e-9"),
                            QString(14, 'x'),
                            QString(15, 'y'),
                            QString(16, 'z'),
                            QStringLiteral("1.0000000000000001e-07"),
                            QStringLiteral("12.3kΩ"),
                            QString(7, QChar(0x03A9)),  // 14 bytes
                            QString(8, QChar(0x03A9)),  // 16 bytes
                            QString(1000, 'q')};
    // Each text round-trips through QString and UTF-8 and survives copying, assignment over a heap
    // text, moving, move assignment and self-assignment. The moved-from source becomes null.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const ShortText t(text);
        EXPECT_EQ(t.isNull(), text.isNull());
        EXPECT_EQ(QString(t).isNull(), text.isNull());
        EXPECT_EQ(QString(t), text);
        EXPECT_EQ(t.utf8(), std::string_view(text.toUtf8().constData(), size_t(text.toUtf8().size())));

        ShortText copy(t);
        EXPECT_EQ(copy, t);
        ShortText assigned("other text that is long enough for the heap");
        assigned = t;
        EXPECT_EQ(assigned, t);
        ShortText moved(std::move(copy));
        EXPECT_EQ(moved, t);
        EXPECT_TRUE(copy.isNull());  // NOLINT: a moved-from text is null
        ShortText target("abc");
        target = std::move(moved);
        EXPECT_EQ(QString(target), text);
        auto& self = target;
        target = self;  // self-assignment keeps the text
        EXPECT_EQ(QString(target), text);
    }
    // Equality separates null from empty and compares exact characters, so the letter O differs
    // from the digit zero.
    EXPECT_FALSE(ShortText() == ShortText(""));
    EXPECT_FALSE(ShortText("OL") == ShortText("0L"));
    EXPECT_EQ(QString(ShortText::FromUtf8("0L")), "0L");
}

TEST(ZonedTime, KeepsTheInstantAndTheClockTime)
{
    // A default ZonedTime is midnight on 1 January of year 1 in UTC, with zero offset.
    const ZonedTime zero;
    EXPECT_EQ(zero.toDateTime(), QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(zero.offsetSeconds, 0);

    // Converting back gives the recorded clock time with its +8 h offset rather than the machine's
    // zone, and converting again gives an equal value.
    const QDateTime east(QDate(2024, 3, 5), QTime(14, 30, 15, 250), Qt::OffsetFromUTC, 8 * 3600);
    const ZonedTime z = ZonedTime::FromDateTime(east);
    EXPECT_EQ(z.offsetSeconds, 8 * 3600);
    const QDateTime back = z;
    EXPECT_EQ(back, east);
    EXPECT_EQ(back.time(), QTime(14, 30, 15, 250));  // the recorded clock time, not the machine's
    EXPECT_EQ(back.offsetFromUtc(), 8 * 3600);
    EXPECT_EQ(ZonedTime::FromDateTime(back), z);

    // A negative half-hour offset is kept as well: -(5 h 30 min) prints as -05:30.
    const QDateTime west(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, -(5 * 3600 + 1800));
    EXPECT_EQ(ZonedTime::FromDateTime(west).toDateTime().toString(Qt::ISODate), "1999-12-31T23:59:59-05:30");
}
