#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace Velmora::Models {

// A failure to read "env.ini": the file, the line (number and text, 0 when no line is at fault)
// and the reader's message.
class IniParseError : public std::runtime_error {
public:
    IniParseError(QString file, int lineNumber, QString lineText, QString message);
    QString File;
    int LineNumber;
    QString LineText;
    QString Message;
};

struct IniKey {
    QString Name;
    QString Value;
    QStringList Comments;
};

struct IniSection {
    QString Name;
    QStringList LeadingComments;
    QList<IniKey> Keys;
    QStringList TrailingComments;
};

// The program's own INI text format: ordered sections and keys, comments kept where they stood.
class IniDocument {
public:
    QList<IniKey> Global;
    QList<IniSection> Sections;

    // Decodes (byte-order mark; else UTF-8 when the bytes are valid UTF-8; else ASCII with '?'
    // above 127) and parses; throws IniParseError with `fileName` as its file and at most the
    // first 200 characters of the line.
    static IniDocument Parse(const QByteArray& bytes, const QString& fileName = QString());
    // UTF-8 with byte-order mark, CR LF line ends, no empty line at the end.
    QByteArray Serialize() const;

    IniSection* FindSection(const QString& name);
    const IniSection* FindSection(const QString& name) const;
    IniSection& AddSection(const QString& name);  // at the end
};

} // namespace Velmora::Models
