#pragma once

// Include in one file of a test program: every fsync of that program is recorded, then made (a
// definition in the program itself is the one its calls reach).

#include <QFile>
#include <QString>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Velmora::Tests {

// A file flushed to disk, as it stood at the flush.
struct SyncedFile {
    dev_t device;
    ino_t inode;
    off_t size;
    QString path;  // the name it had then
};

inline std::mutex& SyncedMutex()
{
    static std::mutex mutex;
    return mutex;
}

inline std::vector<SyncedFile>& Synced()
{
    static std::vector<SyncedFile> synced;
    return synced;
}

// The flushes recorded since the last call.
inline std::vector<SyncedFile> TakeSynced()
{
    std::lock_guard lock(SyncedMutex());
    return std::exchange(Synced(), {});
}

// Among the flushes recorded since the last TakeSynced, the one of the file that `path` names now.
inline std::optional<SyncedFile> FlushOf(const QString& path)
{
    struct stat now {};
    if (::stat(QFile::encodeName(path).constData(), &now) != 0)
        return std::nullopt;
    for (const SyncedFile& file : TakeSynced())
        if (file.device == now.st_dev && file.inode == now.st_ino)
            return file;
    return std::nullopt;
}

} // namespace Velmora::Tests

extern "C" int fsync(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        std::lock_guard lock(Velmora::Tests::SyncedMutex());
        Velmora::Tests::Synced().push_back({info.st_dev, info.st_ino, info.st_size, path});
    }
    return int(::syscall(SYS_fsync, fd));
}
