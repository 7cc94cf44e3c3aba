/*
 * Reads and writes the INI text. Parse decodes the bytes, splits them into lines and walks them
 * once: blank lines are skipped, ';' lines gather in a pending list that the next section or key
 * takes as its comments, and keys before the first section go to Global. An empty name, a repeated
 * section, a repeated key within one list, or a line that is neither comment, section nor key
 * throws IniParseError with the line's number and an excerpt. Serialize writes sections, keys and
 * comments back in their order; the file's own blank lines are not kept, only the ones Serialize
 * adds.
 */
#include "IniDocument.h"

#include <QStringDecoder>

namespace Velmora::Models {

namespace {

QString describe(const QString& file, int lineNumber, const QString& lineText, const QString& message)
{
    QString where = file.isEmpty() ? QStringLiteral("ini text") : file;
    if (lineNumber > 0)
        where += QStringLiteral(", line %1 '%2'").arg(lineNumber).arg(lineText);
    return where + QStringLiteral(": ") + message;
}

// The UTF-16 decoder passes an unpaired surrogate through; it would be written back as '?' and
// could turn a key line into a section line, so it reads as U+FFFD like any other bad sequence.
void replaceUnpairedSurrogates(QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid high-low pair is stepped over as a whole; only a half that stands alone is
        // replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
}

// Byte-order mark first; UTF-32 LE is tested before UTF-16 LE because FF FE 00 00 starts both.
QString decode(const QByteArray& bytes)
{
    struct Mark {
        QByteArray bytes;
        QStringConverter::Encoding encoding;
    };
    static const Mark marks[] = {
        {QByteArray("\xEF\xBB\xBF", 3), QStringConverter::Utf8},
        {QByteArray("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE},
        {QByteArray("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE},
        {QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE},
        {QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE},
    };
    for (const Mark& mark : marks) {
        if (bytes.startsWith(mark.bytes)) {
            // The mark is already consumed: a second one is text, not another mark to skip.
            QStringDecoder decoder(mark.encoding,
                                   QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            QString text = decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
            replaceUnpairedSurrogates(text);
            return text;
        }
    }
    // Without a mark, bytes that are valid UTF-8 are read as UTF-8 (what editors write today);
    // anything else keeps the ASCII reading, with "?" for every byte above 127.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    // hasError reports an invalid sequence anywhere in the bytes, so one bad byte sends the whole
    // file to the ASCII reading.
    if (!utf8.hasError())
        return decoded;
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out[i] = byte > 127 ? QLatin1Char('?') : QLatin1Char(static_cast<char>(byte));
    }
    return text;
}

// A line or name quoted in a message: the first 200 characters, then "…". A file's line can be
// megabytes long; the message and the log only need to show which line it is.
QString excerpt(const QString& text)
{
    constexpr qsizetype kShown = 200;
    if (text.size() <= kShown)
        return text;
    // Keeps 199 characters when the 200th is the first half of a surrogate pair, so the excerpt
    // never ends in a lone half.
    const qsizetype cut = text.at(kShown - 1).isHighSurrogate() ? kShown - 1 : kShown;
    return text.left(cut) + QChar(0x2026);
}

// Lines end at LF, at CR LF and at a CR alone.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        // CR LF is one line end: "a\r\nb\rc" splits into "a", "b", "c"; text ending in a line end
        // gives a last empty line, which Parse skips.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

// Letters, marks, decimal digits, punctuation, white space and the four symbols listed; other
// symbols such as '<', '|' or U+FFFD make a line not a section line.
bool isSectionNameChar(QChar c)
{
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        break;
    }
    if (c.isSpace())
        return true;
    return c == QLatin1Char('$') || c == QLatin1Char('+') || c == QLatin1Char('=') || c == QLatin1Char('~');
}

bool isSectionLine(const QString& line)
{
    // At least "[x]": "[]" is not a section line and fails later as a line without '='; "[ ]" is
    // one, and fails as an empty name.
    if (line.size() < 3 || !line.startsWith(QLatin1Char('[')) || !line.endsWith(QLatin1Char(']')))
        return false;
    for (qsizetype i = 1; i + 1 < line.size(); ++i)
        if (!isSectionNameChar(line[i]))
            return false;
    return true;
}

IniKey* findKey(QList<IniKey>& keys, const QString& name)
{
    for (IniKey& key : keys)
        if (key.Name == name)
            return &key;
    return nullptr;
}

} // namespace

IniParseError::IniParseError(QString file, int lineNumber, QString lineText, QString message)
    : std::runtime_error(describe(file, lineNumber, lineText, message).toStdString()),
      File(std::move(file)), LineNumber(lineNumber), LineText(std::move(lineText)), Message(std::move(message))
{
}

IniDocument IniDocument::Parse(const QByteArray& bytes, const QString& fileName)
{
    IniDocument doc;
    const QString text = decode(bytes);
    if (text.isEmpty())
        return doc;

    const QStringList rawLines = splitLines(text);
    QStringList pending;
    IniSection* current = nullptr;
    int lineNumber = 0;
    for (const QString& raw : rawLines) {
        ++lineNumber;
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Every call throws, so the code after a fail call runs only when its check passed.
        auto fail = [&](const QString& message) {
            throw IniParseError(fileName, lineNumber, excerpt(line), message);
        };

        // The comment keeps what follows ';' as it stands; Serialize writes ';' back before it, so
        // it survives a round trip.
        if (line.startsWith(QLatin1Char(';'))) {
            pending.append(line.mid(1));
            continue;
        }
        if (isSectionLine(line)) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (name.isEmpty())
                fail(QStringLiteral("Section name is empty"));
            // Names are compared exactly, so "[A]" and "[a]" are two sections.
            if (doc.FindSection(name))
                fail(QStringLiteral("Duplicate section with name '%1' on line '%2'").arg(excerpt(name), excerpt(line)));
            IniSection& section = doc.AddSection(name);
            section.LeadingComments = pending;
            pending.clear();
            current = &section;
            continue;
        }
        // The first '=' splits, so "a = b=c" gives the name "a" and the value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            fail(QStringLiteral("Unknown file format. Couldn't parse the line: '%1'.").arg(excerpt(line)));
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (name.isEmpty())
            fail(QStringLiteral("key name can not be empty"));
        // Keys before any section belong to Global, and duplicates are looked for only in the same
        // list.
        QList<IniKey>& keys = current ? current->Keys : doc.Global;
        if (findKey(keys, name))
            fail(QStringLiteral("Duplicated key '%1' found in section '%2")
                     .arg(excerpt(name), excerpt(current ? current->Name : QStringLiteral("global"))));
        keys.append(IniKey{name, value, pending});
        pending.clear();
    }

    // Comments after the last key go to the last section's trailing comments or, with no section,
    // to the last global key; a file of comments alone yields an empty document.
    if (!pending.isEmpty()) {
        if (current)
            current->TrailingComments.append(pending);
        else if (!doc.Global.isEmpty())
            doc.Global.last().Comments.append(pending);
    }
    return doc;
}

QByteArray IniDocument::Serialize() const
{
    QString text;
    bool wroteLine = false;
    auto line = [&](const QString& s) {
        text += s;
        text += QStringLiteral("\r\n");
        wroteLine = true;
    };
    auto keyLines = [&](const QList<IniKey>& keys) {
        for (const IniKey& key : keys) {
            // A key with comments gets an empty line first, to set the comment block apart from
            // the key above it.
            if (!key.Comments.isEmpty()) {
                line(QString());
                for (const QString& c : key.Comments)
                    line(QLatin1Char(';') + c);
            }
            line(key.Name + QStringLiteral(" = ") + key.Value);
        }
    };

    keyLines(Global);
    for (const IniSection& section : Sections) {
        // wroteLine keeps the file from starting with an empty line when Global is empty.
        if (wroteLine)
            line(QString());
        for (const QString& c : section.LeadingComments)
            line(QLatin1Char(';') + c);
        line(QLatin1Char('[') + section.Name + QLatin1Char(']'));
        keyLines(section.Keys);
        for (const QString& c : section.TrailingComments)
            line(QLatin1Char(';') + c);
    }
    // Always prefixed with the UTF-8 byte-order mark, which decode recognizes first on the next
    // Parse.
    return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
}

IniSection* IniDocument::FindSection(const QString& name)
{
    for (IniSection& section : Sections)
        if (section.Name == name)
            return &section;
    return nullptr;
}

const IniSection* IniDocument::FindSection(const QString& name) const
{
    for (const IniSection& section : Sections)
        if (section.Name == name)
            return &section;
    return nullptr;
}

IniSection& IniDocument::AddSection(const QString& name)
{
    // No duplicate check here; Parse calls FindSection before it. The returned reference lasts
    // only until Sections next changes.
    Sections.append(IniSection{name, {}, {}, {}});
    return Sections.last();
}

} // namespace Velmora::Models
