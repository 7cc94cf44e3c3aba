#include "PackedWorkbook.h"

#include "NumberText.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Velmora::Models {

namespace {

// Enough of a part's start to hold the root element and, for the sheet, the start of its rows;
// enough of its end to hold what follows the rows.
constexpr size_t kKept = 64 * 1024;

// The workbook as minizip reads it: through the caller's descriptor, at positions of its own.
struct Source {
    int fd;
    ZPOS64_T size;
    ZPOS64_T at = 0;
    int error = 0;  // the system's reason why a read failed
};

voidpf openSource(voidpf opaque, const void*, int) { return opaque; }

uLong readSource(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* source = static_cast<Source*>(stream);
    auto* out = static_cast<char*>(buffer);
    uLong done = 0;
    while (done < size) {
        const ssize_t got = ::pread(source->fd, out + done, size - done, off_t(source->at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            source->error = errno;
        if (got <= 0)
            break;
        done += uLong(got);
        source->at += ZPOS64_T(got);
    }
    return done;
}

uLong writeSource(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T tellSource(voidpf, voidpf stream) { return static_cast<Source*>(stream)->at; }

long seekSource(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* source = static_cast<Source*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: source->at = offset; return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: source->at += offset; return 0;
    case ZLIB_FILEFUNC_SEEK_END: source->at = source->size + offset; return 0;
    default: return -1;
    }
}

int closeSource(voidpf, voidpf) { return 0; }

int sourceError(voidpf, voidpf stream) { return static_cast<Source*>(stream)->error; }

// What a part inflated to: its length and its first and last bytes.
struct Inflated {
    ZPOS64_T size = 0;
    std::string head;
    std::string tail;

    void take(const char* data, size_t n)
    {
        size += n;
        if (head.size() < kKept)
            head.append(data, std::min(n, kKept - head.size()));
        if (n >= kKept) {
            tail.assign(data + n - kKept, kKept);
        } else {
            tail.append(data, n);
            if (tail.size() > kKept)
                tail.erase(0, tail.size() - kKept);
        }
    }
};

// The name of the first element after the XML declaration.
std::string_view rootName(std::string_view text)
{
    size_t at = 0;
    for (;;) {
        at = text.find('<', at);
        if (at == std::string_view::npos || at + 1 >= text.size())
            return {};
        if (text[at + 1] != '?' && text[at + 1] != '!')
            break;
        ++at;
    }
    const size_t start = at + 1;
    size_t end = start;
    while (end < text.size() && !std::strchr(" \t\r\n/>", text[end]))
        ++end;
    return text.substr(start, end - start);
}

bool endsWithEndTag(std::string_view tail, std::string_view root)
{
    while (!tail.empty() && std::strchr(" \t\r\n", tail.back()))
        tail.remove_suffix(1);
    const std::string endTag = "</" + std::string(root) + ">";
    return !root.empty() && tail.size() >= endTag.size() && tail.substr(tail.size() - endTag.size()) == endTag;
}

// The length of the rows between <sheetData> and </sheetData>, or -1 when the part holds no such
// span; 0 for an empty <sheetData/>.
qint64 rowBytesOf(const Inflated& part)
{
    static constexpr std::string_view open = "<sheetData>";
    static constexpr std::string_view close = "</sheetData>";
    if (part.head.find("<sheetData/>") != std::string::npos)
        return 0;
    const size_t start = part.head.find(open);
    const size_t end = part.tail.rfind(close);
    if (start == std::string::npos || end == std::string::npos)
        return -1;
    const ZPOS64_T rowsStart = start + open.size();
    const ZPOS64_T rowsEnd = part.size - part.tail.size() + end;
    return rowsEnd >= rowsStart ? qint64(rowsEnd - rowsStart) : -1;
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString noDirectory() { return QStringLiteral("the packed workbook has no whole zip directory"); }

// The part the zip stands at, read whole: empty, or what is wrong with it.
QString readPart(unzFile zip, const Source& source, const QString& name, const unz_file_info64& info,
                 Inflated& part)
{
    // Encrypted parts: libxlsxwriter makes none.
    if (info.flag & 1)
        return QStringLiteral("the part %1 cannot be read back").arg(name);
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return source.error ? systemError(source.error)
                            : QStringLiteral("the part %1 is not where the zip directory says").arg(name);
    std::vector<char> buffer(256 * 1024);
    int got;
    while ((got = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0)
        part.take(buffer.data(), size_t(got));
    // The checksum is compared once the part has been read to the length its directory gives.
    const int closed = unzCloseCurrentFile(zip);
    if (source.error)
        return systemError(source.error);
    if (got < 0)
        return QStringLiteral("the part %1 does not inflate").arg(name);
    if (closed != UNZ_OK || part.size != info.uncompressed_size)
        return QStringLiteral("the part %1 does not read back as it was packed").arg(name);
    return QString();
}

// The part the zip stands at, checked: empty, or what is wrong with it. `sheetSeen` is set when it
// is the sheet.
QString checkPart(unzFile zip, const Source& source, const char* sheetPart, qint64 rowBytes, bool& sheetSeen)
{
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return noDirectory();
    std::string name(info.size_filename, '\0');
    unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0);
    const QString shown = QString::fromStdString(name);

    Inflated part;
    if (QString failure = readPart(zip, source, shown, info, part); !failure.isEmpty())
        return failure;
    if (!endsWithEndTag(part.tail, rootName(part.head)))
        return QStringLiteral("the part %1 is cut short; the disk may have filled while the workbook was packed")
            .arg(shown);
    if (name != sheetPart)
        return QString();
    sheetSeen = true;
    const qint64 found = rowBytesOf(part);
    if (found == rowBytes)
        return QString();
    return QStringLiteral("the part %1 holds %2 of the %3 bytes of rows written; the disk may have filled while "
                          "the workbook was packed")
        .arg(shown, NumberText::WithGroups(std::max<qint64>(found, 0)), NumberText::WithGroups(rowBytes));
}

} // namespace

QString PackedWorkbook::Check(int fd, const char* sheetPart, qint64 rowBytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return systemError(errno);
    Source source{fd, ZPOS64_T(st.st_size)};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openSource;
    functions.zread_file = readSource;
    functions.zwrite_file = writeSource;
    functions.ztell64_file = tellSource;
    functions.zseek64_file = seekSource;
    functions.zclose_file = closeSource;
    functions.zerror_file = sourceError;
    functions.opaque = &source;

    const unzFile zip = unzOpen2_64("", &functions);
    if (!zip)
        return source.error ? systemError(source.error) : noDirectory();
    QString failure;
    bool sheetSeen = false;
    int step = unzGoToFirstFile(zip);
    for (; step == UNZ_OK && failure.isEmpty(); step = unzGoToNextFile(zip))
        failure = checkPart(zip, source, sheetPart, rowBytes, sheetSeen);
    unzClose(zip);
    if (!failure.isEmpty())
        return failure;
    if (step != UNZ_END_OF_LIST_OF_FILE)
        return source.error ? systemError(source.error) : noDirectory();
    if (!sheetSeen)
        return QStringLiteral("the part %1 is missing").arg(QString::fromLatin1(sheetPart));
    return QString();
}

} // namespace Velmora::Models
