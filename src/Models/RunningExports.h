#pragma once

namespace Velmora::Models {

// Exports started and not yet ended, from the press of Export until the workbook is saved (or
// the export has failed) and its scratch folder is gone: the program's exit waits for them.
class RunningExports {
public:
    RunningExports() = delete;

    static void Begin();
    static void End();
    static int Count();
};

} // namespace Velmora::Models
