// The poll reply parser and the parameter captions of MainWindowViewModel.
#include "MainWindowViewModel.h"

#include "Models/ControlText.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LcrData.h"
#include "Models/NumberText.h"
#include "Models/PollReply.h"
#include "Models/ShowVO.h"
#include "Models/StructuredLog.h"

#include <QHash>
#include <cmath>
#include <optional>

namespace Velmora::ViewModels {

using namespace Models;

namespace {
using Setter = void (MainWindowViewModel::*)(const QString&);

// Looked up by SetDisplay to turn a display key into the matching caption setter. The table is
// built once, on the first call, as a function-local static. A key that is not in it, such as
// "Selector" or a "Det" key, gives a null setter, so no caption is set for it.
const QHash<QString, Setter>& captionSetters()
{
    static const QHash<QString, Setter> setters{
        {QStringLiteral("Module"), &MainWindowViewModel::SetModuleName},
        {QStringLiteral("Cycle"), &MainWindowViewModel::SetCycleName},
        {QStringLiteral("Speed"), &MainWindowViewModel::SetSpeedName},
        {QStringLiteral("Compare"), &MainWindowViewModel::SetCompareName},
        {QStringLiteral("Args"), &MainWindowViewModel::SetArgsName},
        {QStringLiteral("DianPing"), &MainWindowViewModel::SetDianPingName},
        {QStringLiteral("Range"), &MainWindowViewModel::SetRangeName},
        {QStringLiteral("Std"), &MainWindowViewModel::SetStdName},
        {QStringLiteral("Model"), &MainWindowViewModel::SetModelName},
        {QStringLiteral("Bias"), &MainWindowViewModel::SetBiasName},
        {QStringLiteral("Result"), &MainWindowViewModel::SetResultName},
        {QStringLiteral("RongXian"), &MainWindowViewModel::SetRongXianName},
    };
    return setters;
}

// The overload marks a reading may carry instead of a number: "OL" for either reading, and the
// digit-zero "0L" for the secondary one.
bool isOverload(const QString& number, bool main)
{
    return number == QStringLiteral("OL") || (!main && number == QStringLiteral("0L"));
}

// A reading's number part must be a finite number.
bool isNumber(const QString& number)
{
    // A text that parses but is not finite, such as an infinity, still counts as not a number.
    const std::optional<double> value = NumberText::ParseDouble(number);
    return value && std::isfinite(*value);
}

// The field numbers of the poll reply that the parser reads itself.
enum Field { MainField = 0, SecField = 1, DetModuleField = 3, ArgsField = 4, DetModelField = 6 };
} // namespace

// Splits the reply on commas and goes on only for a reading. Garbled lines are refused before any
// caption changes. Later refusals (nominal, symbols, readings) leave the captions already set by
// then on screen and store nothing. The record goes to the database only when every step passes
// and writeSQLite is set.
void MainWindowViewModel::parseParameter(SerialDataVo& data)
{
    const QStringList fields = data.Value.split(QLatin1Char(','));
    if (!PollReply::IsReading(fields))
        return;

    // Each caller returns right after this, so a reply logged here is never sent to the database.
    auto undecodable = [&](const QString& field, const QString& why) {
        StructuredLog::Error(QStringLiteral("reply not stored, ") + field + QStringLiteral(": ") + why +
                             QStringLiteral("; reply: ") + ControlText::EscapedMeterText(data.Value));
    };
    // Two readings joined by a lost line end: the first one's values, with its last field glued to
    // the second's first, are no reading the meter took. Refused before anything is shown.
    if (const int second = PollReply::SecondReadingAt(fields); second >= 0) {
        undecodable(QStringLiteral("field %1").arg(second),
                    QStringLiteral("a second reading's function code: the line holds more than one reading, "
                                   "a line end was lost"));
        return;
    }
    // No value the meter sends holds a control byte or a byte above 0x7F: such a reply was garbled
    // on the line. Refused before anything is shown, so no caption and no stored text ever carries
    // one.
    for (qsizetype i = 0; i < fields.size(); ++i) {
        // The control-byte test comes first, so a field holding both kinds of byte is reported as
        // holding a control byte.
        const QString why = ControlText::IndexOfControl(fields[i]) >= 0    ? QStringLiteral("a control byte")
                            : ControlText::IndexOfHighByte(fields[i]) >= 0 ? QStringLiteral("a byte above 0x7F")
                                                                          : QString();
        if (!why.isEmpty()) {
            undecodable(QStringLiteral("field %1").arg(i), QStringLiteral("\"") +
                                                               ControlText::EscapedMeterText(fields[i]) +
                                                               QStringLiteral("\" holds ") + why);
            return;
        }
    }

    LcrData record;
    QString stdText = QStringLiteral("");
    QString stdSymbol = QStringLiteral("");
    // Key i reads field i + 2, so key 0 reads fields[2]. "Det" keys are stored only. "Std" is held
    // back until the nominal decodes. "Result" is shown as received, and "RongXian" is shown with
    // a "%" suffix. Every other key is shown through GetNameByKey, and "Selector" also becomes the
    // nominal's symbol.
    for (int i = 0; i < Data::KeysArr.size(); ++i) {
        const QString& key = Data::KeysArr[i];
        const QString& v = fields[i + 2];
        StructuredLog::Debug(QStringLiteral("date init parse ::") + key + QStringLiteral(" ::: ") + v);
        if (key.startsWith(QStringLiteral("Det"))) {
            record.SaveKey(key, v);
        } else if (key == QStringLiteral("Std")) {
            stdText = v;
        } else if (key == QStringLiteral("Result")) {
            SetDisplay(key, v);
            record.SaveKey(key, v);
        } else if (key == QStringLiteral("RongXian")) {
            SetDisplay(key, v + QStringLiteral("%"));
            record.SaveKey(key, v);
        } else {
            if (key == QStringLiteral("Selector")) {
                Data::Selector = v;
                stdSymbol = v;
            }
            SetDisplay(key, Data::GetNameByKey(key, QStringLiteral(""), v));
            record.SaveKey(key, v);
        }
    }

    // A nominal that fails to decode still leaves the captions from the loop shown.
    const ShowVO nominal(stdText, stdSymbol);
    if (!nominal.Decoded) {
        undecodable(QStringLiteral("field 14 (nominal)"),
                    QStringLiteral("exponent of \"") + stdText + QStringLiteral("\" is not a whole number from -17 to 11"));
        return;
    }
    const QString stdCaption = nominal.Val + nominal.Unit + nominal.TypeUnit;
    // An empty nominal text keeps the old Std caption on screen, yet the record still takes the
    // decoded caption.
    if (!stdText.isEmpty())
        SetDisplay(QStringLiteral("Std"), stdCaption);
    record.show_std = stdCaption;

    const QString& mainSymbol = fields[DetModuleField];
    const QString& secSymbol = fields[ArgsField];
    const QString& detModel = fields[DetModelField];
    data.Type = mainSymbol;
    data.SecType = secSymbol;
    data.Model = detModel;

    // Both separators are reset on every reading.
    SetMainBwName(QStringLiteral("："));
    SetSecBwName(QStringLiteral("："));

    QString mainLeft = mainSymbol;
    // For a symbol in PsArr, the series or parallel model adds a suffix: with "C" in PsArr and
    // model "SER", the caption is "Cs".
    if (Data::PsArr.contains(mainSymbol)) {
        if (detModel == QStringLiteral("SER"))
            mainLeft += QStringLiteral("s");
        else if (detModel == QStringLiteral("PAR"))
            mainLeft += QStringLiteral("p");
    }
    // A secondary symbol "P" is shown as the angle sign; every other symbol is shown as received.
    const QString secLeft = secSymbol == QStringLiteral("P") ? QStringLiteral("θ") : secSymbol;
    SetMainLeftUnitName(mainLeft);
    SetSecLeftUnitName(secLeft);
    record.show_main_unit = mainLeft;
    record.show_sec_unit = secLeft;

    // One reading: number caption, prefix index, unit caption. False when it cannot be shown.
    struct Reading {
        QString number;
        QString unit;
        // Index 5 stands for exponent 0, because an exponent e maps to (e + 15) / 3. A reading
        // without an exponent keeps 5.
        int index = 5;
    };
    auto decode = [&](const QString& text, const QString& symbol, bool main, Reading& out) -> bool {
        const QString fieldName = main ? QStringLiteral("field 0 (main reading)") : QStringLiteral("field 1 (secondary reading)");
        const Setter setNumber = main ? &MainWindowViewModel::SetMainRetName : &MainWindowViewModel::SetSecRetName;
        const Setter setUnit = main ? &MainWindowViewModel::SetMainUnitName : &MainWindowViewModel::SetSecUnitName;
        // Only a lowercase 'e' splits: "1.5e-3" gives "1.5" and "-3". A text without 'e' gives one
        // part, so it has no exponent.
        const QStringList parts = text.split(QLatin1Char('e'));
        const bool hasExponent = parts.size() > 1;
        const std::optional<int> exponent = hasExponent ? NumberText::ParseInt32(parts[1]) : std::nullopt;
        // Spaces go only from a number without a (usable) exponent; with one it shows as received.
        out.number = parts[0];
        if (!exponent)
            out.number.remove(QLatin1Char(' '));
        (this->*setNumber)(out.number);
        // The overload marks pass even though they are not numbers.
        if (!isOverload(out.number, main) && !isNumber(out.number)) {
            undecodable(fieldName, QStringLiteral("\"") + text + QStringLiteral("\" is not a number"));
            return false;
        }
        if (hasExponent && !exponent) {
            undecodable(fieldName, QStringLiteral("exponent \"") + parts[1] + QStringLiteral("\" is not a whole number"));
            return false;
        }
        // The sum is taken in 64 bits so that an exponent near the int limit cannot overflow.
        // Division truncates toward zero: -17 gives 0, -3 gives 4, 11 gives 8, and -2 gives 13 / 3
        // = 4. The number text itself is never rescaled.
        if (exponent)
            out.index = int((qint64(*exponent) + 15) / 3);
        const QMap<QString, QString>& table = main ? Data::MainUnitArr : Data::SecUnitArr;
        QString unit = QStringLiteral("");
        // An empty symbol gives a bare prefix with no unit. A non-empty symbol missing from the
        // table refuses the reading.
        if (!symbol.isEmpty()) {
            if (!table.contains(symbol)) {
                undecodable(main ? QStringLiteral("field 3 (main symbol)") : QStringLiteral("field 4 (secondary symbol)"),
                            QStringLiteral("\"") + symbol + QStringLiteral("\" has no unit"));
                return false;
            }
            unit = table.value(symbol);
        }
        if (!main)
            StructuredLog::Information(QStringLiteral("secStr==") + unit + QStringLiteral(",type=") + symbol);
        // The index is checked only after the unit lookup, so a reading with an unknown symbol is
        // reported for its symbol even when its exponent is also out of range.
        if (!Data::PrefixIndexValid(out.index)) {
            undecodable(fieldName, QStringLiteral("exponent \"") + parts[1] + QStringLiteral("\" lies outside -17 to 11"));
            return false;
        }
        // Only "OL" clears the unit caption. The secondary "0L" still gets its prefix and unit.
        out.unit = out.number == QStringLiteral("OL") ? QStringLiteral("") : Data::UnitArr[out.index] + unit;
        (this->*setUnit)(out.unit);
        return true;
    };

    Reading mainReading;
    // The main reading is decoded first. If it is refused, the secondary captions keep the
    // previous reply's values.
    if (!decode(fields[MainField], mainSymbol, true, mainReading))
        return;
    record.show_main = mainReading.number + mainReading.unit;
    Reading secReading;
    if (!decode(fields[SecField], secSymbol, false, secReading))
        return;
    record.show_sec = secReading.number + secReading.unit;

    // With writeSQLite off, captions still update but nothing is stored.
    if (!writeSQLite)
        return;
    record.SaveArgs();
    record.DetModule = mainSymbol;
    record.DetModel = detModel;
    // The stored exponent is rebuilt from the index, so it is always a multiple of 3. An exponent
    // of -2 is stored as -3.
    record.SaveMainValue(mainReading.number, QString::number(mainReading.index * 3 - 15));
    record.SaveSecValue(secReading.number, QString::number(secReading.index * 3 - 15));
    record.SaveStdValue(nominal);
    StructuredLog::Information(QStringLiteral("begin wwrite db to queue  dtDetModule::") + mainSymbol);
    DataBase::Send(record);
}

// Sets the caption for `name` when it has a setter, then mirrors RongXian and Std into Data's
// static fields. parseParameter and InitDisplay both call this.
void MainWindowViewModel::SetDisplay(const QString& name, const QString& val)
{
    StructuredLog::Debug(QStringLiteral("display  ::name=") + name + QStringLiteral(",val=") + val);
    if (const Setter setter = captionSetters().value(name))
        (this->*setter)(val);
    if (name == QStringLiteral("RongXian")) {
        QString number = val;
        // remove edits the copy in place, so "12.5%" is kept as "12.5".
        Data::RongXianName = number.remove(QLatin1Char('%'));
    } else if (name == QStringLiteral("Std") && val.size() >= 2) {
        // A caption too short to hold a number and a unit leaves the kept nominal as it was.
        const QChar beforeLast = val[val.size() - 2];
        // The unit is one character when the character before the last is a digit, otherwise two.
        // "100nF" splits into "100" and "nF", while "100F" splits into "100" and "F".
        const int unitLength = (beforeLast >= u'0' && beforeLast <= u'9') ? 1 : 2;
        Data::StdUnitName = val.right(unitLength);
        Data::StdName = val.left(val.size() - unitLength);
    }
}

// Shows Data's caption for each key in Data::Keys, and with it resets the kept RongXian and Std
// values through SetDisplay.
void MainWindowViewModel::InitDisplay()
{
    for (const QString& key : Data::Keys)
        SetDisplay(key, Data::GetName(key));
}

} // namespace Velmora::ViewModels
