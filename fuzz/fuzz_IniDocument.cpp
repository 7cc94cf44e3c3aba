// The settings-file reader: any bytes either parse or throw IniParseError, and a document that
// parses is written back and read again unchanged.
#include "Models/IniDocument.h"
#include "Models/StructuredLog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using Velmora::Models::IniDocument;
using Velmora::Models::IniKey;
using Velmora::Models::IniParseError;
using Velmora::Models::IniSection;

namespace {

// Keys are compared by position, so the same keys in another order count as different.
bool sameKeys(const QList<IniKey>& a, const QList<IniKey>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || a[i].Value != b[i].Value || a[i].Comments != b[i].Comments)
            return false;
    return true;
}

bool sameDocument(const IniDocument& a, const IniDocument& b)
{
    // The global keys come first, then the sections by position, with each section's name,
    // comments and keys.
    if (!sameKeys(a.Global, b.Global) || a.Sections.size() != b.Sections.size())
        return false;
    for (qsizetype i = 0; i < a.Sections.size(); ++i) {
        const IniSection& x = a.Sections[i];
        const IniSection& y = b.Sections[i];
        if (x.Name != y.Name || x.LeadingComments != y.LeadingComments || !sameKeys(x.Keys, y.Keys) ||
            x.TrailingComments != y.TrailingComments)
            return false;
    }
    return true;
}

// Unpaired surrogates read as U+FFFD: a '?' written in their place could change what a line is.
bool validText(const IniDocument& doc)
{
    // isValidUtf16 is false for a string with an unpaired surrogate.
    auto ok = [](const QString& s) { return s.isValidUtf16(); };
    auto okList = [&](const QStringList& l) { return std::all_of(l.cbegin(), l.cend(), ok); };
    auto okKeys = [&](const QList<IniKey>& keys) {
        return std::all_of(keys.cbegin(), keys.cend(),
                           [&](const IniKey& k) { return ok(k.Name) && ok(k.Value) && okList(k.Comments); });
    };
    return okKeys(doc.Global) && std::all_of(doc.Sections.cbegin(), doc.Sections.cend(), [&](const IniSection& s) {
               return ok(s.Name) && okList(s.LeadingComments) && okKeys(s.Keys) && okList(s.TrailingComments);
           });
}

[[noreturn]] void fail(const char* what, const QByteArray& text)
{
    // Percent-encoding keeps control and non-ASCII bytes readable in the report. abort() makes the
    // fuzzer record this input as a crash.
    std::fprintf(stderr, "fuzz_IniDocument: %s\nwritten text: %s\n", what, text.toPercentEncoding().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Console logging is turned off so that each input does not flood the fuzzer's output.
    Velmora::Models::StructuredLog::SetConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniDocument doc;
    try {
        doc = IniDocument::Parse(bytes, QStringLiteral("env.ini"));
    } catch (const IniParseError& e) {
        // A refused input passes only if its error names a line of at least 1 and has a message.
        if (e.LineNumber < 1 || e.Message.isEmpty())
            fail("a parse error names no line or no message", bytes);
        return 0;
    }

    const QByteArray written = doc.Serialize();
    // The written text must begin with the UTF-8 byte-order mark and must not end with a blank
    // line.
    if (!written.startsWith("\xEF\xBB\xBF") || written.endsWith("\r\n\r\n"))
        fail("written text lacks the byte-order mark or ends with an empty line", written);
    if (!validText(doc))
        fail("a document holds an unpaired surrogate", written);
    IniDocument again;
    try {
        // Anything the serializer writes must parse again; a parse error here is a failure, not a
        // refusal.
        again = IniDocument::Parse(written, QStringLiteral("env.ini"));
    } catch (const IniParseError& e) {
        fail(e.what(), written);
    }
    if (!sameDocument(doc, again))
        fail("the written document reads back differently", written);
    // Serializing the re-read document must give the same bytes, so that writing stays stable.
    if (again.Serialize() != written)
        fail("writing is not stable", written);
    return 0;
}
