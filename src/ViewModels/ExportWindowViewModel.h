#pragma once

#include "ViewModelBase.h"

#include <atomic>
#include <chrono>
#include <QMap>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

namespace Velmora::ViewModels {

// The export dialog's view model: runs one export at a time on a background thread.
//
// Always owned through the shared pointer that Create returns: a running export holds it too, so
// the dialog may close (and drop its reference) while the export goes on to save the file.
class ExportWindowViewModel : public ViewModelBase,
                              public std::enable_shared_from_this<ExportWindowViewModel> {
    Q_OBJECT
public:
    // The last reference may be dropped on the export thread; the object is then deleted on its
    // own (UI) thread.
    static std::shared_ptr<ExportWindowViewModel> Create();

    VM_PROPERTY(int, ProgressVal, 0)
    VM_PROPERTY(bool, Enabled, true)
    VM_PROPERTY(bool, CloseEabled, true)
    VM_PROPERTY(int, MaxDataNum, 100)

    VM_COMMAND(CloseExportCommand, CloseExport)
    VM_COMMAND(ButtonOnClickCommand, ButtonOnClick)

public:
    void CloseExport(const QVariant& sender);
    void ButtonOnClick(const QVariant& sender);

    // This dialog's export path: the file its picker chose, empty until then. An export writes to
    // the path held when its button is pressed. Set and read on the UI thread.
    const QString& StorePath() const { return _storePath; }
    void SetStorePath(const QString& path) { _storePath = path; }

    // From the press of Export until its task has ended: the workbook saved or the failure shown.
    bool Exporting() const { return _exporting.load(); }

    // Where an export takes its filter from when its button is pressed: the records window that
    // opened the dialog hands in the choices it shows. Without a source, the filter map as it
    // stands. Called on the UI thread.
    using FilterSource = std::function<QMap<QString, QString>()>;
    void SetFilterSource(FilterSource source) { _filterSource = std::move(source); }

    // The export task's body, run synchronously on the calling thread: header, pause, count,
    // each row written as the query steps with progress, save to `target`, back to idle. The
    // saved export is logged; a failure, or a workbook that lacks rows deleted while the export
    // ran, is shown in the message box and logged. Without arguments it writes to StorePath()
    // with the filter map as it stands.
    void RunExport();
    void RunExport(const QString& target, const QMap<QString, QString>& filter);

    // The pause between the header and the query (1000 ms); tests and benchmarks shorten it.
    static void SetPauseBeforeQuery(std::chrono::milliseconds pause);

    // The refusal for an export whose rows (header included) do not fit on one worksheet;
    // empty when `recordCount` fits.
    static QString RowLimitMessage(std::size_t recordCount);

private:
    ExportWindowViewModel() = default;

    FilterSource _filterSource;
    QString _storePath;
    std::atomic<bool> _exporting{false};
};

} // namespace Velmora::ViewModels
