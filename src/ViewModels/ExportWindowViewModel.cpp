#include "ExportWindowViewModel.h"

#include "Models/BackgroundTask.h"
#include "Models/CloseWindowMessage.h"
#include "Models/DataBase.h"
#include "Models/Excel.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "Platform/Messenger.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <atomic>
#include <thread>

namespace Velmora::ViewModels {

namespace {
std::atomic<long long> pauseBeforeQueryMs{1000};

QString withGroups(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}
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
        .arg(withGroups(qint64(recordCount)), withGroups(qint64(maxRows)), withGroups(qint64(maxRows - 1)));
}

void ExportWindowViewModel::CloseExport(const QVariant& /*sender*/)
{
    Models::CloseWindowMessage message;
    message.Sender = this;
    Platform::Messenger::Default().Send(message);
}

void ExportWindowViewModel::ButtonOnClick(const QVariant& /*sender*/)
{
    if (Models::Excel::StorePath().isEmpty()) {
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
    Models::BackgroundTask::Run([self] { self->RunExport(); });
}

void ExportWindowViewModel::RunExport()
{
    QString failure;
    try {
        Models::Excel excel;
        excel.WriteMenu();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseBeforeQueryMs.load()));
        const std::vector<Models::LcrData> records = Models::DataBase::Query(1, 100);
        failure = RowLimitMessage(records.size());
        if (failure.isEmpty()) {
            SetMaxDataNum(int(records.size()));
            int written = 0;
            for (const Models::LcrData& record : records) {
                excel.Write(record);
                SetProgressVal(++written);
            }
            failure = excel.Save(QString());
        }
    } catch (const std::exception& e) {
        failure = QStringLiteral("Export failed: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failure = QStringLiteral("Export failed");
    }
    if (!failure.isEmpty()) {
        Models::StructuredLog::Error(failure);
        Platform::MessageBox::Show(failure);
    }
    SetEnabled(true);
    SetLangExport(QStringLiteral("Export"));
    SetCloseEabled(true);
}

} // namespace Velmora::ViewModels
