#include "QStringPrinter.h"
#include "Models/Excel.h"
#include "Models/RunningExports.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using Velmora::Models::Excel;
using Velmora::Models::RunningExports;

namespace {

// Exports into `folder`: two running, one of them under way, one ended; then the program ends
// without them. Says what it saw on standard error; true when it is sound.
bool abandonExports(const QString& folder)
{
    const QString a = QDir(folder).filePath(QStringLiteral("a.xlsx"));
    const QString b = QDir(folder).filePath(QStringLiteral("b.xlsx"));
    RunningExports::Begin(a);
    RunningExports::Begin(b);
    RunningExports::End(RunningExports::Begin(QDir(folder).filePath(QStringLiteral("ended.xlsx"))));
    Excel underway(a);
    underway.WriteMenu();

    const QStringList named = RunningExports::Abandon();
    QString late;  // b had not made its folder yet
    try {
        Excel later(b);
    } catch (const std::runtime_error& e) {
        late = QString::fromLocal8Bit(e.what());
    }
    const QString saved = underway.Save(QString());
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    std::fprintf(stderr, "named: %s\nlate: %s\nsaved: %s\nleft: %s\n", qPrintable(named.join(u',')),
                 qPrintable(late), qPrintable(saved), qPrintable(left.join(u',')));
    std::fflush(stderr);
    return named == QStringList{a, b} && RunningExports::Count() == 2 && !late.isEmpty() && !saved.isEmpty()
           && left.isEmpty();
}

// A program that ends without waiting: the exports still running are named in the order they
// started, the scratch folder of one under way is gone, one that had not made its folder yet
// cannot make it, and none of them saves afterwards. Abandoning is for good, so it runs in a
// process of its own.
TEST(RunningExportsDeathTest, AbandonNamesWhatRunsAndLeavesNothingBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EXIT(std::_Exit(abandonExports(dir.path()) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
