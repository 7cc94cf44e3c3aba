#pragma once

#include <QByteArray>
#include <QString>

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
};

} // namespace Velmora::Models
