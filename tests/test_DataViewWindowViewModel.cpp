/*
 * Drives the records view model against a real store and checks what the operator would see. Each
 * fixture test empties the table and the shared filter map, routes message boxes into a list,
 * creates a fresh view model, then presses Query or Delete. It waits for the Loading flags that
 * the background tasks set back, then checks grid rows, filter values from DataBase::QueryCmd, log
 * lines and captured boxes. The process zone is pinned to a +8 offset before any test runs, so
 * local clock times map to fixed instants. The last test checks the static converters on their
 * own.
 */
#include "DataBaseTestSupport.h"

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/ShowVO.h"
#include "Platform/MessageBox.h"
#include "ScopedTimeZone.h"
#include "ViewModels/DataViewWindowViewModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <ctime>
#include <gtest/gtest.h>

using namespace Velmora;
using namespace Velmora::Models::TestSupport;
using Models::DataBase;
using Models::LcrData;
using Models::LogLevel;
using ViewModels::DataViewWindowViewModel;

namespace {

// Eight hours ahead of UTC, set before anything reads local time.
const bool kZoneSet = [] {
    // TZ must be set before tzset so the C runtime rereads the zone; this runs during static
    // initialisation of this file, ahead of any test.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    return true;
}();

class RecordsEnvironment : public StoreEnvironment {
public:
    void SetUp() override
    {
        // The flag can only be true once the zone lambda has run, so a false value here means
        // every local-time expectation below would be read in the wrong zone.
        ASSERT_TRUE(kZoneSet);
        StoreEnvironment::SetUp();
    }
};
// kZoneSet is defined above, so its initializer has already run when this registration happens;
// gtest takes ownership of the environment and calls its SetUp once before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RecordsEnvironment);

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    // qWaitFor keeps processing events while polling, so property changes queued from worker
    // threads reach the main thread while the test waits; it gives up after timeoutMs and returns
    // false.
    return QTest::qWaitFor(condition, timeoutMs);
}

class RecordsViewModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table and the shared filter are cleared before the view model is created, so its
        // start-up loading never sees rows or choices left by the previous test.
        DataBase::TrunCate();
        ClearFilter();
        // The handler can be called from worker threads, so appends go through the mutex; it is
        // installed before Create so boxes raised during start-up are caught too.
        Platform::MessageBox::SetHandler([this](const QString& text) {
            std::lock_guard lock(_boxMutex);
            _boxes << text;
        });
        vm = DataViewWindowViewModel::Create();
    }
    void TearDown() override
    {
        // A running task can keep the view model alive after the fixture lets go (see the
        // released-while-querying test), so teardown waits until it is really gone before
        // restoring globals, keeping one test's task out of the next.
        std::weak_ptr<DataViewWindowViewModel> gone = vm;
        vm.reset();
        EXPECT_TRUE(WaitFor([&] { return gone.expired(); }));
        Platform::MessageBox::SetHandler({});
        // These restore the defaults that some tests lower or switch off: a 5000 ms busy wait,
        // 4096 rows per read run and the running flag.
        DataBase::SetBusyTimeout(5000);
        DataBase::SetRunRows(4096);
        Models::Config::IsRunning = true;
    }

    QStringList Boxes()
    {
        // Returns a copy taken under the lock, so callers can index it while a worker may still
        // append.
        std::lock_guard lock(_boxMutex);
        return _boxes;
    }

    // Presses Query and waits until its task has set the rows and the button is ready again.
    void QueryAndWait()
    {
        // Execute returns at once. QueryLoading reads false and the name reads "Loading..." while
        // the task runs, which proves it started. It reads true again once the rows are set and
        // the button is ready.
        vm->ClickBtnCommand().Execute();
        ASSERT_FALSE(vm->QueryLoading());
        ASSERT_EQ(vm->QueryBtnName(), QStringLiteral("Loading..."));
        ASSERT_TRUE(WaitFor([&] { return vm->QueryLoading(); }));
        EXPECT_EQ(vm->QueryBtnName(), QStringLiteral("Query"));
    }

    std::vector<qint64> GridDateLines()
    {
        std::vector<qint64> out;
        // A null source means the grid has no rows, both before the first query and from a press
        // until its result arrives, so it yields an empty vector.
        if (auto rows = vm->LcrDataSource())
            for (const LcrData& r : *rows)
                out.push_back(r.DateLine);
        return out;
    }

    std::shared_ptr<DataViewWindowViewModel> vm;
    std::mutex _boxMutex;
    QStringList _boxes;
};

LcrData Record(qint64 dateLine, double main, const QString& cycle = QStringLiteral("1000"))
{
    // Only the main value and the cycle code differ between test rows; the default code "1000" is
    // the one CycleConverter shows as 1kHz.
    LcrData r = MakeRecord(dateLine);
    r.MainStdValue = main;
    r.Cycle = cycle;
    return r;
}

TEST_F(RecordsViewModel, StartsReadyAndFillsTheElevenListsOnceAboutHalfASecondLater)
{
    LogRecorder log;
    std::mutex mutex;
    QStringList optionOrder;
    // DirectConnection runs the lambda on the emitting loader thread, so names are recorded in
    // emission order rather than queued delivery order; that is why the list is guarded by a
    // mutex.
    QObject::connect(vm.get(), &ViewModels::ViewModelBase::PropertyChanged, vm.get(),
                     [&](const QString& name, const QVariant&) {
                         if (name.endsWith(QStringLiteral("Option"))) {
                             std::lock_guard lock(mutex);
                             optionOrder << name;
                         }
                     },
                     Qt::DirectConnection);
    QElapsedTimer clock;
    clock.start();
    // Creating it after the clock starts makes the 450 ms lower bound measure this model's own
    // delay before loading.
    auto fresh = DataViewWindowViewModel::Create();  // the fixture's one has started its clock earlier

    EXPECT_TRUE(fresh->QueryLoading() && fresh->ClearLoading() && fresh->ExportLoading());
    EXPECT_EQ(fresh->QueryBtnName(), QStringLiteral("Query"));
    EXPECT_EQ(fresh->ClearBtnName(), QStringLiteral("Delete"));
    EXPECT_EQ(fresh->ExportBtnName(), QStringLiteral("Export"));
    EXPECT_EQ(fresh->ModuleName(), QStringLiteral("Please select"));
    EXPECT_EQ(fresh->ModelName(), QStringLiteral("Please select"));
    EXPECT_EQ(fresh->MinMainVal(), QStringLiteral(""));
    EXPECT_FALSE(fresh->StartTime().has_value());
    EXPECT_EQ(fresh->CycleOption(), nullptr);
    EXPECT_EQ(fresh->LcrDataSource(), nullptr);

    // StdOption is the last of the eleven lists in the recorded order, so once it is non-null
    // every list has been filled.
    ASSERT_TRUE(WaitFor([&] { return fresh->StdOption() != nullptr; }));
    EXPECT_GE(clock.elapsed(), 450);
    EXPECT_EQ(*fresh->CycleOption(),
              QStringList({"", "100Hz", "120Hz", "1kHz", "10kHz", "100kHz"}));
    EXPECT_EQ(*fresh->CompareOption(), QStringList({"", "Open", "Close"}));
    EXPECT_EQ(fresh->LcrDataSource(), nullptr);  // the grid stays empty until a query

    // optionOrder listens to the fixture's model, not the fresh one, so that model is waited for
    // before the order is checked.
    ASSERT_TRUE(WaitFor([&] { return vm->StdOption() != nullptr; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(optionOrder, QStringList({"ModuleOption", "ArgsOption", "ModelOption", "CycleOption",
                                        "DianPingOption", "BiasOption", "SpeedOption", "RangeOption",
                                        "ResultOption", "CompareOption", "StdOption"}));
    const QStringList debug = log.Messages(LogLevel::Debug);
    const qsizetype first = debug.indexOf(QStringLiteral("initDatabase "));
    ASSERT_GE(first, 0);
    // Two view models load at once here, so their lines may interleave.
    EXPECT_GT(debug.indexOf(QStringLiteral("initDatabase get Instance"), first), first);
    // Each start-up logs one "initDatabase " and one "initDatabase get Instance", so equal counts
    // hold however the two models interleave.
    EXPECT_EQ(debug.count(QStringLiteral("initDatabase ")), debug.count(QStringLiteral("initDatabase get Instance")));
}

TEST_F(RecordsViewModel, QueryNormalisesTheBoundsAndClearsThoseThatDoNotParse)
{
    // Main values 5, 10000, 20000 and the overload value; with bounds 10k to OL only 10000 (lower
    // bound inclusive) and 20000 pass, while the overload row fails the exclusive upper bound.
    InsertDirect({Record(1, 5.0), Record(2, 10000.0), Record(3, 20000.0), Record(4, Models::Config::OL)});
    LogRecorder log;

    struct Case {
        const char* typed;
        const char* normalized;
    };
    // min main, max main, min sec, max sec
    const Case cases[4] = {{"10kr", "10kΩ"}, {"ol", "OL"}, {"12", ""}, {"R", ""}};
    vm->SetMinSecVal(QStringLiteral("1F"));
    vm->SetMaxSecVal(QStringLiteral("2F"));
    QueryAndWait();
    EXPECT_TRUE(GridDateLines().empty());  // no secondary value lies in [1 F, 2 F)
    // The filter keeps the normalised text of a bound that parses.
    EXPECT_EQ(DataBase::QueryCmd().value("minSecVal"), QStringLiteral("1F"));

    vm->SetMinMainVal(QString::fromUtf8(cases[0].typed));
    vm->SetMaxMainVal(QString::fromUtf8(cases[1].typed));
    vm->SetMinSecVal(QString::fromUtf8(cases[2].typed));
    vm->SetMaxSecVal(QString::fromUtf8(cases[3].typed));
    // Nothing is awaited before reading the values: normalisation and the filter write happen
    // inside Execute, before the task starts.
    vm->ClickBtnCommand().Execute();

    const QStringList values = {vm->MinMainVal(), vm->MaxMainVal(), vm->MinSecVal(), vm->MaxSecVal()};
    const QStringList keys = {"minMainVal", "maxMainVal", "minSecVal", "maxSecVal"};
    const auto filter = DataBase::QueryCmd();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].typed);
        EXPECT_EQ(values[i], QString::fromUtf8(cases[i].normalized));
        EXPECT_EQ(filter.value(keys[i]), QString::fromUtf8(cases[i].normalized));
    }
    EXPECT_EQ(filter.value("StartTime"), QStringLiteral(""));
    EXPECT_EQ(filter.value("EndTime"), QStringLiteral(""));

    ASSERT_TRUE(WaitFor([&] { return vm->QueryLoading(); }));
    // 10 kΩ is included, the overload excluded; the earlier secondary bounds no longer apply.
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{2, 3}));
    EXPECT_TRUE(log.Contains(LogLevel::Information, QStringLiteral("innit module btn")));
    // No end time was picked, so the query logs no endTime line.
    EXPECT_FALSE(log.Contains(LogLevel::Information, QStringLiteral("endTime=")));
}

TEST_F(RecordsViewModel, PickedTimesAreLocalClockTimesStoredAsUnixSeconds)
{
    const qint64 t0 = 1740787200;  // 2025-03-01 00:00:00 UTC
    // In the +8 zone, local 08:00 on t0's day is t0 itself. With the end at t0 + 60, the start is
    // inclusive and the end exclusive, so t0 - 1 and t0 + 60 fall outside and the grid shows t0
    // and t0 + 59.
    InsertDirect({Record(t0 - 1, 1), Record(t0, 1), Record(t0 + 59, 1), Record(t0 + 60, 1)});
    LogRecorder log;

    vm->SetStartTime(QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0), Qt::LocalTime));
    // A time given in UTC is converted by its own instant, not reinterpreted as a local clock
    // time; the log line prints it in that UTC clock.
    vm->SetEndTime(QDateTime(QDate(2025, 3, 1), QTime(0, 1, 0), Qt::UTC));  // taken unchanged
    QueryAndWait();
    EXPECT_EQ(DataBase::QueryCmd().value("StartTime"), QString::number(t0));
    EXPECT_EQ(DataBase::QueryCmd().value("EndTime"), QString::number(t0 + 60));
    EXPECT_TRUE(log.Messages(LogLevel::Information).contains(QStringLiteral("endTime=3/1/2025 12:01:00 AM")));
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{t0, t0 + 59}));

    // A start after the end matches nothing; clearing both removes the time conditions.
    vm->SetStartTime(QDateTime(QDate(2025, 3, 1), QTime(9, 0, 0), Qt::LocalTime));
    // The start is now local 09:00, t0 + 3600, later than the end at t0 + 60, so no row can match.
    QueryAndWait();
    EXPECT_TRUE(GridDateLines().empty());

    vm->SetStartTime(std::nullopt);
    vm->SetEndTime(std::nullopt);
    QueryAndWait();
    EXPECT_EQ(DataBase::QueryCmd().value("StartTime"), QStringLiteral(""));
    EXPECT_EQ(DataBase::QueryCmd().value("EndTime"), QStringLiteral(""));
    // With both times cleared, their filter entries become empty and all four rows come back.
    EXPECT_EQ(GridDateLines().size(), 4u);
}

// Times after 2038-01-19 are whole 64-bit seconds: they restrict the grid and the delete.
TEST_F(RecordsViewModel, TimesAfter2038RestrictTheGridAndTheDelete)
{
    const qint64 y2040 = 2208988800;  // 2040-01-01 00:00:00 UTC
    // Two rows before y2040 and one two days after it surround the single row at y2040 + 3600,
    // which lies in the picked local day from y2040 to y2040 + 86400.
    InsertDirect({Record(1735689600, 1), Record(1740787200, 1), Record(y2040 + 3600, 1), Record(y2040 + 2 * 86400, 1)});

    vm->SetStartTime(QDateTime(QDate(2040, 1, 1), QTime(8, 0, 0), Qt::LocalTime));
    vm->SetEndTime(QDateTime(QDate(2040, 1, 2), QTime(8, 0, 0), Qt::LocalTime));
    QueryAndWait();
    EXPECT_EQ(vm->Conditions().value("StartTime"), QString::number(y2040));
    EXPECT_EQ(vm->Conditions().value("EndTime"), QString::number(y2040 + 86400));
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{y2040 + 3600}));

    // Delete uses the same time bounds as the query, so only the one listed row goes; the wait
    // covers both the future and CanExecute because the command is only ready again after its task
    // ends.
    QFuture<void> run = vm->DeleteConfirmCommand().ExecuteAsync();
    ASSERT_TRUE(WaitFor([&] { return run.isFinished() && vm->DeleteConfirmCommand().CanExecute(); }));
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{1735689600, 1740787200, y2040 + 2 * 86400}));
}

// A clock time in the hour repeated when the clocks go back means its earlier instant, for
// either end and whatever time was picked before; one in the hour skipped when they go forward
// is read with the offset before the change.
TEST_F(RecordsViewModel, PickedTimesInAZoneChangeMeanOneInstantWhateverWasPickedBefore)
{
    Tests::ScopedTimeZone berlin("Europe/Berlin");
    // 2025-10-26: at 01:00 UTC, 03:00 summer time becomes 02:00 winter time.
    const qint64 firstPass = 1761436800;        // 02:00 summer time
    // Each 10-minute row appears once in each pass of the repeated hour, twelve rows in all, so a
    // wrong choice of pass shows in the grid.
    const qint64 secondPass = firstPass + 3600;  // 02:00 winter time
    std::vector<LcrData> rows;
    for (qint64 minute = 0; minute < 60; minute += 10) {
        rows.push_back(Record(firstPass + minute * 60, 1));
        rows.push_back(Record(secondPass + minute * 60, 1));
    }
    InsertDirect(rows);
    auto local = [](int month, int day, int hour, int minute) {
        return QDateTime(QDate(2025, month, day), QTime(hour, minute), Qt::LocalTime);
    };

    struct Case {
        QDateTime picked;
        qint64 expected;
    };
    // A repeated clock time takes the summer instant (02:30 gives firstPass + 1800). Times outside
    // the repeat are unambiguous, so 01:59 is firstPass - 60 and 03:00 winter time is secondPass +
    // 3600. In spring, a skipped 02:30 keeps the +1 offset, giving a later instant than 03:00.
    const Case cases[] = {
        {local(10, 26, 2, 0), firstPass},
        {local(10, 26, 2, 30), firstPass + 1800},
        {local(10, 26, 2, 59), firstPass + 3540},
        {local(10, 26, 1, 59), firstPass - 60},
        {local(10, 26, 3, 0), secondPass + 3600},
        {local(3, 30, 1, 59), 1743296340},  // 00:59 UTC
        {local(3, 30, 2, 30), 1743298200},  // skipped: 01:30 UTC, shown as 03:30
        {local(3, 30, 3, 0), 1743296400},   // 01:00 UTC
    };
    for (const QDateTime& before : {local(10, 26, 1, 0), local(10, 26, 3, 0), local(10, 26, 2, 10)}) {
        for (const Case& c : cases) {
            // The result is dropped; the call only precedes each case, so the expected instant is
            // shown not to depend on what was converted before.
            DataViewWindowViewModel::ToUnixSeconds(before);
            EXPECT_EQ(DataViewWindowViewModel::ToUnixSeconds(c.picked), c.expected)
                << c.picked.toString(Qt::ISODate).toStdString() << " after "
                << before.toString(Qt::ISODate).toStdString();
        }
    }

    // As the operator meets it: 02:00-02:30 after a query of 03:00-03:30 lists the first pass.
    vm->SetStartTime(local(10, 26, 3, 0));
    // The first query picks times in winter time after the repeat, to check that the next pick of
    // 02:00 is not pulled into the second pass.
    vm->SetEndTime(local(10, 26, 3, 30));
    QueryAndWait();
    vm->SetStartTime(local(10, 26, 2, 0));
    vm->SetEndTime(local(10, 26, 2, 30));
    QueryAndWait();
    // The exclusive end drops firstPass + 1800, and every second-pass row stays out.
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{firstPass, firstPass + 600, firstPass + 1200}));
}

TEST_F(RecordsViewModel, TimePropertiesCompareByPresenceAndInstant)
{
    QSignalSpy changes(vm.get(), &ViewModels::ViewModelBase::PropertyChanged);
    const QDateTime local(QDate(2025, 3, 1), QTime(8, 0, 0), Qt::LocalTime);
    vm->SetStartTime(local);
    // A separately built QDateTime for the same instant raises no change, and neither does the
    // second nullopt, so only the first set and the clearing count: two.
    vm->SetStartTime(QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0), Qt::LocalTime));
    vm->SetStartTime(std::nullopt);
    vm->SetStartTime(std::nullopt);
    int startChanges = 0;
    for (const auto& change : changes)
        startChanges += change.at(0).toString() == QStringLiteral("StartTime");
    EXPECT_EQ(startChanges, 2);
}

TEST_F(RecordsViewModel, ListChoiceActsOnDeleteAtOnceAndTheGridKeepsItsRowsUntilTheNextQuery)
{
    InsertDirect({Record(1, 1, "1000"), Record(2, 1, "100"), Record(3, 1, "1000")});
    QueryAndWait();
    const auto shown = vm->LcrDataSource();
    ASSERT_EQ(GridDateLines().size(), 3u);

    // The window shows "1kHz" (its list sets the name); another window's choice in the shared
    // filter map does not change what this window deletes.
    vm->SetCycleName(QStringLiteral("1kHz"));
    // The shared filter map is overwritten as another window would; Delete must still act on this
    // window's own 1kHz choice, code "1000".
    DataBase::SetQuery(QStringLiteral("Cycle"), QStringLiteral("100"));
    QSignalSpy changes(vm.get(), &ViewModels::ViewModelBase::PropertyChanged);
    QFuture<void> run = vm->DeleteConfirmCommand().ExecuteAsync();
    // While the delete runs, the command refuses, the button shows its busy name, and ClearLoading
    // reads false.
    EXPECT_FALSE(vm->DeleteConfirmCommand().CanExecute());
    EXPECT_FALSE(vm->ClearLoading());
    EXPECT_EQ(vm->ClearBtnName(), QStringLiteral("Deleting"));
    vm->DeleteConfirmCommand().ExecuteAsync();  // ignored while the first run lasts
    ASSERT_TRUE(WaitFor([&] { return run.isFinished() && vm->DeleteConfirmCommand().CanExecute(); }));

    EXPECT_TRUE(vm->ClearLoading());
    EXPECT_EQ(vm->ClearBtnName(), QStringLiteral("Delete"));
    int deleting = 0;
    for (const auto& change : changes)
        deleting += change.at(1).toString() == QStringLiteral("Deleting");
    EXPECT_EQ(deleting, 1);
    // Rows 1 and 3 carry code "1000", so only row 2 survives.
    EXPECT_EQ(StoredDateLines(), (std::vector<qint64>{2}));
    // The grid keeps the very same row list after a delete; only a query replaces it.
    EXPECT_EQ(vm->LcrDataSource(), shown);
    EXPECT_EQ(GridDateLines().size(), 3u);

    // After the delete, the shared map holds this window's choice again.
    EXPECT_EQ(DataBase::QueryCmd().value(QStringLiteral("Cycle")), QStringLiteral("1000"));

    vm->SetCycleName(QStringLiteral(""));
    QueryAndWait();
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{2}));

    // Choosing "100nF" lists the rows whose nominal is 100 nF (stored as "100.00e-9").
    LcrData tenNano = Record(4, 1, "100");
    // The new row has cycle "100" like row 2 but a 10 nF nominal, so the 100nF choice still lists
    // only row 2.
    tenNano.SaveStdValue(Models::ShowVO(QStringLiteral("10.00e-9"), QStringLiteral("C")));
    InsertDirect({tenNano});
    vm->SetStdName(QStringLiteral("100nF"));
    QueryAndWait();
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{2}));
}

// A repeated query lets go of the rows shown at the press, before the new list is read, so the
// two lists never take room at once; meanwhile the grid has no rows.
TEST_F(RecordsViewModel, RepeatedQueryLetsGoOfTheShownRowsAtThePress)
{
    InsertDirect({Record(1, 1), Record(2, 1)});
    QueryAndWait();
    std::weak_ptr<const std::vector<LcrData>> shown = vm->LcrDataSource();
    ASSERT_FALSE(shown.expired());
    InsertDirect({Record(3, 1)});

    std::atomic<int> newListsSet{0};
    std::atomic<bool> shownGoneFirst{false};
    QObject::connect(vm.get(), &ViewModels::ViewModelBase::PropertyChanged, vm.get(),
                     [&](const QString& name, const QVariant& value) {
                         // Only non-null lists are counted, because the press itself first sets
                         // the property to null.
                         if (name == QLatin1String("LcrDataSource") && value.value<DataViewWindowViewModel::Rows>()) {
                             shownGoneFirst = shown.expired();
                             ++newListsSet;
                         }
                     },
                     Qt::DirectConnection);
    vm->ClickBtnCommand().Execute();
    // Right after Execute returns, the old list has already been released, before the task reads
    // anything.
    EXPECT_EQ(vm->LcrDataSource(), nullptr);
    EXPECT_TRUE(shown.expired());
    ASSERT_TRUE(WaitFor([&] { return vm->QueryLoading(); }));
    EXPECT_EQ(newListsSet.load(), 1);
    // shownGoneFirst records whether the old rows were already freed when the new list arrived, so
    // the two lists never coexisted.
    EXPECT_TRUE(shownGoneFirst.load());
    EXPECT_EQ(GridDateLines(), (std::vector<qint64>{1, 2, 3}));
}

TEST_F(RecordsViewModel, StoreFailuresAreShownAndTheButtonsReturnToReady)
{
    InsertDirect({Record(1, 1)});
    QueryAndWait();

    // Locked by another connection for longer than the store waits.
    DataBase::SetBusyTimeout(100);
    {
        auto holder = Connect();
        // The holder's connection is closed at the end of this block, after the rollback releases
        // the lock.
        holder.exec("BEGIN EXCLUSIVE");
        QFuture<void> run = vm->DeleteConfirmCommand().ExecuteAsync();
        ASSERT_TRUE(WaitFor([&] { return run.isFinished() && vm->DeleteConfirmCommand().CanExecute(); }));
        EXPECT_TRUE(vm->ClearLoading());
        EXPECT_EQ(vm->ClearBtnName(), QStringLiteral("Delete"));
        QueryAndWait();
        holder.exec("ROLLBACK");
    }
    // One box comes from the failed delete and one from the failed query, in that order.
    ASSERT_EQ(Boxes().size(), 2);
    EXPECT_TRUE(Boxes()[0].contains(QStringLiteral("locked"))) << Boxes()[0].toStdString();
    EXPECT_EQ(vm->LcrDataSource(), nullptr) << "the rows went at the press; a failed query leaves none";
    // The failed delete removed nothing.
    EXPECT_EQ(RowCount(), 1);

    // Not a database at all.
    const QString file = Store().FilePath();
    const QString saved = file + QStringLiteral(".saved");
    ASSERT_TRUE(QFile::rename(file, saved));
    {
        QFile garbage(file);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' give a file with no database header.
        garbage.write(QByteArray(4096, 'x'));
    }
    QueryAndWait();
    QFuture<void> run = vm->DeleteConfirmCommand().ExecuteAsync();
    ASSERT_TRUE(WaitFor([&] { return run.isFinished() && vm->DeleteConfirmCommand().CanExecute(); }));
    ASSERT_TRUE(QFile::remove(file));
    // The real store is put back before the box checks, so a failing assertion below still leaves
    // the next tests a valid file.
    ASSERT_TRUE(QFile::rename(saved, file));
    ASSERT_EQ(Boxes().size(), 4);
    EXPECT_TRUE(Boxes()[2].contains(QStringLiteral("not a database"))) << Boxes()[2].toStdString();
    EXPECT_TRUE(Boxes()[3].contains(QStringLiteral("not a database"))) << Boxes()[3].toStdString();
    // Both buttons are ready again even though both tasks failed.
    EXPECT_TRUE(vm->QueryLoading());
    EXPECT_TRUE(vm->ClearLoading());
}

// A "data.db" whose LcrData lacks a column: Query and Delete with a value bound show which file
// lacks which columns and leave every row where it is.
TEST_F(RecordsViewModel, TableOfAnotherLayoutIsShownAndKeepsEveryRow)
{
    const QString file = Store().FilePath();
    const QString saved = file + QStringLiteral(".saved");
    ASSERT_TRUE(QFile::rename(file, saved));
    for (const QString& missing : {QStringLiteral("MainStdValue"), QStringLiteral("show_main")}) {
        SCOPED_TRACE(missing.toStdString());
        // The result is ignored: on the first pass nothing is at that path, and on the second this
        // removes the previous foreign file.
        QFile::remove(file);
        WriteForeignTable(file, {missing});
        const int before = int(Boxes().size());

        // A main-value bound makes the query and the delete touch value columns, which is where a
        // missing column shows up.
        vm->SetMaxMainVal(QStringLiteral("1kR"));
        QueryAndWait();
        QFuture<void> run = vm->DeleteConfirmCommand().ExecuteAsync();
        ASSERT_TRUE(WaitFor([&] { return run.isFinished() && vm->DeleteConfirmCommand().CanExecute(); }));

        // Ten rows are written by WriteForeignTable, and all of them must still be there after the
        // delete.
        EXPECT_EQ(ForeignRowCount(file), 10);
        const QStringList boxes = Boxes().mid(before);
        // Only boxes raised in this pass are checked: one from the query and one from the delete,
        // each naming the file and the missing column.
        ASSERT_EQ(boxes.size(), 2);
        for (const QString& box : boxes) {
            EXPECT_TRUE(box.contains(file)) << box.toStdString();
            EXPECT_TRUE(box.contains(QStringLiteral("lacks the columns ") + missing)) << box.toStdString();
        }
        EXPECT_TRUE(GridDateLines().empty());
    }
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(saved, file));
}

TEST_F(RecordsViewModel, AViewModelReleasedWhileItsQueryRunsLivesUntilTheQueryEnds)
{
    InsertDirect({Record(1, 1)});
    LogRecorder log;
    vm->ClickBtnCommand().Execute();
    std::weak_ptr<DataViewWindowViewModel> weak = vm;
    vm.reset();
    // The running query still holds a share of the model, so it outlives the fixture's reset until
    // the query ends.
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(WaitFor([&] { return weak.expired(); }));
    // The query went on to count its single row after the last outside owner let go.
    EXPECT_TRUE(log.Contains(LogLevel::Information, QStringLiteral("query 1")));
}

// A view model torn down while its Query waits to begin does not wait for it: the Query never
// reads.
TEST_F(RecordsViewModel, ATornDownViewModelsQueryNeverReads)
{
    InsertDirect({Record(1, 1)});
    LogRecorder log;
    // Built with make_unique rather than Create, so its tasks cannot share ownership, and
    // destruction waits for them instead.
    auto own = std::make_unique<DataViewWindowViewModel>();
    own->ClickBtnCommand().Execute();
    QElapsedTimer teardown;
    teardown.start();
    own.reset();  // waits for its tasks
    // Teardown must end the Query during its start-up pause instead of sitting that pause out.
    EXPECT_LT(teardown.elapsed(), 900) << "waited for the pause before the Query";
    // No row count was ever logged, so the Query never read the store.
    EXPECT_EQ(log.Count(LogLevel::Information, QStringLiteral("query ")), 0);
    EXPECT_TRUE(log.Contains(LogLevel::Information, QStringLiteral("Query left off")));
}

// A Query whose window goes, or that runs while the program ends, stops between two runs of its
// read, even while the file is locked: no rows, no message, and the button is ready again.
TEST_F(RecordsViewModel, AQueryStopsBetweenRunsOnceItsWindowGoesOrTheProgramEnds)
{
    // 2000 rows at 100 per run make twenty runs, so there is always a next run to skip.
    FillRecords(2000);
    DataBase::SetRunRows(100);
    // A run begun after the lock would sit in the 60 s busy wait, longer than WaitFor's 15 s, so a
    // ready button proves no run began.
    DataBase::SetBusyTimeout(60000);  // a run that began would wait for the lock
    struct Case {
        const char* what;
        // A plain function pointer works because both lambdas capture nothing.
        void (*end)(DataViewWindowViewModel&);
    };
    const Case cases[] = {
        {"its window goes", [](DataViewWindowViewModel& model) { model.Dismiss(); }},
        {"the program ends", [](DataViewWindowViewModel&) { Models::Config::IsRunning = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = DataViewWindowViewModel::Create();
        LogRecorder log;
        std::atomic<int> rowsSet{0};
        QObject::connect(model.get(), &ViewModels::ViewModelBase::PropertyChanged, model.get(),
                         [&](const QString& name, const QVariant& value) {
                             if (name == QLatin1String("LcrDataSource") && value.value<DataViewWindowViewModel::Rows>())
                                 ++rowsSet;
                         },
                         Qt::DirectConnection);
        // On the Query's thread, once it has counted the rows and before it reads them: the end,
        // then another connection locks the file.
        std::optional<SQLite::Database> holder;
        // The observer runs on the Query's thread, synchronously with the log call, so the end and
        // the lock both happen before the first read run.
        const int observer = Models::StructuredLog::AddObserver([&](LogLevel, const QString& message) {
            if (message != QLatin1String("query 2000"))
                return;
            c.end(*model);
            holder.emplace(Connect());
            holder->exec("BEGIN EXCLUSIVE");
        });
        model->ClickBtnCommand().Execute();
        const bool ready = WaitFor([&] { return model->QueryLoading(); });
        // The observer is removed and the lock released before any assertion, so a failed check
        // leaves neither behind; IsRunning is restored for the same reason.
        Models::StructuredLog::RemoveObserver(observer);
        if (holder)
            holder->exec("ROLLBACK");
        Models::Config::IsRunning = true;
        ASSERT_TRUE(holder.has_value());
        ASSERT_TRUE(ready);
        EXPECT_EQ(model->QueryBtnName(), QStringLiteral("Query"));
        EXPECT_EQ(log.Count(LogLevel::Information, QStringLiteral("query 2000")), 1);
        // No non-null list was set, so no rows from the stopped query reached the grid.
        EXPECT_EQ(rowsSet.load(), 0);
        EXPECT_EQ(model->LcrDataSource(), nullptr);
        EXPECT_TRUE(log.Contains(LogLevel::Information, QStringLiteral("Query left off")));
        EXPECT_TRUE(log.Messages(LogLevel::Error).isEmpty());
        EXPECT_TRUE(Boxes().isEmpty());
    }
}

TEST(RecordsConverters, ShowCodesTextsAndTimesAsTheGridDoes)
{
    using VM = DataViewWindowViewModel;
    struct Case {
        QString (*convert)(const QString&);
        QString input;
        QString expected;
    };
    // Converters map stored codes to display text; an unknown or null code gives an empty string
    // rather than the raw value.
    const Case cases[] = {
        {&VM::CycleConverter, "1000", "1kHz"},
        {&VM::CompareConverter, "1", "Open"},
        {&VM::CompareConverter, "0", "Close"},
        {&VM::ModuleConverter, "C", "Capacitor"},
        {&VM::ModuleConverter, "V", ""},  // a detected symbol that is no function code
        {&VM::ModelConverter, "SER", "Serial"},
        {&VM::ArgsConverter, "D", "Loss"},
        {&VM::SpeedConverter, "FAST", "Fast"},
        {&VM::RangeConverter, "1000", QString::fromUtf8("1kΩ")},
        {&VM::DianPingConverter, "300", "0.3v"},
        {&VM::BiasConverter, "500", "0.5v"},
        {&VM::CycleConverter, "999", ""},
        {&VM::CycleConverter, QString(), ""},
        {&VM::RongXianConverter, "-10", "-10%"},
        {&VM::RongXianConverter, "20", "20%"},
        {&VM::RongXianConverter, QString(), ""},
        {&VM::MainConverter, "0LH", "0L"},
        {&VM::MainConverter, "0L", "0L"},
        {&VM::MainConverter, "OL", "OL"},
        {&VM::SecConverter, "0LH", "0L"},
        {&VM::SecConverter, "1.2345k", "1.2345k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const QString out = c.convert(c.input);
        EXPECT_EQ(out, c.expected);
    }
    // A null main value is checked apart from the table, as an empty result.
    EXPECT_TRUE(VM::MainConverter(QString()).isEmpty());
    // With the key "Cycle", the result comes from the third argument alone; the middle argument
    // does not change it.
    EXPECT_EQ(VM::KvChange(QStringLiteral("Cycle"), QStringLiteral("anything"), QStringLiteral("100")),
              QStringLiteral("100Hz"));

    // The recorded clock time, whatever this machine's zone (+08:00 here, so try others).
    for (int offsetHours : {8, 0, -5}) {
        // Built at a fixed offset that differs from the process zone in two of the three passes,
        // so converting to local time would change the printed clock.
        const QDateTime t = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, offsetHours * 3600);
        EXPECT_EQ(VM::DateTimeConverter(t), QStringLiteral("2025-01-02 03:04:05"));
        // A round trip through ZonedTime keeps the recorded clock time as well.
        EXPECT_EQ(VM::DateTimeConverter(Models::ZonedTime::FromDateTime(t).toDateTime()),
                  QStringLiteral("2025-01-02 03:04:05"));
    }
}

} // namespace
