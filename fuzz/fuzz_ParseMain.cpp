// Value bounds typed into the records filter: any text is accepted or refused without a crash;
// an accepted text's normalized form reads back to the same number, unit and prefix.
#include "Models/DataBase.h"
#include "Models/StructuredLog.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Velmora::Models::DataBase;

namespace {

[[noreturn]] void fail(const char* what, const QString& input, const QString& fval)
{
    std::fprintf(stderr, "fuzz_ParseMain: %s\ninput: %s\nfval: %s\n", what, input.toUtf8().toPercentEncoding().constData(),
                 fval.toUtf8().toPercentEncoding().constData());
    std::abort();
}

// The doubles are compared bit for bit, so 0.0 and -0.0 differ, while any NaN matches any NaN.
bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velmora::Models::StructuredLog::SetConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString unit, lj, fval;
    // ret starts at 1.0, so a refusal passes only if ParseMain sets it to 0.0 itself.
    double ret = 1.0;
    if (!DataBase::ParseMain(input, unit, lj, fval, ret)) {
        // A refused text must leave all four outputs empty or zero.
        if (!unit.isEmpty() || !lj.isEmpty() || !fval.isEmpty() || ret != 0.0)
            fail("a refused text left outputs set", input, fval);
        return 0;
    }
    if (fval.isEmpty())
        fail("an accepted text has an empty normalized form", input, fval);
    // An accepted text must either normalize to "OL" or carry one of the three units.
    if (fval != QStringLiteral("OL") && unit != QStringLiteral("Ω") && unit != QStringLiteral("F") &&
        unit != QStringLiteral("H"))
        fail("an accepted text has no unit", input, fval);

    QString unit2, lj2, fval2;
    // ret2 starts at 0.0, unlike ret, so a value matches only if ParseMain sets it.
    double ret2 = 0.0;
    if (!DataBase::ParseMain(fval, unit2, lj2, fval2, ret2))
        fail("the normalized form is refused", input, fval);
    // The normalized form must parse to itself, with the same number, unit, lj and fval.
    if (!sameNumber(ret, ret2) || unit != unit2 || lj != lj2 || fval != fval2)
        fail("the normalized form reads back differently", input, fval);

    double sqlValue = 0.0;
    QString secText;
    // ParseMainSecSQL must give ParseMain's number for the same input, and ParseMainSecVal its
    // normalized text.
    if (!DataBase::ParseMainSecSQL(input, sqlValue) || !sameNumber(sqlValue, ret) ||
        !DataBase::ParseMainSecVal(input, secText) || secText != fval)
        fail("the two shortcuts disagree with ParseMain", input, fval);
    return 0;
}
