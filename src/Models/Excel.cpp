#include "Excel.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>

namespace Velmora::Models {

namespace {

std::mutex& storePathMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& storePathValue()
{
    static QString path;
    return path;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString withGroups(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

// "yyyy-MM-dd HH:mm:ss" of the recorded clock time (the instant moved by its own offset), without
// QDateTime's per-call pattern parsing: this runs once per exported row.
void formatClockTime(const ZonedTime& time, char out[20])
{
    const qint64 clockMsecs = time.utcMsecs + qint64(time.offsetSeconds) * 1000;
    constexpr qint64 msecsPerDay = 86400000;
    qint64 days = clockMsecs / msecsPerDay;
    qint64 msecOfDay = clockMsecs % msecsPerDay;
    if (msecOfDay < 0) {
        msecOfDay += msecsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    QDate::fromJulianDay(2440588 + days).getDate(&year, &month, &day);  // 2440588: 1970-01-01
    const int secOfDay = int(msecOfDay / 1000);
    const int hour = secOfDay / 3600, minute = secOfDay / 60 % 60, second = secOfDay % 60;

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

constexpr const char* kHeader[] = {"ID",         "Functions", "Parameters", "Model",     "Speed",
                                   "Range",      "Frequency", "Level",      "Bias",      "Comparison",
                                   "Nominal",    "Tolerance", "Value",      "Para",      "Measure time"};

} // namespace

struct Excel::Impl {
    QTemporaryFile file;        // the workbook is built here, then moved to StorePath
    QByteArray fileName;
    QByteArray tmpDir;          // libxlsxwriter's own scratch files (constant-memory rows)
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    bool closed = false;        // the workbook has been written to `file`
    bool moved = false;         // ... and moved to its target
    // UTF-8 of interned codes, keyed by the text's storage. An entry holds its QString, so the
    // storage cannot be freed and reused by another text while the entry lives.
    struct Utf8Entry {
        QString text;
        std::string utf8;
    };
    std::unordered_map<const QChar*, Utf8Entry> codeUtf8;
    std::string scratch;

    const char* utf8(const Code& code)
    {
        if (code.isNull())
            return nullptr;
        QString text = code;
        auto it = codeUtf8.find(text.constData());
        if (it == codeUtf8.end()) {
            if (codeUtf8.size() >= 4096)
                codeUtf8.clear();  // many distinct texts: stay small
            const QChar* key = text.constData();
            std::string bytes = text.toUtf8().toStdString();
            it = codeUtf8.emplace(key, Utf8Entry{std::move(text), std::move(bytes)}).first;
        }
        return it->second.utf8.c_str();
    }

    const char* utf8(const ShortText& text)
    {
        if (text.isNull())
            return nullptr;
        scratch.assign(text.utf8());
        return scratch.c_str();
    }

    bool close()
    {
        closed = true;
        const lxw_error error = workbook_close(workbook);
        workbook = nullptr;
        sheet = nullptr;
        return error == LXW_NO_ERROR;
    }
};

QString Excel::StorePath()
{
    std::lock_guard lock(storePathMutex());
    return storePathValue();
}

void Excel::SetStorePath(const QString& path)
{
    std::lock_guard lock(storePathMutex());
    storePathValue() = path;
}

Excel::Excel() : _impl(std::make_unique<Impl>())
{
    const QString tempDir = QDir::tempPath();
    _impl->file.setFileTemplate(QDir(tempDir).filePath(QStringLiteral("velmora-export-XXXXXX.xlsx")));
    if (!_impl->file.open())
        throw std::runtime_error(QStringLiteral("Cannot create a temporary file in %1: %2")
                                     .arg(tempDir, _impl->file.errorString())
                                     .toStdString());
    _impl->file.close();  // the name is ours; libxlsxwriter rewrites the file when it closes
    _impl->fileName = QFile::encodeName(_impl->file.fileName());
    _impl->tmpDir = QFile::encodeName(tempDir);

    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = _impl->tmpDir.data();
    _impl->workbook = workbook_new_opt(_impl->fileName.constData(), &options);
    if (!_impl->workbook)
        throw std::runtime_error("Cannot create the workbook");
    _impl->sheet = workbook_add_worksheet(_impl->workbook, "Sheet1");
    if (!_impl->sheet) {
        lxw_workbook_free(_impl->workbook);
        _impl->workbook = nullptr;
        throw std::runtime_error(
            QStringLiteral("Cannot add the worksheet (temporary folder %1)").arg(tempDir).toStdString());
    }
}

Excel::~Excel()
{
    // A workbook never saved still holds open scratch files; closing it releases them, and the
    // temporary file goes with `file`.
    if (_impl && _impl->workbook)
        _impl->close();
}

void Excel::WriteMenu()
{
    for (lxw_col_t col = 0; col < 15; ++col)
        check(worksheet_write_string(_impl->sheet, 0, col, kHeader[col], nullptr), "Cannot write the header");
}

void Excel::Write(const LcrData& data)
{
    if (!_impl->sheet)
        throw std::logic_error("The workbook has already been saved");
    if (_rowI >= MaxRows)
        throw std::out_of_range(QStringLiteral("A worksheet holds at most %1 rows").arg(withGroups(MaxRows)).toStdString());
    ++_rowI;
    const lxw_row_t row = lxw_row_t(_rowI - 1);
    lxw_worksheet* sheet = _impl->sheet;

    check(worksheet_write_number(sheet, row, 0, double(data.Id), nullptr), "Cannot write a row");
    const Code* codes[] = {&data.DetModule, &data.Args,     &data.Model, &data.Speed,
                           &data.Range,     &data.Cycle,    &data.DianPing, &data.Bias,
                           &data.Compare,   &data.Std,      &data.RongXian};
    lxw_col_t col = 1;
    for (const Code* code : codes) {
        if (const char* text = _impl->utf8(*code))
            check(worksheet_write_string(sheet, row, col, text, nullptr), "Cannot write a row");
        ++col;
    }
    for (const ShortText* text : {&data.show_main, &data.show_sec}) {
        if (const char* utf8 = _impl->utf8(*text))
            check(worksheet_write_string(sheet, row, col, utf8, nullptr), "Cannot write a row");
        ++col;
    }
    char time[20];
    formatClockTime(data.CurDateTime, time);
    check(worksheet_write_string(sheet, row, col, time, nullptr), "Cannot write a row");
}

QString Excel::Save(const QString& /*unused*/)
{
    try {
        if (_impl->moved)
            return QStringLiteral("The workbook has already been saved");
        const QString target = StorePath();
        if (target.isEmpty())
            return QStringLiteral("No save path has been chosen");

        if (!_impl->closed && !_impl->close())
            return QStringLiteral("Cannot write the workbook to the temporary folder %1")
                .arg(QDir::tempPath());
        if (!_impl->file.exists())
            return QStringLiteral("Cannot write the workbook to the temporary folder %1")
                .arg(QDir::tempPath());

        const auto source = fsPath(_impl->file.fileName());
        const auto destination = fsPath(target);
        auto failed = [&target](const std::error_code& ec) {
            return QStringLiteral("Cannot save the workbook to %1: %2")
                .arg(target, QString::fromLocal8Bit(ec.message()));
        };

        std::error_code ec;
        std::filesystem::rename(source, destination, ec);
        if (!ec) {
            _impl->moved = true;
            return QString();
        }
        if (ec != std::errc::cross_device_link)
            return failed(ec);

        // Another filesystem: copy beside the target, then swap it in, so the target never
        // holds a partial file.
        const QFileInfo info(target);
        QTemporaryFile beside(info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.tmp").arg(info.fileName())));
        QFile in(_impl->file.fileName());
        if (!beside.open())
            return QStringLiteral("Cannot save the workbook to %1: %2").arg(target, beside.errorString());
        if (!in.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot read the workbook from %1: %2").arg(in.fileName(), in.errorString());
        QByteArray chunk;
        while (!(chunk = in.read(1 << 20)).isEmpty())
            if (beside.write(chunk) != chunk.size())
                return QStringLiteral("Cannot save the workbook to %1: %2").arg(target, beside.errorString());
        if (in.error() != QFileDevice::NoError)
            return QStringLiteral("Cannot read the workbook from %1: %2").arg(in.fileName(), in.errorString());
        if (!beside.flush())
            return QStringLiteral("Cannot save the workbook to %1: %2").arg(target, beside.errorString());
        beside.close();
        std::filesystem::rename(fsPath(beside.fileName()), destination, ec);
        if (ec)
            return failed(ec);
        beside.setAutoRemove(false);
        _impl->moved = true;
        _impl->file.remove();
        return QString();
    } catch (const std::exception& e) {
        return QStringLiteral("Cannot save the workbook: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("Cannot save the workbook");
    }
}

} // namespace Velmora::Models
