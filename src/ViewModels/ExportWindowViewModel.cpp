#include "ExportWindowViewModel.h"

#include "Models/BackgroundTask.h"
#include "Models/CloseWindowMessage.h"
#include "Models/DataBase.h"
#include "Models/Excel.h"
#include "Models/ExportRowReader.h"
#include "Models/NumberText.h"
#include "Models/RunningExports.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "Platform/Messenger.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <thread>

namespace Velmora::ViewModels {

namespace {
std::atomic<long long> pauseBeforeQueryMs{1000};

// The progress is set at most this often per export (and always at its last row): a set per row
// would raise a million change notifications for a million rows.
constexpr qint64 kProgressSteps = 1000;

using Models::NumberText;
} // namespace

std::shared_ptr<ExportWindowViewModel> ExportWindowViewModel::Create()
{
    return std::shared_ptr<ExportWindowViewModel>(new ExportWindowViewModel, [](ExportWindowViewModel* vm) {
        if (QThread::currentThread() == vm->thread() || !QCoreApplication::instance())
            delete vm;
        else
            vm->deleteLater();
    });
}

void ExportWindowViewModel::SetPauseBeforeQuery(std::chrono::milliseconds pause)
{
    pauseBeforeQueryMs = pause.count();
}

QString ExportWindowViewModel::RowLimitMessage(std::size_t recordCount)
{
    constexpr std::size_t maxRows = Models::Excel::MaxRows;
    if (recordCount + 1 <= maxRows)
        return QString();
    return QStringLiteral("Cannot export %1 records: a worksheet holds at most %2 rows, the header "
                          "row and %3 records.")
        .arg(NumberText::WithGroups(qint64(recordCount)), NumberText::WithGroups(qint64(maxRows)),
             NumberText::WithGroups(qint64(maxRows - 1)));
}

void ExportWindowViewModel::CloseExport(const QVariant& /*sender*/)
{
    Models::CloseWindowMessage message;
    message.Sender = this;
    Platform::Messenger::Default().Send(message);
}

void ExportWindowViewModel::ButtonOnClick(const QVariant& /*sender*/)
{
    if (_storePath.isEmpty()) {
        Platform::MessageBox::Show(LangTipSavedPath());
        return;
    }
    if (!Enabled())
        return;  // an export of this dialog is running
    SetEnabled(false);
    SetLangExport(LangExporting());
    SetCloseEabled(false);
    // The task owns the view model too: the dialog may close before the export ends.
    std::shared_ptr<ExportWindowViewModel> self = shared_from_this();
    // Taken now, on the UI thread: the path this dialog shows and the conditions its records
    // window shows at the press, whatever changes after.
    const QString target = _storePath;
    const QMap<QString, QString> filter = _filterSource ? _filterSource() : Models::DataBase::QueryCmd();
    _exporting = true;
    const int running = Models::RunningExports::Begin(target);
    Models::BackgroundTask::Run([self, target, filter, running] {
        struct Ended {
            ExportWindowViewModel* vm;
            int running;
            ~Ended()
            {
                vm->_exporting = false;
                Models::RunningExports::End(running);
            }
        } ended{self.get(), running};
        self->RunExport(target, filter);
    });
}

void ExportWindowViewModel::RunExport() { RunExport(_storePath, Models::DataBase::QueryCmd()); }

void ExportWindowViewModel::RunExport(const QString& target, const QMap<QString, QString>& filter)
{
    QString failure;
    qint64 total = 0, written = 0;
    try {
        Models::Excel excel(target);
        excel.WriteMenu();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseBeforeQueryMs.load()));
        // The rows go from the store to the sheet as the query steps: none is held in memory.
        Models::ExportRowReader reader;
        qint64 step = 1;
        Models::DataBase::QueryEach(
            Models::ExportRowReader::Columns(),
            [&](qint64 count) {
                failure = RowLimitMessage(size_t(count));
                if (!failure.isEmpty())
                    return false;
                total = count;
                step = std::max<qint64>(1, (count + kProgressSteps - 1) / kProgressSteps);
                SetMaxDataNum(int(count));
                return true;
            },
            [&](sqlite3_stmt* row) {
                excel.Write(reader.Read(row));
                if (++written % step == 0 || written == total)
                    SetProgressVal(int(written));
            },
            filter);
        if (failure.isEmpty())
            failure = excel.Save(QString());
    } catch (const std::exception& e) {
        failure = QStringLiteral("Export failed: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failure = QStringLiteral("Export failed");
    }
    // The rows are read in short runs, so that storing readings never waits for an export: rows
    // deleted meanwhile are missing from the workbook, and the operator is told.
    if (failure.isEmpty() && written < total)
        failure = QStringLiteral("Exported %1 of %2 rows to %3: the other %4 rows were deleted while the export ran.")
                      .arg(NumberText::WithGroups(written), NumberText::WithGroups(total), target,
                           NumberText::WithGroups(total - written));
    else if (failure.isEmpty())
        Models::StructuredLog::Information(
            QStringLiteral("Exported %1 rows to %2").arg(NumberText::WithGroups(written), target));
    if (!failure.isEmpty()) {
        Models::StructuredLog::Error(failure);
        Platform::MessageBox::Show(failure);
    }
    SetEnabled(true);
    SetLangExport(QStringLiteral("Export"));
    SetCloseEabled(true);
}

} // namespace Velmora::ViewModels
