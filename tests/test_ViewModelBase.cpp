/*
 * Tests ViewModelBase's caption properties: their default texts, lookup by name, change
 * notification and behaviour across threads. A setter raises PropertyChanging and then
 * PropertyChanged only when the text really differs, and by the time PropertyChanged fires the new
 * value is already readable. Changes made on worker threads reach a queued receiver on the UI
 * thread in the order they were made, which the last two tests check against a direct receiver.
 */
#include "ViewModels/ViewModelBase.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using Velmora::ViewModels::ViewModelBase;

namespace {

// Runs the UI thread's event loop until `done` holds or 20 s pass.
template <typename Pred>
bool waitUntil(Pred done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The condition is evaluated once more after the loop, so one met exactly at the deadline
    // still counts.
    return done();
}

using Change = std::pair<QString, QString>;  // property name, value

} // namespace

TEST(ViewModelBase, DefaultCaptions)
{
    // The expected default caption for each property name. Some differ from their names, such as
    // LangDateTime reading DataTime.
    const std::pair<const char*, const char*> captions[] = {
        {"LangFunctions", "Functions"},
        {"LangParameters", "Parameters"},
        {"LangModel", "Model"},
        {"LangFrequency", "Frequency"},
        {"LangLevel", "Level"},
        {"LangBias", "Bias"},
        {"LangSpeed", "Speed"},
        {"LangRange", "Range"},
        {"LangOutput", "Output"},
        {"LangComparison", "Comparison"},
        {"LangNominal", "Nominal"},
        {"LangTolerance", "Tolerance"},
        {"LangRefresh", "Refresh"},
        {"LangResistor", "Resistor"},
        {"LangCapacitor", "Capacitor"},
        {"LangInductor", "Inductor"},
        {"LangImpedance", "Impedance"},
        {"LangElectrolyze", "Electrolyze"},
        {"LangVoltage", "Voltage"},
        {"LangLoss", "Loss"},
        {"LangQuality", "Quality"},
        {"LangReactance", "Reactance"},
        {"LangPhase", "Phase"},
        {"LangDateTime", "DataTime"},
        {"LangMeasureTime", "Measure time"},
        {"LangTips", "This Change Cannot Be Reversed"},
        {"LangConfirmDelete", "Confirm to Delete this Data\xEF\xBC\x9F"},  // full-width question mark
        {"LangSaveFile", "SaveFile"},
        {"LangSelect", "Select"},
        {"LangOpen", "Open"},
        {"LangClose", "Close"},
        {"LangExport", "Export"},
        {"LangExporting", "Exporting"},
        {"LangValue", "Value"},
        {"LangPara", "Para"},
        {"LangTipSavedPath", "Please select the save path first"},
    };
    ViewModelBase vm;
    for (const auto& [name, text] : captions) {
        EXPECT_TRUE(vm.HasProperty(name)) << name;
        EXPECT_EQ(vm.GetPropertyValue(name).toString(), QString::fromUtf8(text)) << name;
    }
    EXPECT_EQ(vm.LangDateTime(), "DataTime");
    EXPECT_EQ(vm.LangMeasureTime(), "Measure time");
    EXPECT_EQ(vm.LangConfirmDelete().back(), QChar(0xFF1F));
    // An unknown name reports absence and yields an invalid QVariant, not an empty text.
    EXPECT_FALSE(vm.HasProperty("LangNothing"));
    EXPECT_FALSE(vm.GetPropertyValue("LangNothing").isValid());
}

TEST(ViewModelBase, SettingAnEqualTextRaisesNothing)
{
    ViewModelBase vm;
    QSignalSpy changing(&vm, &ViewModelBase::PropertyChanging);
    QSignalSpy changed(&vm, &ViewModelBase::PropertyChanged);
    // The same text from a literal, from UTF-8 and through the generic setter all equal the
    // default. The generic setter still returns true, and nothing is raised.
    vm.SetLangExport(QStringLiteral("Export"));
    vm.SetLangExport(QString::fromUtf8("Export"));
    EXPECT_TRUE(vm.SetPropertyValue("LangExport", QStringLiteral("Export")));
    EXPECT_EQ(changing.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST(ViewModelBase, ChangingThenChangedOnceEachWithTheNewValueVisible)
{
    ViewModelBase vm;
    std::vector<QString> events;
    QObject::connect(&vm, &ViewModelBase::PropertyChanging, [&](const QString& name) {
        // The handlers read the property itself: during changing it still holds the old text, and
        // during changed it holds the new one.
        events.push_back("changing " + name + " " + vm.LangExport());
    });
    QObject::connect(&vm, &ViewModelBase::PropertyChanged, [&](const QString& name, const QVariant& value) {
        events.push_back("changed " + name + " " + vm.LangExport() + " " + value.toString());
    });
    vm.SetLangExport(QStringLiteral("Exporting"));
    EXPECT_EQ(events, (std::vector<QString>{"changing LangExport Export", "changed LangExport Exporting Exporting"}));

    events.clear();
    vm.SetLangExport(QStringLiteral("exporting"));  // differs only in case: a change
    vm.SetLangExport(QStringLiteral("exporting"));
    EXPECT_EQ(events, (std::vector<QString>{"changing LangExport Exporting", "changed LangExport exporting exporting"}));
}

TEST(ViewModelBase, CaptionsBelongToOneViewModel)
{
    // Captions belong to each instance, so a change on a leaves b and a newly built c at the
    // default.
    ViewModelBase a;
    ViewModelBase b;
    QSignalSpy changedB(&b, &ViewModelBase::PropertyChanged);
    a.SetLangExport(a.LangExporting());
    EXPECT_EQ(a.LangExport(), "Exporting");
    EXPECT_EQ(b.LangExport(), "Export");
    EXPECT_EQ(changedB.count(), 0);
    ViewModelBase c;
    EXPECT_EQ(c.LangExport(), "Export");
}

TEST(ViewModelBase, WorkerThreadChangesReachTheUiThreadInOrder)
{
    ViewModelBase vm;
    QObject receiver;  // lives on the UI thread
    std::vector<Change> received;
    // A queued connection delivers on the receiver's UI thread, so the worker's changes arrive
    // only as waitUntil runs the event loop.
    QObject::connect(
        &vm, &ViewModelBase::PropertyChanged, &receiver,
        [&](const QString& name, const QVariant& value) { received.emplace_back(name, value.toString()); },
        Qt::QueuedConnection);

    constexpr int kChanges = 3000;
    std::atomic<int> staleReads{0};
    std::thread worker([&] {
        for (int i = 0; i < kChanges; ++i) {
            const QString value = QString::number(i);
            vm.SetLangExport(value);
            if (vm.LangExport() != value)  // the setting thread sees its value at once
                ++staleReads;
        }
    });
    // Waits before joining, because received is filled on this thread only while events are
    // processed.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= size_t(kChanges); }));
    worker.join();
    EXPECT_EQ(staleReads, 0);
    ASSERT_EQ(received.size(), size_t(kChanges));
    // Each value arrives exactly once, 0 to 2999 in order, and the last value set is the one
    // stored.
    for (int i = 0; i < kChanges; ++i)
        ASSERT_EQ(received[size_t(i)], Change("LangExport", QString::number(i))) << i;
    EXPECT_EQ(vm.LangExport(), QString::number(kChanges - 1));
}

TEST(ViewModelBase, TwoWorkerThreadsChangesArriveInTheOrderTheyWereMade)
{
    ViewModelBase vm;
    QObject receiver;
    std::vector<Change> received;
    QObject::connect(
        &vm, &ViewModelBase::PropertyChanged, &receiver,
        [&](const QString& name, const QVariant& value) { received.emplace_back(name, value.toString()); },
        Qt::QueuedConnection);
    // A direct receiver runs on the setting thread and records the order the changes were made.
    std::mutex madeMutex;
    std::vector<Change> made;
    QObject::connect(&vm, &ViewModelBase::PropertyChanged, [&](const QString& name, const QVariant& value) {
        std::lock_guard lock(madeMutex);
        made.emplace_back(name, value.toString());
    });

    constexpr int kPerThread = 2000;
    // Thread a sets only LangExport. Thread b sets LangExport and then LangTips in each round,
    // giving 2000 plus 4000 changes.
    auto run = [&vm](const QString& prefix, bool alsoOther) {
        for (int i = 0; i < kPerThread; ++i) {
            vm.SetLangExport(prefix + QString::number(i));  // always differs from the current text
            if (alsoOther)
                vm.SetLangTips(prefix + QString::number(i));
        }
    };
    std::thread a(run, QStringLiteral("a"), false);
    std::thread b(run, QStringLiteral("b"), true);
    const size_t total = 3 * kPerThread;
    ASSERT_TRUE(waitUntil([&] { return received.size() >= total; }));
    a.join();
    b.join();
    ASSERT_EQ(received.size(), total);
    {
        std::lock_guard lock(madeMutex);
        // The queued order equals the order the direct receiver saw, so delivery keeps the
        // interleaving of both threads.
        EXPECT_EQ(received, made);
    }
    // Each thread's own changes keep their order.
    int nextA = 0, nextB = 0, nextTips = 0;
    for (const auto& [name, value] : received) {
        if (name == "LangTips")
            ASSERT_EQ(value, "b" + QString::number(nextTips++));
        else if (value.startsWith('a'))
            ASSERT_EQ(value, "a" + QString::number(nextA++));
        else
            ASSERT_EQ(value, "b" + QString::number(nextB++));
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
    EXPECT_EQ(nextTips, kPerThread);
}
