/*
 * Keeps one settings document for "env.ini" in the directory given to SetCurPath, which has to run
 * before Load and Save because the path starts empty. Load fills the document from the file,
 * GetKey and SetKey work on it in memory, and Save writes it back whole. Each file operation works
 * on copies of the path and document taken under the mutex.
 */
#include "Config.h"

#include "StructuredLog.h"
#include "WholeFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace Velmora::Models {

const QString Config::VersionName = QStringLiteral("1.0.8");
std::atomic<bool> Config::IsRunning{true};

Config& Config::Instance()
{
    static Config* instance = new Config();  // never destroyed: threads may read it during exit
    return *instance;
}

QString Config::getPath() const
{
    std::lock_guard lock(_mutex);
    return _basePath;
}

void Config::SetCurPath(const QString& path)
{
    StructuredLog::Information(QStringLiteral("set ini path"));
    std::lock_guard lock(_mutex);
    _path = path + QStringLiteral("/env.ini");
    _basePath = path;
}

void Config::Load()
{
    // The path is copied under the lock so that reading and parsing the file run without holding
    // it.
    QString path;
    {
        std::lock_guard lock(_mutex);
        path = _path;
    }
    IniDocument loaded;
    if (QFileInfo::exists(path)) {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw IniParseError(path, 0, QString(), file.errorString());
            const QByteArray bytes = file.readAll();
            if (file.error() != QFileDevice::NoError)
                throw IniParseError(path, 0, QString(), file.errorString());
            loaded = IniDocument::Parse(bytes, path);
        } catch (const IniParseError&) {
            // The document is emptied and the flag set before rethrowing, so a caller that goes on
            // does so with no settings at all.
            std::lock_guard lock(_mutex);
            _cfgData = IniDocument();
            _loadFailed = true;
            throw;
        }
    } else {
        try {
            // It holds no settings yet: a crash can lose nothing of it, so it is not flushed.
            WholeFileWriter::CreateNew(path, loaded.Serialize());
        } catch (const std::exception& e) {
            // Nothing of the operator's is lost: the settings start empty and exit tries again.
            StructuredLog::Error(QString::fromStdString(e.what()));
        }
    }
    {
        // Reached after a successful parse and also for a missing file, whose document stays
        // empty; it clears the failure flag left by an earlier Load.
        std::lock_guard lock(_mutex);
        _cfgData = std::move(loaded);
        _loadFailed = false;
    }
    StructuredLog::Information(QStringLiteral("load ini file"));
}

void Config::Save()
{
    QString path;
    QByteArray bytes;
    {
        std::lock_guard lock(_mutex);
        path = _path;
        // Serialized under the lock so that a concurrent SetKey cannot change the document
        // halfway; the write itself runs outside the lock.
        bytes = _cfgData.Serialize();
    }
    WholeFileWriter::Write(path, bytes);
}

std::optional<QString> Config::GetKey(const QString& section, const QString& key)
{
    StructuredLog::Information(QStringLiteral("readd set key ") + key);
    Config& self = Instance();
    std::lock_guard lock(self._mutex);
    // A missing section is added to the document even by this read.
    IniSection* found = self._cfgData.FindSection(section);
    if (!found)
        found = &self._cfgData.AddSection(section);
    for (const IniKey& k : found->Keys)
        if (k.Name == key)
            return k.Value;
    return std::nullopt;
}

void Config::SetKey(const QString& section, const QString& key, const QString& value)
{
    Config& self = Instance();
    std::lock_guard lock(self._mutex);
    IniSection* found = self._cfgData.FindSection(section);
    if (!found)
        found = &self._cfgData.AddSection(section);
    // The first key of that name is overwritten; when there is none, a new key goes at the end of
    // the section.
    for (IniKey& k : found->Keys) {
        if (k.Name == key) {
            k.Value = value;
            return;
        }
    }
    found->Keys.append(IniKey{key, value, {}});
}

IniDocument Config::Document() const
{
    std::lock_guard lock(_mutex);
    return _cfgData;
}

} // namespace Velmora::Models
