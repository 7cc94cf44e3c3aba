#include "ExportScratch.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Velmora::Models {

namespace {

constexpr const char* kStem = ExportScratch::kStem;
constexpr size_t kStemLength = sizeof(ExportScratch::kStem) - 1;
constexpr size_t kNameLength = kStemLength + 6;  // mkdtemp's six characters

struct Registry {
    std::mutex mutex;
    std::set<ExportScratch*> live;
    bool closed = false;  // the process is ending without its exports
};

// Never destroyed: an abort may read it while the process ends.
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

std::vector<std::string> namesIn(int folderFd)
{
    std::vector<std::string> names;
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The folder holds files only: the workbook being built (libxlsxwriter's scratch files have no
// name). Anything else stays, and so does the folder.
void removeFilesIn(int folderFd)
{
    for (const std::string& name : namesIn(folderFd))
        ::unlinkat(folderFd, name.c_str(), 0);
}

bool isScratchName(const char* name)
{
    return std::strncmp(name, kStem, kStemLength) == 0 && std::strlen(name) == kNameLength;
}

} // namespace

ExportScratch::ExportScratch(QByteArray path, int lockFd) : _path(std::move(path)), _lockFd(lockFd) {}

ExportScratch::~ExportScratch()
{
    {
        std::lock_guard lock(registry().mutex);
        registry().live.erase(this);
    }
    Remove();
    ::close(_lockFd);  // the lock goes last: no one sees the folder unlocked while it exists
}

void ExportScratch::Remove()
{
    if (_removed)
        return;
    _removed = true;
    removeFilesIn(_lockFd);
    ::rmdir(_path.constData());
}

std::unique_ptr<ExportScratch> ExportScratch::Make(const QString& folder)
{
    RemoveAbandoned(folder);
    const QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QLatin1String(kStem) + QStringLiteral("XXXXXX")));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray path = pattern;
        if (!::mkdtemp(path.data()))
            return nullptr;
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;  // taken for abandoned before it was locked
            const int error = errno;
            ::rmdir(path.constData());
            errno = error;
            return nullptr;
        }
        // Another export may hold it for a moment, to look whether it is abandoned. Where the
        // filesystem has no such locks, nobody can remove it either.
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);  // it was removed as abandoned before we locked it
            continue;
        }
        std::unique_ptr<ExportScratch> scratch(new ExportScratch(std::move(path), fd));
        {
            std::lock_guard lock(registry().mutex);
            if (!registry().closed) {
                registry().live.insert(scratch.get());
                return scratch;
            }
        }
        scratch.reset();  // removes it: the process is ending without its exports
        errno = ECANCELED;
        return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

int ExportScratch::RemoveAbandoned(const QString& folder)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return 0;
    int removed = 0;
    for (const std::string& name : namesIn(folderFd)) {
        if (!isScratchName(name.c_str()))
            continue;
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Locked: a live export's. No lock to be had: nobody can tell, so it stays.
        const bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0
                               && st.st_uid == ::geteuid();
        if (abandoned) {
            removeFilesIn(fd);
            if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::close(folderFd);
    return removed;
}

void ExportScratch::RemoveAllOfThisProcess(bool wait)
{
    Registry& r = registry();
    if (wait)
        r.mutex.lock();
    else if (!r.mutex.try_lock())
        return;
    r.closed = true;
    for (ExportScratch* scratch : r.live)
        scratch->Remove();
    r.mutex.unlock();
}

} // namespace Velmora::Models
