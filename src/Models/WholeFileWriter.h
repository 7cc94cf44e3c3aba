#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace Velmora::Models {

// Replaces a file with new content only once every byte of it is written and flushed to disk:
// the content goes to a temporary file beside the target, which is then renamed over it. On any
// failure (a full disk, a folder that cannot be written) the old file stays as it was and the
// temporary one is removed.
class WholeFileWriter {
public:
    WholeFileWriter() = delete;

    // Throws std::runtime_error naming the file, the step that failed and the system's reason.
    static void Write(const QString& path, const QByteArray& bytes);

    // Makes a file that does not exist yet, without flushing it to disk first: for content whose
    // loss in a crash costs nothing, such as a settings file that holds no settings yet. Never
    // replaces a file; throws like Write (step "create") when the file exists or cannot be made.
    // Through a link to no file yet, the file it names is made.
    static void CreateNew(const QString& path, const QByteArray& bytes);

    // The file that writing `path` replaces or makes: the one a symbolic link points to, so that
    // the link stays a link, also when that file does not exist yet; `path` itself when it is no
    // link, or one of links that lead round in a ring.
    static QString LinkTarget(const QString& path);

    // Writes all `size` bytes to `fd`, however the system splits the write. Returns 0, or the
    // system's error (ENOSPC for a write that takes nothing: a full disk).
    static int WriteAll(int fd, const char* data, size_t size);
};

} // namespace Velmora::Models
