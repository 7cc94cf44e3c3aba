/*
 * Splits a nominal-value text at 'e' into mantissa and exponent, maps the exponent through Data's
 * prefix table to a unit prefix, and looks up the unit of the measured type.
 */
#include "ShowVO.h"

#include "Data.h"
#include "NumberText.h"
#include "StructuredLog.h"

namespace Velmora::Models {

ShowVO::ShowVO(const QString& val, const QString& type)
{
    SrcValue = val.trimmed();
    Type = type;
    // "0L" is shown as it is, with no type and no units.
    if (SrcValue == QStringLiteral("0L")) {
        Val = QStringLiteral("0L");
        Type = QStringLiteral("");
        TypeUnit = QStringLiteral("");
        return;
    }

    // Split the text as received: only a lowercase e separates mantissa and exponent.
    const QStringList parts = val.split(u'e');
    Val = parts.first();
    int prefixIndex = 5;
    if (parts.size() >= 2) {
        const auto exponent = NumberText::ParseInt32(parts.at(1));
        // A failed parse gives -1, so the validity check below fails as well; "1.5e-3" gives Val
        // "1.5" and the prefix at Data::PrefixIndex(-3).
        prefixIndex = exponent ? Data::PrefixIndex(*exponent) : -1;
        if (!exponent || !Data::PrefixIndexValid(prefixIndex)) {
            Decoded = false;
            StructuredLog::Error(QStringLiteral("Cannot decode the nominal value \"%1\": its exponent is not an "
                                                "integer from -17 to 11")
                                     .arg(val));
        }
    }
    Unit = Decoded ? Data::UnitArr.at(prefixIndex) : QStringLiteral("");

    for (const auto& [symbol, unit] : Data::MainUnitStr) {
        if (symbol == type) {
            TypeUnit = unit;
            break;
        }
    }
}

} // namespace Velmora::Models
