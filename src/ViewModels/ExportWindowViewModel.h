#pragma once

#include "ViewModelBase.h"

#include <chrono>
#include <cstddef>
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

    // The export task's body, run synchronously on the calling thread: header, pause, count,
    // each row written as the query steps with progress, save, back to idle. A failure is shown
    // in the message box and logged.
    void RunExport();

    // The pause between the header and the query (1000 ms); tests and benchmarks shorten it.
    static void SetPauseBeforeQuery(std::chrono::milliseconds pause);

    // The refusal for an export whose rows (header included) do not fit on one worksheet;
    // empty when `recordCount` fits.
    static QString RowLimitMessage(std::size_t recordCount);

private:
    ExportWindowViewModel() = default;
};

} // namespace Velmora::ViewModels
