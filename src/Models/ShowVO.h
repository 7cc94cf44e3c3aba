#pragma once

#include <QString>

namespace Velmora::Models {

// The comparator's nominal value as the instrument sends it, decoded for display.
class ShowVO {
public:
    ShowVO(const QString& val, const QString& type);

    QString SrcValue;
    QString Val;
    QString Unit;      // null when unset
    QString Type;
    QString TypeUnit;  // null when unset

    // False when the exponent is not a decimal integer or lies outside -17..11; Unit is then
    // empty and an Error event names the text.
    bool Decoded = true;
};

} // namespace Velmora::Models
