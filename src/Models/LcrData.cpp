/*
 * Fills a reading record from the meter's texts. Each reading is kept twice: as display text
 * "<mantissa>e<exponent>" and as a double that Comput derives by scaling the mantissa in steps of
 * 1000; an overload mark is kept as it stands with the value Config::OL. SaveKey sets named text
 * fields through a table of member pointers, and SaveArgs stamps the record with the current time.
 */
#include "LcrData.h"

#include "Config.h"
#include "NumberText.h"
#include "ShowVO.h"
#include "StructuredLog.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>

namespace Velmora::Models {

namespace {

// The reading as "<mantissa>e<exponent>" with its value, or the meter's overload mark as it stands.
void saveReading(const QString& val, const QString& unit, const QStringList& overloads, ShortText& text,
                 double& value)
{
    if (overloads.contains(val)) {
        text = val;
        value = Config::OL;
        return;
    }
    // Only an exact match is an overload; otherwise "1.23" with unit "-3" is stored as "1.23e-3"
    // with the value 0.00123.
    text = val + QStringLiteral("e") + unit;
    value = LcrData::Comput(val, unit);
}

} // namespace

void LcrData::SaveMainValue(const QString& val, const QString& unit)
{
    static const QStringList overloads{QStringLiteral("OL")};
    saveReading(val, unit, overloads, MainVal, MainStdValue);
}

void LcrData::SaveSecValue(const QString& val, const QString& unit)
{
    // Meters mark a secondary overload with either letter O or digit zero; never a value of 0.
    static const QStringList overloads{QStringLiteral("0L"), QStringLiteral("OL")};
    saveReading(val, unit, overloads, SecVal, SecStdValue);
}

void LcrData::SaveStdValue(const ShowVO& stdObj)
{
    Std = stdObj.SrcValue;
    Selector = stdObj.Type;
    const QString std = stdObj.SrcValue;
    if (std.isEmpty()) {
        StdStdValue = 0.0;
    } else {
        // Splits "4.7e3" into "4.7" and "3", so StdStdValue becomes 4700; a text with no 'e'
        // leaves StdStdValue as it was.
        const QStringList parts = std.split(u'e');
        if (parts.size() >= 2)
            StdStdValue = Comput(parts.at(0), parts.at(1));
    }
    // "0L" holds no 'e', so only this line sets its value.
    if (std == QStringLiteral("0L"))
        StdStdValue = Config::OL;
}

void LcrData::SaveKey(const QString& name, const QString& val)
{
    // DetModule and DetModel are set here because the table in setDataKey has no entry for them;
    // there they are only logged.
    if (name == QStringLiteral("DetModule"))
        DetModule = val;
    else if (name == QStringLiteral("DetModel"))
        DetModel = val;
    setDataKey(name, val);
    StructuredLog::Debug(QStringLiteral("Emtity  ") + name + QStringLiteral(" ==  ") + val);
}

void LcrData::setDataKey(const QString& name, const QString& val)
{
    struct Field {
        const char* name;
        Code LcrData::*member;
    };
    static const Field fields[] = {
        {"Module", &LcrData::Module},     {"Cycle", &LcrData::Cycle}, {"Speed", &LcrData::Speed},
        {"Compare", &LcrData::Compare},   {"Args", &LcrData::Args},   {"DianPing", &LcrData::DianPing},
        {"Range", &LcrData::Range},       {"Std", &LcrData::Std},     {"Model", &LcrData::Model},
        {"Bias", &LcrData::Bias},         {"Result", &LcrData::Result}, {"RongXian", &LcrData::RongXian},
    };
    // Names match exactly and the first match ends the search; a name not in the table changes
    // nothing but is still logged.
    for (const Field& field : fields) {
        if (name == QLatin1String(field.name)) {
            this->*field.member = val;
            break;
        }
    }
    StructuredLog::Debug(QStringLiteral("writeDB :: ") + name + QStringLiteral(" = ") + val);
}

double LcrData::Comput(const QString& val, const QString& unit)
{
    // Both texts must parse: a bad exponent skips the mantissa, and either failure gives 0.0 and
    // an error log.
    const auto exponent = NumberText::ParseInt32(unit);
    const auto number = exponent ? NumberText::ParseDouble(val) : std::nullopt;
    if (!number) {
        StructuredLog::Error(QStringLiteral("parse to Int Err:") + val + QStringLiteral(":") + unit);
        return 0.0;
    }
    // Integer division truncates toward zero: an exponent of 6 gives two steps of 1000 up, -3 one
    // step down, so "1.5" with "6" gives 1.5e6.
    const int n = *exponent / 3;
    double v = *number;
    StructuredLog::Debug(QStringLiteral(" 1 x=%1,v=%2").arg(n).arg(NumberText::FormatDouble(v)));
    // Repeated steps of 1000, not one power of ten: the stored doubles depend on it to the last bit.
    v = NumberText::ScaleByThousands(v, n);
    StructuredLog::Debug(QStringLiteral(" 2 x=%1,v=%2").arg(n).arg(NumberText::FormatDouble(v)));
    return v;
}

void LcrData::SaveArgs()
{
    const QDateTime now = QDateTime::currentDateTime();
    CurDateTime = ZonedTime::FromDateTime(now);
    const qint64 msecs = now.toMSecsSinceEpoch();
    // Before 1970 the remainder is negative, so -1500 ms gives -1 - 1 = -2 seconds.
    DateLine = msecs / 1000 - (msecs % 1000 < 0 ? 1 : 0);  // whole seconds, rounded down
}

} // namespace Velmora::Models
