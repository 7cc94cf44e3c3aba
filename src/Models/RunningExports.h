#pragma once

#include <QString>
#include <QStringList>

namespace Velmora::Models {

// Exports started and not yet ended, from the press of Export until the workbook is saved (or
// the export has failed) and its scratch folder is gone: the program's exit waits for them, and
// names the ones it ends without.
class RunningExports {
public:
    RunningExports() = delete;

    // Returns the export's number, for End.
    static int Begin(const QString& target);
    static void End(int id);
    static int Count();

    // For a program that ends without waiting for them: the targets of the exports still running,
    // in the order they started. Their scratch folders are removed first, and no export makes a
    // new one afterwards, so nothing of them is left behind when the process ends.
    static QStringList Abandon();
};

} // namespace Velmora::Models
