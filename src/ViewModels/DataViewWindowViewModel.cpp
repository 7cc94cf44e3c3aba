/*
 * Backs the data-view window: after construction it fills the option lists from the store in a
 * background task, and on a query press it normalises the bounds and times, merges them with the
 * chosen list entries into one filter and loads the matching rows in another background task.
 * Confirming a delete runs the store's Delete on the same filter and reports completion through a
 * promise the confirm command watches. Every background body goes through RunTask, which counts it
 * so the destructor can wake pending waits and block until all have ended; Create's deleter
 * destroys the object on its own thread. The converters at the end turn stored codes into the text
 * the grid shows.
 */
#include "DataViewWindowViewModel.h"

#include "Models/BackgroundTask.h"
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LocalClockTime.h"
#include "Models/RunningDeletes.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"

#include <QLocale>
#include <QPromise>
#include <QThread>
#include <chrono>
#include <exception>

namespace Velmora::ViewModels {

using Models::DataBase;
using Models::StructuredLog;

namespace {

// Pause before initData; the wait ends early only when the destructor sets _disposing.
constexpr auto kInitDelay = std::chrono::milliseconds(500);
// Pause before each query runs; Dismiss or the destructor cut it short through _tasksChanged.
constexpr auto kQueryPause = std::chrono::milliseconds(1000);

QString ErrorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A store failure the operator must see: logged, then shown with the engine's message.
void ReportStoreFailure(const QString& action, const QString& message)
{
    StructuredLog::Error(action + QStringLiteral(" failed: ") + message);
    Platform::MessageBox::Show(message);
}

} // namespace

DataViewWindowViewModel::DataViewWindowViewModel()
{
    // Seeds the six bound and time keys with empty strings, so Conditions carries every key even
    // before the first query.
    for (const char* key : {"minMainVal", "maxMainVal", "minSecVal", "maxSecVal", "StartTime", "EndTime"})
        _queried.insert(QString::fromLatin1(key), QStringLiteral(""));
    // The confirm command watches the future OnConfirmAsync returns, so it stays unable to execute
    // until the delete's promise finishes.
    _deleteConfirmCommand = std::make_unique<AsyncCommand>([this] { return OnConfirmAsync(); });
    _deleteCancelCommand = std::make_unique<Command>([this](const QVariant&) { OnCancelAsync(); });
    StartTimer();
}

DataViewWindowViewModel::~DataViewWindowViewModel()
{
    std::unique_lock lock(_tasksMutex);
    _disposing = true;
    _dismissed = true;
    _tasksChanged.notify_all();
    // Setting both flags and notifying wakes the 500 ms and 1 s waits at once; this wait then
    // blocks until every counted task has run EndTask, so no task body touches members after
    // destruction.
    _tasksChanged.wait(lock, [this] { return _tasksRunning == 0; });
}

std::shared_ptr<DataViewWindowViewModel> DataViewWindowViewModel::Create()
{
    // RunTask's keepAlive comes from weak_from_this, which is empty unless a shared_ptr such as
    // this one owns the object.
    return std::shared_ptr<DataViewWindowViewModel>(
        new DataViewWindowViewModel(), [](DataViewWindowViewModel* vm) {
            // A QObject is destroyed on its own thread; the last task may end on another one.
            if (QThread::currentThread() == vm->thread())
                delete vm;
            else
                vm->deleteLater();
        });
}

void DataViewWindowViewModel::RunTask(std::function<void()> body)
{
    {
        std::lock_guard lock(_tasksMutex);
        // Counted before the task is queued, so a destructor starting now already waits for it.
        ++_tasksRunning;
    }
    // Empty while the constructor runs, since no shared_ptr owns the object yet: StartTimer's task
    // keeps nothing alive and relies on the destructor's wait, while later tasks hold the object
    // until they end.
    std::shared_ptr<DataViewWindowViewModel> keepAlive = weak_from_this().lock();
    Models::BackgroundTask::Run([this, body = std::move(body), keepAlive]() mutable {
        // Counted down however the body ends; an escaping exception is logged by the task.
        struct Done {
            DataViewWindowViewModel* vm;
            std::shared_ptr<DataViewWindowViewModel>& keep;
            // EndTask comes before the reset: if the reset drops the last owner and the destructor
            // runs right here, the count is already zero and its wait returns instead of blocking
            // on this very task.
            ~Done()
            {
                vm->EndTask();
                keep.reset();
            }
        } done{this, keepAlive};
        body();
    });
}

void DataViewWindowViewModel::EndTask()
{
    std::lock_guard lock(_tasksMutex);
    --_tasksRunning;
    // Wakes the destructor's wait, which rechecks the count.
    _tasksChanged.notify_all();
}

void DataViewWindowViewModel::Dismiss()
{
    std::lock_guard lock(_tasksMutex);
    // Lets a pending query skip the rest of its 1 s pause and makes QueryWanted false, so running
    // and later query tasks leave their results unset.
    _dismissed = true;
    _tasksChanged.notify_all();
}

bool DataViewWindowViewModel::QueryWanted() const
{
    // Checked before, during and after each query.
    return !_dismissed.load() && Models::Config::IsRunning.load();
}

void DataViewWindowViewModel::StartTimer()
{
    // One shot, 500 ms after construction, on a background thread; a view model destroyed
    // before then cancels it.
    RunTask([this] {
        {
            std::unique_lock lock(_tasksMutex);
            // wait_for with a predicate returns true only when _disposing became true, so
            // destruction within 500 ms skips initData; a timeout returns false and the lists are
            // loaded.
            if (_tasksChanged.wait_for(lock, kInitDelay, [this] { return _disposing; }))
                return;
        }
        try {
            initData();
        } catch (const std::exception& e) {
            StructuredLog::Error(QStringLiteral("initData failed"), ErrorText(e));
        }
    });
}

void DataViewWindowViewModel::initData()
{
    StructuredLog::Debug(QStringLiteral("initDatabase "));
    DataBase& db = DataBase::Instance(Models::Config::Instance().getPath());
    StructuredLog::Debug(QStringLiteral("initDatabase get Instance"));
    try {
        db._init();
    } catch (const std::exception& e) {
        // The main window has shown it; the lists are filled all the same.
        StructuredLog::Error(QStringLiteral("initDatabase failed"), ErrorText(e));
    }
    auto list = [](const char* key) {
        return std::make_shared<const QStringList>(Models::Data::GetListByName(QString::fromLatin1(key)));
    };
    // The eleven keys loaded here are the same eleven that ListChoices maps back to codes.
    SetModuleOption(list("Module"));
    SetArgsOption(list("Args"));
    SetModelOption(list("Model"));
    SetCycleOption(list("Cycle"));
    SetDianPingOption(list("DianPing"));
    SetBiasOption(list("Bias"));
    SetSpeedOption(list("Speed"));
    SetRangeOption(list("Range"));
    SetResultOption(list("Result"));
    SetCompareOption(list("Compare"));
    SetStdOption(list("Std"));
}

// Shows the bound's normalised text, or clears the box when it does not parse; returns what the
// box then holds.
QString DataViewWindowViewModel::ApplyBound(QString (DataViewWindowViewModel::*get)() const,
                                            void (DataViewWindowViewModel::*set)(const QString&))
{
    QString unit, prefix, normalized;
    double value = 0.0;
    // Only the normalised text is kept; unit, prefix and value are parsed and dropped. Passing
    // getter and setter as member pointers lets one routine serve all four bound fields.
    if (!DataBase::ParseMain((this->*get)(), unit, prefix, normalized, value))
        normalized = QStringLiteral("");
    (this->*set)(normalized);
    return normalized;
}

std::optional<QString> DataViewWindowViewModel::ListChoiceCode(const QString& key, const QString& displayName)
{
    // No name chosen means no filter on this list: an empty code rather than nullopt.
    if (displayName.isEmpty())
        return QStringLiteral("");
    const QStringList names = Models::Data::GetAllName(key);
    const QStringList codes = Models::Data::GetAllKey(key);
    // Names and codes are matched by position: with names [A, B] and codes [1, 2], choosing B
    // gives index 1 and the code 2. An unknown name, or a code list too short for the index, gives
    // nullopt.
    const qsizetype i = names.indexOf(displayName);
    if (i < 0 || i >= codes.size())
        return std::nullopt;
    return codes[i];
}

QMap<QString, QString> DataViewWindowViewModel::ListChoices() const
{
    using VM = DataViewWindowViewModel;
    // Built once; each member pointer reads the name a list currently shows.
    static const struct {
        const char* key;
        QString (VM::*shown)() const;
    } lists[] = {
        {"Module", &VM::ModuleName}, {"Args", &VM::ArgsName},         {"Speed", &VM::SpeedName},
        {"Range", &VM::RangeName},   {"Cycle", &VM::CycleName},       {"DianPing", &VM::DianPingName},
        {"Bias", &VM::BiasName},     {"Compare", &VM::CompareName},   {"Std", &VM::StdName},
        {"Result", &VM::ResultName}, {"Model", &VM::ModelName},
    };
    QMap<QString, QString> choices;
    for (const auto& list : lists) {
        const QString key = QString::fromLatin1(list.key);
        // The name held before the lists are filled ("Please select") is no entry: no choice.
        choices.insert(key, ListChoiceCode(key, (this->*list.shown)()).value_or(QStringLiteral("")));
    }
    return choices;
}

QMap<QString, QString> DataViewWindowViewModel::Conditions() const
{
    QMap<QString, QString> conditions = ListChoices();
    // The lock pairs with ClickBtn's write of _queried.
    std::lock_guard lock(_queriedMutex);
    // QMap::insert(map) overwrites equal keys, but the eleven list keys and the six bound and time
    // keys are disjoint, so the result holds all seventeen.
    conditions.insert(_queried);
    return conditions;
}

QMap<QString, QString> DataViewWindowViewModel::WriteListChoices()
{
    // Publishes the list codes to the store, then returns them together with the last query's
    // bounds and times.
    DataBase::SetQueries(ListChoices());
    return Conditions();
}

qint64 DataViewWindowViewModel::ToUnixSeconds(const QDateTime& time)
{
    // A UTC value converts directly; for any other spec, only its wall-clock date and time reach
    // LocalClockTime, so an offset the QDateTime carries is not consulted.
    if (time.timeSpec() == Qt::UTC)
        return time.toSecsSinceEpoch();
    return Models::LocalClockTime::ToUnixSeconds(time.date(), time.time());
}

void DataViewWindowViewModel::ClickBtn(const QVariant&)
{
    using VM = DataViewWindowViewModel;
    QMap<QString, QString> queried;
    // Each box is rewritten with its normalised text first, so the filter holds exactly what the
    // operator then sees; a bound that does not parse becomes empty.
    queried.insert(QStringLiteral("minMainVal"), ApplyBound(&VM::MinMainVal, &VM::SetMinMainVal));
    queried.insert(QStringLiteral("maxMainVal"), ApplyBound(&VM::MaxMainVal, &VM::SetMaxMainVal));
    queried.insert(QStringLiteral("minSecVal"), ApplyBound(&VM::MinSecVal, &VM::SetMinSecVal));
    queried.insert(QStringLiteral("maxSecVal"), ApplyBound(&VM::MaxSecVal, &VM::SetMaxSecVal));

    const OptionalTime start = StartTime();
    // An unset time becomes an empty string rather than a missing key, keeping all six keys
    // present.
    queried.insert(QStringLiteral("StartTime"), start ? QString::number(ToUnixSeconds(*start)) : QStringLiteral(""));
    const OptionalTime end = EndTime();
    const std::optional<qint64> endSeconds = end ? std::optional<qint64>(ToUnixSeconds(*end)) : std::nullopt;
    queried.insert(QStringLiteral("EndTime"), endSeconds ? QString::number(*endSeconds) : QStringLiteral(""));
    if (endSeconds) {
        const qint64 seconds = *endSeconds;
        // The end time is logged as UTC in a fixed US-English pattern, whatever this machine's
        // locale.
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
        StructuredLog::Information(
            QStringLiteral("endTime=")
            + QLocale(QLocale::English, QLocale::UnitedStates)
                  .toString(utc, QStringLiteral("M/d/yyyy h:mm:ss AP")));
    }
    {
        std::lock_guard lock(_queriedMutex);
        // Written under the lock because Conditions reads it.
        _queried = queried;
    }
    // The store's map still learns the last query's bounds and times; no window acts on it.
    DataBase::SetQueries(queried);
    // The eleven list codes plus these six entries, copied into the task, so later edits of the
    // boxes do not change a running query.
    const QMap<QString, QString> filter = WriteListChoices();

    // Set false for the run; both button fields are restored at the end of the task, whether the
    // query ran, failed or was left off.
    SetQueryLoading(false);
    SetQueryBtnName(QStringLiteral("Loading..."));
    // The grid lets go of the old rows at the press, before the new list is read: holding both
    // would take twice the room of a large result.
    SetLcrDataSource(nullptr);

    RunTask([this, filter] {
        {
            std::unique_lock lock(_tasksMutex);
            // The result is ignored: whether the pause timed out or was cut short, QueryWanted
            // decides what happens next.
            _tasksChanged.wait_for(lock, kQueryPause, [this] { return _dismissed.load(); });
        }
        if (QueryWanted()) {
            StructuredLog::Information(QStringLiteral("innit module btn"));
            try {
                // The callback lets the store stop early once the window is dismissed or the
                // program stops; rows that still come back are then dropped by the check below.
                auto rows = DataBase::Query(1, 100, filter, [this] { return !QueryWanted(); });
                if (QueryWanted())
                    SetLcrDataSource(std::make_shared<const std::vector<Models::LcrData>>(std::move(rows)));
            } catch (const std::exception& e) {
                // The grid stays empty; the operator learns why and can query again.
                if (QueryWanted())
                    ReportStoreFailure(QStringLiteral("Query"), ErrorText(e));
            }
        }
        if (!QueryWanted())
            StructuredLog::Information(QStringLiteral("Query left off: its window or the program is closing"));
        SetQueryBtnName(QStringLiteral("Query"));
        SetQueryLoading(true);
    });
}

QFuture<void> DataViewWindowViewModel::OnConfirmAsync()
{
    // Built on the UI thread from the names shown at confirmation, before the task starts.
    const QMap<QString, QString> filter = WriteListChoices();
    // Counted from the confirmation on, so that a close right after it waits for the Delete.
    _deleting.store(true);
    Models::RunningDeletes::Begin();
    SetClearLoading(false);
    SetClearBtnName(QStringLiteral("Deleting"));

    // A promise rather than the task itself: the AsyncCommand watches this future and can execute
    // again only after finish, which comes after the buttons are restored and the running delete
    // is ended.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> task = promise->future();
    // Started so the watcher sees a running future until finish is called.
    promise->start();
    RunTask([this, promise, filter] {
        struct Ended {
            std::atomic<bool>& deleting;
            // Runs when the inner block is left, however that happens, so _deleting and
            // RunningDeletes are reset even if Delete throws.
            ~Ended()
            {
                deleting.store(false);
                Models::RunningDeletes::End();
            }
        };
        {
            const Ended ended{_deleting};
            try {
                // Unlike the query, the delete is not checked against QueryWanted: once confirmed
                // it runs even if the window is dismissed, and its failure is always shown.
                DataBase::Delete(filter);
            } catch (const std::exception& e) {
                ReportStoreFailure(QStringLiteral("Delete"), ErrorText(e));
            }
            SetClearLoading(true);
            SetClearBtnName(QStringLiteral("Delete"));
        }
        // Outside the block, so the running delete has ended before the command sees completion.
        promise->finish();
    });
    return task;
}

void DataViewWindowViewModel::OnCancelAsync() {}

void DataViewWindowViewModel::showDataWindow(const QVariant&)
{
    // The export dialog starts from this window's choices.
    WriteListChoices();
    emit ExportWindowRequested();
}

// --- converters -------------------------------------------------------------------------------

QString DataViewWindowViewModel::KvChange(const QString& name, const QString& det, const QString& val)
{
    // Only a null string is blank; an empty but non-null value goes on to the lookup.
    if (val.isNull())
        return QStringLiteral("");
    // RongXian is shown as a percentage without a lookup: "12" becomes "12%".
    if (name == QLatin1String("RongXian"))
        return val + QLatin1Char('%');
    return Models::Data::GetNameByKey(name, det, val);
}

QString DataViewWindowViewModel::MsChange(const QString&, const QString& val)
{
    // Only the exact text "0LH" is shortened, to "0L"; the first parameter is not used.
    if (val == QLatin1String("0LH"))
        return QStringLiteral("0L");
    return val;
}

QString DataViewWindowViewModel::DateTimeChange(const QString&, const QDateTime& s)
{
    // The recorded clock time, in the offset it carries: no conversion to this machine's zone.
    return s.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DataViewWindowViewModel::ModuleConverter(const QString& code)
{
    // Module and Model look names up with "Det"; the other lists pass an empty det.
    return KvChange(QStringLiteral("Module"), QStringLiteral("Det"), code);
}
QString DataViewWindowViewModel::ModelConverter(const QString& code)
{
    return KvChange(QStringLiteral("Model"), QStringLiteral("Det"), code);
}
QString DataViewWindowViewModel::ArgsConverter(const QString& code)
{
    return KvChange(QStringLiteral("Args"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::SpeedConverter(const QString& code)
{
    return KvChange(QStringLiteral("Speed"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::RangeConverter(const QString& code)
{
    return KvChange(QStringLiteral("Range"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::CycleConverter(const QString& code)
{
    return KvChange(QStringLiteral("Cycle"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::DianPingConverter(const QString& code)
{
    return KvChange(QStringLiteral("DianPing"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::BiasConverter(const QString& code)
{
    return KvChange(QStringLiteral("Bias"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::RongXianConverter(const QString& code)
{
    // Takes the percent branch of KvChange, never the lookup.
    return KvChange(QStringLiteral("RongXian"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::CompareConverter(const QString& code)
{
    return KvChange(QStringLiteral("Compare"), QStringLiteral(""), code);
}
QString DataViewWindowViewModel::MainConverter(const QString& text)
{
    return MsChange(QStringLiteral("main"), text);
}
QString DataViewWindowViewModel::SecConverter(const QString& text)
{
    return MsChange(QStringLiteral("sec"), text);
}
QString DataViewWindowViewModel::DateTimeConverter(const QDateTime& time)
{
    return DateTimeChange(QStringLiteral(""), time);
}

} // namespace Velmora::ViewModels
