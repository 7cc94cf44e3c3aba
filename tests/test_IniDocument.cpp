/*
 * Tests the INI reader and writer. Parse takes raw bytes, with an optional file name used in
 * errors, and yields global keys plus named sections; each key carries the comments before it, and
 * each section carries leading and trailing comments. Serialize writes the document back as bytes.
 * dump flattens a document into one '|'-joined string, so each table case can compare a whole
 * parse in a single check. Failures are thrown as IniParseError with the file, line number, line
 * text and message. The tests also pin encoding detection and the writer's own form: a leading
 * UTF-8 mark and CR LF line ends.
 */
#include "Models/IniDocument.h"
#include "QStringPrinter.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace Velmora::Models;

namespace {

// The UTF-8 byte order mark; the tests expect every Serialize output to begin with it, even for an
// empty document.
QByteArray bom() { return QByteArray("\xEF\xBB\xBF", 3); }

// A compact dump of a document: "[section]" lines, "key=value" lines, "#comment" lines,
// "<global>" for the global group.
QString dump(const IniDocument& doc)
{
    // Global keys come first, under "<global>", only when there are any. Each section follows with
    // its leading comments, header, keys and trailing comments, so comment placement shows in the
    // string. For example ";top\n[s]\nk=1\n" dumps to "#top|[s]|k=1".
    QStringList out;
    auto keys = [&](const QList<IniKey>& list) {
        for (const IniKey& k : list) {
            for (const QString& c : k.Comments)
                out << QStringLiteral("#") + c;
            out << k.Name + QStringLiteral("=") + k.Value;
        }
    };
    if (!doc.Global.isEmpty()) {
        out << QStringLiteral("<global>");
        keys(doc.Global);
    }
    for (const IniSection& s : doc.Sections) {
        for (const QString& c : s.LeadingComments)
            out << QStringLiteral("#") + c;
        out << QStringLiteral("[") + s.Name + QStringLiteral("]");
        keys(s.Keys);
        for (const QString& c : s.TrailingComments)
            out << QStringLiteral("#") + c;
    }
    return out.join(QLatin1Char('|'));
}

struct ParseCase {
    const char* name;
    QByteArray text;
    const char* expected;
};

class IniParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, ReadsTheDocument)
{
    const ParseCase& c = GetParam();
    // The case name is streamed into the failure message so a failing row can be identified.
    EXPECT_EQ(dump(IniDocument::Parse(c.text)), QString::fromUtf8(c.expected)) << c.name;
}

// The rows show the reader's rules. Blanks around names, the = sign and values are trimmed, and
// only the first = splits a line. A ';' starts a comment only at the start of a line; a '#' never
// does. A bracketed line is a header only if its name uses allowed characters; otherwise a line
// holding = is a key, as with "[a<b]=1". Text without a mark is read as UTF-8, unless a single
// invalid sequence appears anywhere, in which case every byte above 127 in the whole file reads as
// '?'. Comments after the last global key attach to that key.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniParse,
    ::testing::Values(
        ParseCase{"empty", "", ""},
        ParseCase{"mark only", bom(), ""},
        ParseCase{"plain ascii", "[serial]\nname=COM3\n[test]\nsend_cycle = 500\n",
                  "[serial]|name=COM3|[test]|send_cycle=500"},
        ParseCase{"blanks around key, = and value", "[s]\n   name   =   COM3   \r\n", "[s]|name=COM3"},
        ParseCase{"second = stays in the value", "[s]\na = b=c\n", "[s]|a=b=c"},
        ParseCase{"; after a value is part of it", "[s]\na = b ; c\n", "[s]|a=b ; c"},
        ParseCase{"empty value", "[s]\na =\n", "[s]|a="},
        ParseCase{"blanks inside brackets dropped", "[  serial  ]\n", "[serial]"},
        ParseCase{"] inside the name", "[a]b]\n", "[a]b]"},
        ParseCase{"[ and = and other allowed marks in a name", bom() + "[a[b]\n[x=y]\n[$+~_-.#(){}'\"]\n[Ω é1]\n",
                  "[a[b]|[x=y]|[$+~_-.#(){}'\"]|[Ω é1]"},
        ParseCase{"a symbol makes it a key line", "[a<b]=1\n[a|b]=2\n[a^b]=3\n[a`b]=4\n",
                  "<global>|[a<b]=1|[a|b]=2|[a^b]=3|[a`b]=4"},
        ParseCase{"# line with = is a key", "[s]\n#x = 1\n", "[s]|#x=1"},
        ParseCase{"case-sensitive sections and keys", "[Serial]\nNAME=a\n[serial]\nname=b\nName=c\n",
                  "[Serial]|NAME=a|[serial]|name=b|Name=c"},
        ParseCase{"global group", "a=1\nb=2\n[s]\na=3\n", "<global>|a=1|b=2|[s]|a=3"},
        ParseCase{"lone CR ends a line", "[serial]\rname=/dev/ttyUSB0\r\r[test]\rsend_cycle=500",
                  "[serial]|name=/dev/ttyUSB0|[test]|send_cycle=500"},
        ParseCase{"UTF-8 without a mark reads as UTF-8", "[serial]\nname=/dev/pr\xC3\xBC""f\n",
                  "[serial]|name=/dev/prüf"},
        ParseCase{"invalid UTF-8 without a mark: every byte above 127 reads as ?", "[s]\nname=\xC3\xA9\x80\n",
                  "[s]|name=???"},
        ParseCase{"one bad byte turns the whole file to ASCII", "[s]\na=\xC3\xBC\nb=\xFF\n", "[s]|a=??|b=?"},
        ParseCase{"comments: leading, key, trailing", ";top\n[s]\n; k comment\nk=1\n;tail1\n;tail2\n",
                  "#top|[s]|# k comment|k=1|#tail1|#tail2"},
        ParseCase{"comments before the next section lead it", "[a]\nk=1\n;between\n[b]\n",
                  "[a]|k=1|#between|[b]"},
        ParseCase{"trailing comments without a section go to the last global key", "a=1\nb=2\n;end\n",
                  "<global>|a=1|#end|b=2"},
        ParseCase{"comments with nothing to hold them are dropped", ";only\n", ""}),
    [](const auto& info) {
        // Every non-alphanumeric character becomes '_', because gtest parameter names may only
        // hold letters, digits and underscores; "mark only" becomes "mark_only".
        std::string n;
        for (const char* p = info.param.name; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

struct ErrorCase {
    QByteArray text;
    int line;
    const char* lineText;
    const char* message;
};

class IniErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IniErrors, NamesTheLine)
{
    const ErrorCase& c = GetParam();
    try {
        // A successful parse is a failure here; the catch checks every field of the error and that
        // what() carries the file, "line N" and the message.
        IniDocument::Parse(c.text, QStringLiteral("/w/env.ini"));
        FAIL() << "no error for " << c.text.toStdString();
    } catch (const IniParseError& e) {
        EXPECT_EQ(e.File, QStringLiteral("/w/env.ini"));
        EXPECT_EQ(e.LineNumber, c.line);
        EXPECT_EQ(e.LineText, QString::fromUtf8(c.lineText));
        EXPECT_EQ(e.Message, QString::fromUtf8(c.message));
        const std::string what = e.what();
        EXPECT_NE(what.find("/w/env.ini"), std::string::npos) << what;
        EXPECT_NE(what.find("line " + std::to_string(c.line)), std::string::npos) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

// The expected texts are matched exactly. The line text is the line with surrounding blanks
// trimmed ("= 1", "foo"). "[ s ]" duplicates "s" because blanks inside brackets are dropped. A
// comment after a header makes the whole line unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniErrors,
    ::testing::Values(
        ErrorCase{"[s]\nfoo\n", 2, "foo", "Unknown file format. Couldn't parse the line: 'foo'."},
        ErrorCase{"[]\n", 1, "[]", "Unknown file format. Couldn't parse the line: '[]'."},
        ErrorCase{"[ ]\n", 1, "[ ]", "Section name is empty"},
        ErrorCase{"[s]\n[ s ]\n", 2, "[ s ]", "Duplicate section with name 's' on line '[ s ]'"},
        ErrorCase{"[s]\n = 1\n", 2, "= 1", "key name can not be empty"},
        ErrorCase{"[s]\na=1\na = 2\n", 3, "a = 2", "Duplicated key 'a' found in section 's"},
        ErrorCase{"a=1\na=2\n", 2, "a=2", "Duplicated key 'a' found in section 'global"},
        ErrorCase{"[serial] ;port\n", 1, "[serial] ;port",
                  "Unknown file format. Couldn't parse the line: '[serial] ;port'."},
        ErrorCase{"#comment\n", 1, "#comment", "Unknown file format. Couldn't parse the line: '#comment'."},
        ErrorCase{"[a|b]\n", 1, "[a|b]", "Unknown file format. Couldn't parse the line: '[a|b]'."},
        // Empty lines count as lines; CR LF, LF and a lone CR each end one.
        ErrorCase{"\n\r\n;c\r\n\r  foo\r\n", 5, "foo", "Unknown file format. Couldn't parse the line: 'foo'."},
        ErrorCase{"[s]\n\rbad\rline\n", 3, "bad", "Unknown file format. Couldn't parse the line: 'bad'."}));

// A bad line of any length is quoted by its first 200 characters and "…", in the error, its
// line text and so in every message built from them; reading stays linear in the file's size.
TEST(IniErrors, LongLineIsQuotedShortened)
{
    // head is 200 characters ending in 'y'. The quoted form keeps those 200 and adds "…", 201
    // characters; the 8 MiB tail makes the line far longer than any quote.
    const QString head = QString(199, QLatin1Char('x')) + QStringLiteral("y");
    const QString cut = head + QStringLiteral("…");
    struct Case {
        QByteArray text;
        QString lineText;
        QString message;
    };
    const QByteArray tail(8 * 1024 * 1024, 'z');
    const Case cases[] = {
        {"[s]\n" + head.toUtf8() + tail + "\n", cut,
         QStringLiteral("Unknown file format. Couldn't parse the line: '%1'.").arg(cut)},
        {"[" + head.toUtf8() + tail + "]\n[" + head.toUtf8() + tail + "]\n", "[" + head.mid(0, 199) + "…",
         QStringLiteral("Duplicate section with name '%1' on line '%2'").arg(cut, "[" + head.mid(0, 199) + "…")},
        {"[s]\n" + head.toUtf8() + tail + "=1\n" + head.toUtf8() + tail + "=2\n", cut,
         QStringLiteral("Duplicated key '%1' found in section 's").arg(cut)},
    };
    for (const Case& c : cases) {
        try {
            IniDocument::Parse(c.text, QStringLiteral("env.ini"));
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            // Only 201 characters are compared, and the size pins the cut: 200 kept plus the
            // ellipsis.
            EXPECT_EQ(e.LineText.left(201), c.lineText.left(201));
            EXPECT_EQ(e.LineText.size(), 201);
            EXPECT_EQ(e.Message, c.message);
            // what() stays under 1000 bytes even though the offending line is over 8 MB.
            EXPECT_LT(std::string(e.what()).size(), 1000u);
        }
    }

    // A surrogate pair is never cut in half.
    const QString emoji = QString(199, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
    try {
        IniDocument::Parse(emoji.toUtf8(), QString());
        ADD_FAILURE() << "no error";
    } catch (const IniParseError& e) {
        EXPECT_EQ(e.LineText, QString(199, QLatin1Char('x')) + QStringLiteral("…"));
    }
}

// Each mark followed by the same text in that encoding must give the same value. The UTF-32LE mark
// FF FE 00 00 begins with the UTF-16LE mark FF FE, so that row passes only if the longer mark is
// recognised.
TEST(IniEncoding, ByteOrderMarksPickTheEncoding)
{
    const QString text = QStringLiteral("[s]\r\nname = Ω°é\r\n");
    const struct {
        QStringConverter::Encoding encoding;
        QByteArray mark;
    } cases[] = {
        {QStringConverter::Utf8, QByteArray("\xEF\xBB\xBF", 3)},
        {QStringConverter::Utf16LE, QByteArray("\xFF\xFE", 2)},
        {QStringConverter::Utf16BE, QByteArray("\xFE\xFF", 2)},
        {QStringConverter::Utf32LE, QByteArray("\xFF\xFE\x00\x00", 4)},
        {QStringConverter::Utf32BE, QByteArray("\x00\x00\xFE\xFF", 4)},
    };
    for (const auto& c : cases) {
        QStringEncoder encoder(c.encoding);
        const QByteArray bytes = c.mark + QByteArray(encoder.encode(text));
        const IniDocument doc = IniDocument::Parse(bytes);
        ASSERT_EQ(doc.Sections.size(), 1) << c.mark.toHex().toStdString();
        EXPECT_EQ(doc.Sections[0].Keys.value(0).Value, QStringLiteral("Ω°é")) << c.mark.toHex().toStdString();

        // Only the first mark is one: a U+FEFF after it belongs to the text and is written back.
        const QString named = QChar(0xFEFF) + QStringLiteral("name = v\r\n");
        const IniDocument marked = IniDocument::Parse(c.mark + QByteArray(encoder.encode(named)));
        ASSERT_EQ(marked.Global.size(), 1) << c.mark.toHex().toStdString();
        EXPECT_EQ(marked.Global[0].Name, QChar(0xFEFF) + QStringLiteral("name")) << c.mark.toHex().toStdString();
        // Reparsing the serialized form gives the same dump, so the second U+FEFF survives behind
        // the writer's own UTF-8 mark.
        EXPECT_EQ(dump(IniDocument::Parse(marked.Serialize())), dump(marked)) << c.mark.toHex().toStdString();
    }
}

TEST(IniWrite, EmptyDocumentIsTheMarkAlone)
{
    // An empty document writes only the mark, with no line ends.
    EXPECT_EQ(IniDocument().Serialize(), bom());
}

TEST(IniWrite, SectionsKeysAndCommentsKeepTheirPlaces)
{
    IniDocument doc;
    IniSection& serial = doc.AddSection(QStringLiteral("serial"));
    serial.Keys.append({QStringLiteral("name"), QString(), {}});
    IniSection& test = doc.AddSection(QStringLiteral("test"));
    test.Keys.append({QStringLiteral("send_cycle"), QStringLiteral("500"), {}});
    // The writer's form is "name = value" with one blank on each side of =, CR LF line ends and an
    // empty line before every section after the first; an empty value still writes "name = ".
    EXPECT_EQ(doc.Serialize(), bom() + "[serial]\r\nname = \r\n\r\n[test]\r\nsend_cycle = 500\r\n");

    doc.Global.append({QStringLiteral("g"), QStringLiteral("1"), {}});
    doc.Sections[0].LeadingComments << QStringLiteral(" about serial");
    doc.Sections[1].Keys[0].Comments << QStringLiteral("ms") << QStringLiteral(" poll");
    doc.Sections[1].TrailingComments << QStringLiteral("end");
    // Global keys are followed by an empty line. Leading comments go just above the header. A key
    // with comments gets an empty line before them. Comments are written as ';' plus their stored
    // text, with no blank added.
    EXPECT_EQ(doc.Serialize(), bom() +
                                   "g = 1\r\n"
                                   "\r\n"
                                   "; about serial\r\n"
                                   "[serial]\r\n"
                                   "name = \r\n"
                                   "\r\n"
                                   "[test]\r\n"
                                   "\r\n"
                                   ";ms\r\n"
                                   "; poll\r\n"
                                   "send_cycle = 500\r\n"
                                   ";end\r\n");
}

TEST(IniWrite, HandWrittenFileIsRewrittenInTheProgramsForm)
{
    const QByteArray hand = ";settings\n[serial]\nname=COM3\n\n\n[test]\n;period\nsend_cycle=500\n"
                            "[display]\nModule = 2\n;last\n";
    const QByteArray expected = bom() +
                                ";settings\r\n[serial]\r\nname = COM3\r\n"
                                "\r\n[test]\r\n\r\n;period\r\nsend_cycle = 500\r\n"
                                "\r\n[display]\r\nModule = 2\r\n;last\r\n";
    // The hand-written file's run of blank lines is not kept; the writer's spacing rules replace
    // it, and LF ends become CR LF.
    const QByteArray written = IniDocument::Parse(hand).Serialize();
    EXPECT_EQ(written, expected);
    // The program's own file reads back to the same document and the same bytes.
    EXPECT_EQ(IniDocument::Parse(written).Serialize(), written);
    // The rewrite changes only the layout: the parsed content equals that of the hand-written
    // original.
    EXPECT_EQ(dump(IniDocument::Parse(written)), dump(IniDocument::Parse(hand)));
}

} // namespace

TEST(IniDocumentEncoding, UnpairedSurrogateReadsAsReplacementAndRoundTrips)
{
    // FF FE, then UTF-16LE "[= x?]\n[=x<D800>]\n": a lone surrogate in a key line.
    QByteArray bytes("\xFF\xFE", 2);
    // The lone 0xD800 is kept as a raw char16_t unit and appended after the mark as size() * 2
    // bytes.
    const std::u16string text = u"[= x?]\n[=x\xD800]\n";
    bytes.append(reinterpret_cast<const char*>(text.data()), qsizetype(text.size() * 2));
    const auto doc = Velmora::Models::IniDocument::Parse(bytes, QStringLiteral("env.ini"));
    ASSERT_EQ(doc.Sections.size(), 1);
    ASSERT_EQ(doc.Sections[0].Keys.size(), 1);
    EXPECT_EQ(doc.Sections[0].Keys[0].Value, QStringLiteral("x") + QChar(QChar::ReplacementCharacter) + QStringLiteral("]"));
    // Serialize writes U+FFFD as an ordinary character, so parsing the written bytes gives the
    // same value.
    const auto again = Velmora::Models::IniDocument::Parse(doc.Serialize(), QStringLiteral("env.ini"));
    EXPECT_EQ(again.Sections[0].Keys[0].Value, doc.Sections[0].Keys[0].Value);
}
