#include "PackedWorkbook.h"

#include "NumberText.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Velmora::Models {

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxComment = 0xffff;
// Enough of a part's start to hold the root element and, for the sheet, the start of its rows;
// enough of its end to hold what follows the rows.
constexpr size_t kKept = 64 * 1024;

uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t packedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

class Reader {
public:
    explicit Reader(int fd) : _fd(fd) {}

    // All `size` bytes at `at`, or false with `failure` set.
    bool read(void* buffer, size_t size, uint64_t at)
    {
        auto* out = static_cast<unsigned char*>(buffer);
        while (size > 0) {
            const ssize_t got = ::pread(_fd, out, size, off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failure = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            if (got == 0) {
                failure = QStringLiteral("the packed workbook ends early");
                return false;
            }
            out += got;
            size -= size_t(got);
            at += uint64_t(got);
        }
        return true;
    }

    QString failure;

private:
    int _fd;
};

// What a part inflated to: its length, checksum, and its first and last bytes.
struct Inflated {
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string head;
    std::string tail;

    void take(const unsigned char* data, size_t n)
    {
        size += n;
        crc = uint32_t(crc32_z(crc, data, n));
        if (head.size() < kKept)
            head.append(reinterpret_cast<const char*>(data), std::min(n, kKept - head.size()));
        if (n >= kKept) {
            tail.assign(reinterpret_cast<const char*>(data + n - kKept), kKept);
        } else {
            tail.append(reinterpret_cast<const char*>(data), n);
            if (tail.size() > kKept)
                tail.erase(0, tail.size() - kKept);
        }
    }
};

bool inflatePart(Reader& reader, const Entry& entry, uint64_t dataStart, Inflated& out, QString& failure)
{
    std::vector<unsigned char> in(std::min<uint64_t>(std::max<uint64_t>(entry.packedSize, 1), 1 << 20));
    if (entry.method == 0) {
        for (uint64_t done = 0; done < entry.packedSize;) {
            const size_t n = size_t(std::min<uint64_t>(in.size(), entry.packedSize - done));
            if (!reader.read(in.data(), n, dataStart + done)) {
                failure = reader.failure;
                return false;
            }
            out.take(in.data(), n);
            done += n;
        }
        return true;
    }
    if (entry.method != Z_DEFLATED) {
        failure = QStringLiteral("the part %1 is packed in an unknown way").arg(QString::fromStdString(entry.name));
        return false;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        failure = QStringLiteral("no memory to read the packed workbook back");
        return false;
    }
    std::vector<unsigned char> inflated(256 * 1024);
    uint64_t done = 0;
    int state = Z_OK;
    while (state != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (done == entry.packedSize)
                break;
            const size_t n = size_t(std::min<uint64_t>(in.size(), entry.packedSize - done));
            if (!reader.read(in.data(), n, dataStart + done)) {
                failure = reader.failure;
                inflateEnd(&stream);
                return false;
            }
            done += n;
            stream.next_in = in.data();
            stream.avail_in = uInt(n);
        }
        stream.next_out = inflated.data();
        stream.avail_out = uInt(inflated.size());
        state = inflate(&stream, Z_NO_FLUSH);
        if (state != Z_OK && state != Z_STREAM_END && state != Z_BUF_ERROR)
            break;
        out.take(inflated.data(), inflated.size() - stream.avail_out);
    }
    const bool whole = state == Z_STREAM_END && stream.avail_in == 0 && done == entry.packedSize;
    inflateEnd(&stream);
    if (!whole)
        failure = QStringLiteral("the part %1 does not inflate").arg(QString::fromStdString(entry.name));
    return whole;
}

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
    const uint64_t rowsStart = start + open.size();
    const uint64_t rowsEnd = part.size - part.tail.size() + end;
    return rowsEnd >= rowsStart ? qint64(rowsEnd - rowsStart) : -1;
}

} // namespace

QString PackedWorkbook::Check(int fd, const char* sheetPart, qint64 rowBytes)
{
    Reader reader(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const uint64_t fileSize = uint64_t(st.st_size);
    const QString noDirectory = QStringLiteral("the packed workbook has no whole zip directory");
    if (fileSize < kEndRecordSize)
        return noDirectory;

    // The end record: the last one whose comment reaches the end of the file.
    const size_t tailSize = size_t(std::min<uint64_t>(fileSize, kEndRecordSize + kMaxComment));
    std::vector<unsigned char> tail(tailSize);
    if (!reader.read(tail.data(), tailSize, fileSize - tailSize))
        return reader.failure;
    const unsigned char* end = nullptr;
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (le32(&tail[at]) == kEndOfDirectory && at + kEndRecordSize + le16(&tail[at + 20]) == tailSize) {
            end = &tail[at];
            break;
        }
    }
    if (!end)
        return noDirectory;
    const uint64_t endAt = fileSize - tailSize + uint64_t(end - tail.data());
    const uint16_t count = le16(end + 10);
    const uint32_t directorySize = le32(end + 12);
    const uint32_t directoryAt = le32(end + 16);
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != count || count == 0xffff
        || directoryAt == 0xffffffff || uint64_t(directoryAt) + directorySize > endAt)
        return noDirectory;

    std::vector<unsigned char> directory(directorySize);
    if (directorySize > 0 && !reader.read(directory.data(), directorySize, directoryAt))
        return reader.failure;
    std::vector<Entry> entries;
    size_t at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || le32(&directory[at]) != kDirectoryEntry)
            return noDirectory;
        const unsigned char* e = &directory[at];
        const size_t nameLength = le16(e + 28), extraLength = le16(e + 30), commentLength = le16(e + 32);
        if (at + 46 + nameLength + extraLength + commentLength > directory.size())
            return noDirectory;
        Entry entry;
        entry.flags = le16(e + 8);
        entry.method = le16(e + 10);
        entry.crc = le32(e + 16);
        entry.packedSize = le32(e + 20);
        entry.size = le32(e + 24);
        entry.offset = le32(e + 42);
        entry.name.assign(reinterpret_cast<const char*>(e + 46), nameLength);
        // Sizes past 4 GiB (zip64) or encrypted parts: libxlsxwriter as used here makes neither.
        if (entry.packedSize == 0xffffffff || entry.size == 0xffffffff || entry.offset == 0xffffffff
            || (entry.flags & 1))
            return QStringLiteral("the part %1 cannot be read back").arg(QString::fromStdString(entry.name));
        entries.push_back(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }

    bool sheetSeen = false;
    for (const Entry& entry : entries) {
        const QString name = QString::fromStdString(entry.name);
        unsigned char local[30];
        if (entry.offset + sizeof local > directoryAt || !reader.read(local, sizeof local, entry.offset)
            || le32(local) != kLocalHeader)
            return reader.failure.isEmpty() ? QStringLiteral("the part %1 is not where the zip directory says").arg(name)
                                            : reader.failure;
        const uint64_t dataStart = entry.offset + sizeof local + le16(local + 26) + le16(local + 28);
        if (dataStart + entry.packedSize > directoryAt)
            return QStringLiteral("the part %1 is not where the zip directory says").arg(name);

        Inflated part;
        QString failure;
        if (!inflatePart(reader, entry, dataStart, part, failure))
            return failure;
        if (part.size != entry.size || part.crc != entry.crc)
            return QStringLiteral("the part %1 does not read back as it was packed").arg(name);
        if (!endsWithEndTag(part.tail, rootName(part.head)))
            return QStringLiteral("the part %1 is cut short; the disk may have filled while the workbook was packed")
                .arg(name);
        if (entry.name == sheetPart) {
            sheetSeen = true;
            const qint64 found = rowBytesOf(part);
            if (found != rowBytes)
                return QStringLiteral("the part %1 holds %2 of the %3 bytes of rows written; the disk may have "
                                      "filled while the workbook was packed")
                    .arg(name, NumberText::WithGroups(std::max<qint64>(found, 0)),
                         NumberText::WithGroups(rowBytes));
        }
    }
    if (!sheetSeen)
        return QStringLiteral("the part %1 is missing").arg(QString::fromLatin1(sheetPart));
    return QString();
}

} // namespace Velmora::Models
