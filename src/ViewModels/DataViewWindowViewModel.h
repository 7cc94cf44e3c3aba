#pragma once

#include "AsyncCommand.h"
#include "Models/LcrData.h"
#include "ViewModelBase.h"

#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Velmora::ViewModels {

// The records window's view model: filter lists, value bounds, time range, the Query, Delete and
// Export actions and the rows of the grid.
//
// Query, delete and the one-shot list load run on background threads. When the view model is
// owned through Create(), each running task keeps it alive, so closing its window never waits
// for one; a view model made otherwise waits for its tasks in the destructor. A Query whose
// window has gone (Dismiss, or the destructor) or that runs while the program ends stops between
// two runs of its read: nobody would see its rows.
class DataViewWindowViewModel : public ViewModelBase,
                                public std::enable_shared_from_this<DataViewWindowViewModel> {
    Q_OBJECT
public:
    using Options = std::shared_ptr<const QStringList>;
    using Rows = std::shared_ptr<const std::vector<Models::LcrData>>;
    // None means no bound; compared by presence and instant.
    using OptionalTime = std::optional<QDateTime>;

    DataViewWindowViewModel();
    ~DataViewWindowViewModel() override;

    // A view model shared with its background tasks; released on its own thread.
    static std::shared_ptr<DataViewWindowViewModel> Create();

    VM_PROPERTY(QString, ModuleName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, ArgsName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, SpeedName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, RangeName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, CycleName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, DianPingName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, BiasName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, CompareName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, StdName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, ResultName, QStringLiteral("Please select"))
    VM_PROPERTY(QString, ModelName, QStringLiteral("Please select"))

    VM_PROPERTY(Options, ModuleOption, nullptr)
    VM_PROPERTY(Options, ArgsOption, nullptr)
    VM_PROPERTY(Options, SpeedOption, nullptr)
    VM_PROPERTY(Options, RangeOption, nullptr)
    VM_PROPERTY(Options, CycleOption, nullptr)
    VM_PROPERTY(Options, DianPingOption, nullptr)
    VM_PROPERTY(Options, BiasOption, nullptr)
    VM_PROPERTY(Options, CompareOption, nullptr)
    VM_PROPERTY(Options, StdOption, nullptr)
    VM_PROPERTY(Options, ResultOption, nullptr)
    VM_PROPERTY(Options, ModelOption, nullptr)

    VM_PROPERTY(QString, MinMainVal, QStringLiteral(""))
    VM_PROPERTY(QString, MaxMainVal, QStringLiteral(""))
    VM_PROPERTY(QString, MinSecVal, QStringLiteral(""))
    VM_PROPERTY(QString, MaxSecVal, QStringLiteral(""))
    VM_PROPERTY(OptionalTime, StartTime, std::nullopt)
    VM_PROPERTY(OptionalTime, EndTime, std::nullopt)

    VM_PROPERTY(bool, QueryLoading, true)
    VM_PROPERTY(bool, ClearLoading, true)
    VM_PROPERTY(bool, ExportLoading, true)
    VM_PROPERTY(QString, QueryBtnName, QStringLiteral("Query"))
    VM_PROPERTY(QString, ClearBtnName, QStringLiteral("Delete"))
    VM_PROPERTY(QString, ExportBtnName, QStringLiteral("Export"))

    VM_PROPERTY(Rows, LcrDataSource, nullptr)

    VM_COMMAND(ClickBtnCommand, ClickBtn)
    VM_COMMAND(showDataWindowCommand, showDataWindow)

public:
    AsyncCommand& DeleteConfirmCommand() { return *_deleteConfirmCommand; }
    Command& DeleteCancelCommand() { return *_deleteCancelCommand; }

    void initData();
    void ClickBtn(const QVariant& ob = QVariant());
    QFuture<void> OnConfirmAsync();
    void OnCancelAsync();
    void showDataWindow(const QVariant& ob = QVariant());

    // From the confirmation of Delete until its task has ended.
    bool Deleting() const { return _deleting.load(); }

    // The window showing this view model is going: a running Query ends without rows.
    void Dismiss();

    static QString KvChange(const QString& name, const QString& det, const QString& val);
    static QString MsChange(const QString& name, const QString& val);
    static QString DateTimeChange(const QString& name, const QDateTime& s);

    static QString ModuleConverter(const QString& code);
    static QString ModelConverter(const QString& code);
    static QString ArgsConverter(const QString& code);
    static QString SpeedConverter(const QString& code);
    static QString RangeConverter(const QString& code);
    static QString CycleConverter(const QString& code);
    static QString DianPingConverter(const QString& code);
    static QString BiasConverter(const QString& code);
    static QString RongXianConverter(const QString& code);
    static QString CompareConverter(const QString& code);
    static QString MainConverter(const QString& text);
    static QString SecConverter(const QString& text);
    static QString DateTimeConverter(const QDateTime& time);

    // Unix seconds of a picked time: a UTC value as it is, any other as local clock time (a
    // clock time of the repeated hour when the clocks go back is the earlier instant).
    static qint64 ToUnixSeconds(const QDateTime& time);

    // The code of a list's display name: "" for the empty entry, none for a name that the
    // parameter `key` does not have.
    static std::optional<QString> ListChoiceCode(const QString& key, const QString& displayName);

    // What this window's Query, Delete and Export act on, whatever another records window
    // writes: the eleven list choices it shows (a list that shows no choice sets none) and the
    // four bounds and two times as its own last Query normalised them (none before its first).
    QMap<QString, QString> Conditions() const;

    // Also writes this window's list choices into the record store's process-wide filter map,
    // which keeps the last choices made in any window (no window's action reads it); returns
    // Conditions(). UI thread, just before the action.
    QMap<QString, QString> WriteListChoices();

signals:
    // Asks the view layer for the export dialog, over the window that shows this view model.
    void ExportWindowRequested();

private:
    // Runs `body` on a background thread, counted so that the destructor can wait for it.
    void RunTask(std::function<void()> body);
    void EndTask();
    bool QueryWanted() const;
    void StartTimer();
    QString ApplyBound(QString (DataViewWindowViewModel::*get)() const,
                       void (DataViewWindowViewModel::*set)(const QString&));
    QMap<QString, QString> ListChoices() const;

    std::unique_ptr<AsyncCommand> _deleteConfirmCommand;
    std::unique_ptr<Command> _deleteCancelCommand;

    // The bounds and times of the last Query, under their filter keys.
    mutable std::mutex _queriedMutex;
    QMap<QString, QString> _queried;

    std::atomic<bool> _deleting{false};

    std::mutex _tasksMutex;
    std::condition_variable _tasksChanged;
    int _tasksRunning = 0;
    bool _disposing = false;
    std::atomic<bool> _dismissed{false};  // set under _tasksMutex, read anywhere
};

} // namespace Velmora::ViewModels
