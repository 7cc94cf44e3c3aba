#include "WholeFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Velmora::Models {

namespace {
constexpr int kMaxLinks = 40;  // as many links as the system follows in one path
} // namespace

int WholeFileWriter::WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        data += written;
        size -= size_t(written);
    }
    return 0;
}

QString WholeFileWriter::LinkTarget(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    if (info.exists())
        return info.canonicalFilePath();
    // A link to no file yet: writing makes the file that the last link of the chain names, as
    // opening the path to write would. Its folder is taken as the system resolves it.
    QByteArray current = QFile::encodeName(path);
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            const qsizetype slash = current.lastIndexOf('/');
            const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : current.left(slash);
            char resolved[PATH_MAX];
            if (!::realpath(folder.constData(), resolved))
                return QFile::decodeName(current);
            const QByteArray name = current.mid(slash + 1);
            return QFile::decodeName(QByteArray(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name);
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target)
            break;
        const QByteArray next(target, length);
        const qsizetype slash = current.lastIndexOf('/');
        current = next.startsWith('/') || slash < 0 ? next : current.left(slash + 1) + next;
    }
    return path;  // links in a ring: there is no file to write through to
}

void WholeFileWriter::Write(const QString& path, const QByteArray& bytes)
{
    static std::atomic<unsigned> counter{0};
    const QByteArray target = QFile::encodeName(LinkTarget(path));
    const QByteArray temp = target + ".tmp-" + QByteArray::number(qint64(::getpid())) + '-'
                            + QByteArray::number(++counter);

    auto fail = [&](const char* step, int error) {
        ::unlink(temp.constData());
        throw std::runtime_error(QStringLiteral("Couldn't write '%1' (%2): %3. The file was left as it was.")
                                     .arg(path, QString::fromLatin1(step),
                                          QString::fromStdString(std::generic_category().message(error)))
                                     .toStdString());
    };

    // The new file keeps the old one's permissions: created with them, less the umask, then given
    // them whole. Where the file system keeps no modes the change may fail; the file then has at
    // most the old permissions, never more.
    mode_t mode = 0666;
    struct stat existing {};
    const bool replacing = ::stat(target.constData(), &existing) == 0;
    if (replacing)
        mode = existing.st_mode & 07777;

    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        throw std::runtime_error(QStringLiteral("Couldn't write '%1' (create): %2. The file was left as it was.")
                                     .arg(path, QString::fromStdString(std::generic_category().message(error)))
                                     .toStdString());
    }
    if (replacing)
        (void)::fchmod(fd, mode);
    if (const int error = WriteAll(fd, bytes.constData(), size_t(bytes.size()))) {
        ::close(fd);
        fail("write", error);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("flush", error);
    }
    if (::close(fd) != 0)
        fail("close", errno);
    if (::rename(temp.constData(), target.constData()) != 0)
        fail("rename", errno);
}

void WholeFileWriter::CreateNew(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(LinkTarget(path));
    auto fail = [&](const char* step, int error) {
        throw std::runtime_error(QStringLiteral("Couldn't write '%1' (%2): %3.")
                                     .arg(path, QString::fromLatin1(step),
                                          QString::fromStdString(std::generic_category().message(error)))
                                     .toStdString());
    };
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("create", errno);
    if (const int error = WriteAll(fd, bytes.constData(), size_t(bytes.size()))) {
        ::close(fd);
        ::unlink(target.constData());
        fail("write", error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        fail("close", error);
    }
}

} // namespace Velmora::Models
