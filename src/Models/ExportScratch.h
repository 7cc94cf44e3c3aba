#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace Velmora::Models {

// The private folder ".velmora-export-XXXXXX" beside an export's target that holds the workbook
// while it is built, and libxlsxwriter's scratch files. The folder is locked (flock on the folder
// itself) for as long as its object lives, so that an export into the same folder, in this process
// or another, tells a folder in use from one that a killed process left: only the latter is
// removed.
class ExportScratch {
public:
    // The start of every hidden name the export makes beside its target.
    static constexpr char kStem[] = ".velmora-export-";

    ExportScratch(const ExportScratch&) = delete;
    ExportScratch& operator=(const ExportScratch&) = delete;
    // Removes the folder and the files in it.
    ~ExportScratch();

    // Removes the folders that ended exports left in `folder`, then makes and locks a new one
    // there. Returns null with errno set when no folder can be made.
    static std::unique_ptr<ExportScratch> Make(const QString& folder);

    // Removes the folders in `folder` that no live export holds; returns how many.
    static int RemoveAbandoned(const QString& folder);

    // Removes the folders of this process's exports that are still running, and lets no export
    // make a new one: for a process that is about to end without finishing them. An abort passes
    // false for `wait`, since the aborting thread may be inside this class: then nothing is done.
    static void RemoveAllOfThisProcess(bool wait = false);

    const QByteArray& Path() const { return _path; }

private:
    ExportScratch(QByteArray path, int lockFd);
    void Remove();

    QByteArray _path;
    int _lockFd = -1;  // the folder itself, opened and locked
    bool _removed = false;
};

} // namespace Velmora::Models
