#pragma once

#include "IniDocument.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>

namespace Velmora::Models {

// The process-wide settings over "env.ini", the version, the running flag and the overload value.
class Config {
public:
    static constexpr double OL = 42949677295.0;
    static const QString VersionName;  // "1.0.8"
    static constexpr int VersionCode = 10008;

    static Config& Instance();

    QString GetVersion() const { return VersionName; }
    int GetVersionCode() const { return VersionCode; }
    QString getPath() const;

    void SetCurPath(const QString& path);
    // Throws IniParseError (file, line, message) when the file exists but cannot be read or parsed;
    // the in-memory document is then empty and LoadFailed() is true.
    void Load();
    // Throws std::runtime_error naming the file and the reason when it cannot be written whole;
    // the old file then stays as it was.
    void Save();
    bool LoadFailed() const { return _loadFailed; }

    static std::optional<QString> GetKey(const QString& section, const QString& key);
    static void SetKey(const QString& section, const QString& key, const QString& value);

    static std::atomic<bool> IsRunning;

    // The in-memory document, for tests and for Save.
    IniDocument Document() const;

private:
    Config() = default;

    mutable std::mutex _mutex;
    QString _path = QStringLiteral("");
    IniDocument _cfgData;
    QString _basePath = QStringLiteral("");
    bool _loadFailed = false;
};

} // namespace Velmora::Models
