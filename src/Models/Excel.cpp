#include "Excel.h"

#include "ClockTimeText.h"
#include "ExportScratch.h"
#include "NumberText.h"
#include "PackedWorkbook.h"
#include "SheetText.h"
#include "WholeFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace Velmora::Models {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "yyyy-MM-dd HH:mm:ss" of a clock time, without QDateTime's per-call pattern parsing: this runs
// once per exported row.
void formatClockTime(qint64 clockMsecs, char out[20])
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    ClockTimeText::Split(clockMsecs, year, month, day, hour, minute, second, msec);

    auto put = [](char* at, int value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            at[i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(out, year < 0 ? 0 : year % 10000, 4);
    out[4] = '-';
    put(out + 5, month, 2);
    out[7] = '-';
    put(out + 8, day, 2);
    out[10] = ' ';
    put(out + 11, hour, 2);
    out[13] = ':';
    put(out + 14, minute, 2);
    out[16] = ':';
    put(out + 17, second, 2);
    out[19] = '\0';
}

QString kitError(const char* what, lxw_error error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(lxw_strerror(error)));
}

void check(lxw_error error, const char* what)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(kitError(what, error).toStdString());
}

// The system's reason why writing the rows' scratch file failed, 0 while it has not. The stream
// keeps only the mark of a failure, so the write is tried again for its reason.
int scratchError(FILE* file)
{
    if (!file || !std::ferror(file))
        return 0;
    errno = 0;
    if (std::fflush(file) != 0 && errno != 0)
        return errno;
    return EIO;
}

// Whether `folder` has room for `bytes` more: the room is taken and given back at once. Returns 0,
// or the system's reason why not.
int roomFor(const QByteArray& folder, qint64 bytes)
{
    const QByteArray path = folder + "/room";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::unlink(path.constData());
    int error;
    do
        error = ::posix_fallocate(fd, 0, off_t(bytes));
    while (error == EINTR);
    ::close(fd);
    // A filesystem that cannot say: the workbook is read back after it is packed all the same.
    return error == EOPNOTSUPP || error == EINVAL ? 0 : error;
}

// A new, hidden file in `folder`, created with the mode any new file gets there (0666 less the
// umask, or the folder's default ACL). Returns its descriptor, or -1 with errno set.
int createBeside(const QString& folder, QByteArray& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = QStringLiteral("%1%2.tmp")
                                      .arg(QLatin1String(ExportScratch::kStem))
                                      .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        path = QFile::encodeName(QDir(folder).filePath(candidate));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The mode an existing target has, so that the file that replaces it keeps it.
bool existingMode(const QByteArray& target, mode_t& mode)
{
    struct stat st {};
    if (::stat(target.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    mode = st.st_mode & 07777;
    return true;
}

// Beyond the rows, what packing writes of the sheet and the workbook's other parts before the
// rows' scratch file is let go.
constexpr qint64 kPackingRoom = 64 * 1024;

constexpr const char* kHeader[] = {"ID",         "Functions", "Parameters", "Model",     "Speed",
                                   "Range",      "Frequency", "Level",      "Bias",      "Comparison",
                                   "Nominal",    "Tolerance", "Value",      "Para",      "Measure time"};

} // namespace

struct Excel::Impl {
    // A private folder beside the target holds the workbook while it is built and libxlsxwriter's
    // scratch files; it is removed when the object ends, also after a failure.
    std::unique_ptr<ExportScratch> scratchFolder;
    QByteArray buildPath;       // <folder>/<name>: written when the workbook closes, then moved
    bool buildExists = false;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    bool closed = false;        // the workbook has been written to buildPath, or given up
    bool moved = false;         // ... and moved to its target
    // UTF-8 of interned codes, keyed by the text's storage. An entry holds its QString, so the
    // storage cannot be freed and reused by another text while the entry lives.
    struct Utf8Entry {
        QString text;
        std::string utf8;
    };
    std::unordered_map<const QChar*, Utf8Entry> codeUtf8;
    std::string scratch[2];
    SheetText cellText;

    std::string_view utf8(const Code& code)
    {
        if (code.isNull())
            return {};
        QString text = code;
        auto it = codeUtf8.find(text.constData());
        if (it == codeUtf8.end()) {
            if (codeUtf8.size() >= 4096)
                codeUtf8.clear();  // many distinct texts: stay small
            const QChar* key = text.constData();
            std::string bytes = text.toUtf8().toStdString();
            it = codeUtf8.emplace(key, Utf8Entry{std::move(text), std::move(bytes)}).first;
        }
        return it->second.utf8;
    }

    // Copied, so that a NUL byte follows it.
    std::string_view utf8(const ShortText& text, std::string& buffer)
    {
        if (text.isNull())
            return {};
        buffer.assign(text.utf8());
        return buffer;
    }

    // Writes the row still held in memory to the rows' scratch file and flushes that file; then
    // `rowBytes` is the length of the sheet's rows as packing copies them. Returns 0 or the
    // system's reason why the rows could not be written.
    int finishRows(qint64& rowBytes)
    {
        rowBytes = 0;
        FILE* rows = sheet ? sheet->optimize_tmpfile : nullptr;
        if (!rows)
            return 0;
        if (sheet->optimize_row)
            lxw_worksheet_write_single_row(sheet);
        if (const int error = scratchError(rows))
            return error;
        errno = 0;
        if (std::fflush(rows) != 0)
            return errno != 0 ? errno : EIO;
        const off_t end = ::ftello(rows);
        if (end < 0)
            return errno;
        rowBytes = end;
        return 0;
    }

    // Reads the packed workbook back and flushes it to disk, so that what takes the target's name
    // is whole there. Returns what is wrong, empty when nothing is.
    QString checkBuild(qint64 rowBytes)
    {
        const int fd = ::open(buildPath.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return systemError(errno);
        QString failure = PackedWorkbook::Check(fd, "xl/worksheets/sheet1.xml", rowBytes);
        if (failure.isEmpty() && ::fsync(fd) != 0)
            failure = systemError(errno);
        ::close(fd);
        return failure;
    }

    // Writes the workbook to buildPath; on failure nothing of it is left and `systemError` holds
    // the system's reason where the kit's failure has one.
    lxw_error close(int& systemError)
    {
        errno = 0;
        const lxw_error error = workbook_close(workbook);
        systemError = errno;
        workbook = nullptr;
        sheet = nullptr;
        closed = true;
        releaseScratch();
        buildExists = error == LXW_NO_ERROR;
        if (!buildExists)
            removeWorkDir();
        return error;
    }

    // Drops the workbook without writing it: its rows' scratch file is closed here, as only
    // writing the workbook would close it.
    void discard()
    {
        if (sheet && sheet->optimize_tmpfile) {
            std::fclose(sheet->optimize_tmpfile);
            sheet->optimize_tmpfile = nullptr;
            sheet->file = nullptr;
        }
        lxw_workbook_free(workbook);
        workbook = nullptr;
        sheet = nullptr;
        closed = true;
        releaseScratch();
    }

    // libxlsxwriter removes a scratch file's name at once but keeps it open, and a failed write
    // of the workbook leaves some open: their space (the size of the sheet's text) would stay
    // taken until the program ends. Once the workbook is gone, whatever is still open in the
    // private folder is such a file.
    void releaseScratch() const
    {
        if (!scratchFolder)
            return;
        const QByteArray prefix = scratchFolder->Path() + '/';
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
            bool ok = false;
            const int fd = name.toInt(&ok);
            if (ok && QFile::encodeName(QFile::symLinkTarget(fds.filePath(name))).startsWith(prefix))
                ::close(fd);
        }
    }

    void removeWorkDir()
    {
        buildExists = false;
        scratchFolder.reset();
    }
};

Excel::Excel(const QString& target) : _target(target), _impl(std::make_unique<Impl>())
{
    // Scratch space is as large as the sheet's text (about 1.6 GB for a million rows): it goes
    // where the workbook goes, not to a temporary folder that may be small or held in memory.
    // Through a link, that is beside the file the link points to.
    const QFileInfo info(target.isEmpty() ? QString() : WholeFileWriter::LinkTarget(target));
    const QString folder = target.isEmpty() ? QDir::tempPath() : info.absolutePath();
    const QString name = target.isEmpty() ? QStringLiteral("velmora-export.xlsx") : info.fileName();
    auto failure = [&](const QString& why) {
        return std::runtime_error(
            (target.isEmpty() ? QStringLiteral("Cannot make the workbook in the temporary folder %1: %2").arg(folder, why)
                              : QStringLiteral("Cannot save the workbook to %1: %2").arg(target, why))
                .toStdString());
    };

    _impl->scratchFolder = ExportScratch::Make(folder);
    if (!_impl->scratchFolder)
        throw failure(systemError(errno));
    _impl->buildPath = _impl->scratchFolder->Path() + '/' + QFile::encodeName(name);

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(_impl->scratchFolder->Path().constData());
    _impl->workbook = workbook_new_opt(_impl->buildPath.constData(), &options);
    if (!_impl->workbook) {
        _impl->removeWorkDir();
        throw failure(QStringLiteral("cannot create the workbook"));
    }
    errno = 0;
    _impl->sheet = workbook_add_worksheet(_impl->workbook, "Sheet1");
    if (!_impl->sheet) {
        const int error = errno;
        _impl->discard();
        _impl->removeWorkDir();
        throw failure(error ? systemError(error)
                            : QStringLiteral("cannot add the worksheet (no room for scratch files in %1)").arg(folder));
    }
}

Excel::~Excel()
{
    if (_impl->workbook)
        _impl->discard();
    _impl->removeWorkDir();
}

void Excel::WriteMenu()
{
    for (lxw_col_t col = 0; col < 15; ++col)
        check(worksheet_write_string(_impl->sheet, 0, col, kHeader[col], nullptr), "Cannot write the header");
}

void Excel::Write(const LcrData& data)
{
    Row row;
    row.Id = data.Id;
    const Code* codes[] = {&data.DetModule, &data.Args,     &data.Model, &data.Speed,
                           &data.Range,     &data.Cycle,    &data.DianPing, &data.Bias,
                           &data.Compare,   &data.Std,      &data.RongXian};
    int col = 0;
    for (const Code* code : codes)
        row.Texts[col++] = _impl->utf8(*code);
    row.Texts[col++] = _impl->utf8(data.show_main, _impl->scratch[0]);
    row.Texts[col++] = _impl->utf8(data.show_sec, _impl->scratch[1]);
    row.ClockMsecs = data.CurDateTime.utcMsecs + qint64(data.CurDateTime.offsetSeconds) * 1000;
    Write(row);
}

void Excel::Write(const Row& data)
{
    if (!_impl->sheet)
        throw std::logic_error("The workbook has already been saved");
    if (_rowI >= MaxRows)
        throw std::out_of_range(
            QStringLiteral("A worksheet holds at most %1 rows").arg(NumberText::WithGroups(MaxRows)).toStdString());
    ++_rowI;
    const lxw_row_t row = lxw_row_t(_rowI - 1);
    lxw_worksheet* sheet = _impl->sheet;

    check(worksheet_write_number(sheet, row, 0, double(data.Id), nullptr), "Cannot write a row");
    for (lxw_col_t col = 1; col <= 13; ++col) {
        const std::string_view text = data.Texts[col - 1];
        if (text.data())
            check(worksheet_write_string(sheet, row, col, _impl->cellText.Of(text), nullptr), "Cannot write a row");
    }
    char time[20];
    formatClockTime(data.ClockMsecs, time);
    check(worksheet_write_string(sheet, row, 14, time, nullptr), "Cannot write a row");
    // The kit does not look at its writes of the rows' scratch file: a full disk is seen here,
    // not rows later as a workbook that lacks them.
    if (const int error = scratchError(sheet->optimize_tmpfile))
        throw std::runtime_error(
            QStringLiteral("Cannot save the workbook to %1: %2").arg(_target, systemError(error)).toStdString());
}

QString Excel::Save(const QString& /*unused*/)
{
    try {
        if (_impl->moved)
            return QStringLiteral("The workbook has already been saved");
        const QString& target = _target;
        if (target.isEmpty())
            return QStringLiteral("No save path has been chosen");
        auto failed = [&target](const QString& why) {
            return QStringLiteral("Cannot save the workbook to %1: %2").arg(target, why);
        };

        if (!_impl->closed) {
            auto giveUp = [this, &failed](int error) {
                _impl->discard();
                _impl->removeWorkDir();
                return failed(systemError(error));
            };
            qint64 rowBytes = 0;
            if (const int error = _impl->finishRows(rowBytes))
                return giveUp(error);
            // Packing copies the rows once more while their scratch file still holds them, and does
            // not look at that write: the room for the copy is made sure of first.
            if (const int error = roomFor(_impl->scratchFolder->Path(), rowBytes + kPackingRoom))
                return giveUp(error);
            int reason = 0;
            const lxw_error error = _impl->close(reason);
            if (error != LXW_NO_ERROR) {
                const bool fromSystem = error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE
                                        || error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_CLOSE;
                return failed(fromSystem && reason != 0 ? systemError(reason)
                                                        : kitError("cannot write the workbook", error));
            }
            const QString whole = _impl->checkBuild(rowBytes);
            if (!whole.isEmpty()) {
                _impl->removeWorkDir();
                return failed(whole);
            }
        }
        if (!_impl->buildExists)
            return failed(QStringLiteral("the workbook could not be written"));

        // Through a link as it is now: the file it points to is replaced, the link stays.
        const QByteArray destination = QFile::encodeName(WholeFileWriter::LinkTarget(target));
        mode_t mode = 0;
        const bool replacing = existingMode(destination, mode);
        if (replacing && ::chmod(_impl->buildPath.constData(), mode) != 0)
            return failed(systemError(errno));
        if (::rename(_impl->buildPath.constData(), destination.constData()) == 0) {
            _impl->moved = true;
            _impl->removeWorkDir();
            return QString();
        }
        if (errno != EXDEV)
            return failed(systemError(errno));

        // The link was pointed into another filesystem while the export ran: copy beside the
        // file it points to, then swap it in, so that file never holds a partial workbook.
        QByteArray besidePath;
        const QFileInfo info(QFile::decodeName(destination));
        const int out = createBeside(info.absolutePath(), besidePath);
        if (out < 0)
            return failed(systemError(errno));
        const int in = ::open(_impl->buildPath.constData(), O_RDONLY | O_CLOEXEC);
        auto abandon = [&](int error) {
            if (in >= 0)
                ::close(in);
            ::close(out);
            ::unlink(besidePath.constData());
            return failed(systemError(error));
        };
        if (in < 0)
            return abandon(errno);
        std::string chunk(1 << 20, '\0');
        for (;;) {
            const ssize_t got = ::read(in, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return abandon(errno);
            if (got == 0)
                break;
            if (const int error = WholeFileWriter::WriteAll(out, chunk.data(), size_t(got)))
                return abandon(error);
        }
        if (replacing && ::fchmod(out, mode) != 0)
            return abandon(errno);
        if (::fsync(out) != 0)
            return abandon(errno);
        ::close(in);
        if (::close(out) != 0) {
            const int error = errno;
            ::unlink(besidePath.constData());
            return failed(systemError(error));
        }
        if (::rename(besidePath.constData(), destination.constData()) != 0) {
            const int error = errno;
            ::unlink(besidePath.constData());
            return failed(systemError(error));
        }
        _impl->removeWorkDir();
        _impl->moved = true;
        return QString();
    } catch (const std::exception& e) {
        return QStringLiteral("Cannot save the workbook: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("Cannot save the workbook");
    }
}

} // namespace Velmora::Models
