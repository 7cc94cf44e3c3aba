/*
 * Holds static lookup tables for the meter's parameters: for each key, the display names, the
 * meter codes at the same positions, the command text and the current index, plus unit tables for
 * main and secondary values. InitData rebuilds these tables from parameterTable and takes each
 * current index from the [display] section of Config, writing back any saved value it cannot use.
 * GetName writes the current index back on every call. Lookups on a key that is not in a table
 * return empty or null text.
 */
#include "Data.h"

#include "Config.h"
#include "NumberText.h"
#include "StructuredLog.h"

namespace Velmora::Models {

namespace {
const QString kDisplay = QStringLiteral("display");

// names and codes run in parallel, so names[i] is shown for the meter code codes[i]; command is
// empty for Selector.
struct ParameterRow {
    const char* key;
    QStringList names;
    QStringList codes;
    const char* command;
};

// The parameter table, in the order InitData fills it.
QList<ParameterRow> parameterTable()
{
    return {
        {"Selector", {"Impedance", "Resistor", "Capacitor", "Inductor", "Voltage"}, {"Z", "R", "C", "L", "V"}, ""},
        {"Module",
         {"Auto", "Resistor", "Capacitor", "Inductor", "Impedance", "Electrolyze", "InternalResistance"},
         {"AUTO", "R", "C", "L", "Z", "ECAP", "BAT"},
         "FUNCtion:IMPedance:MAIN"},
        {"Cycle", {"100Hz", "120Hz", "1kHz", "10kHz", "100kHz"}, {"100", "120", "1000", "10000", "100000"}, "FREQuency"},
        {"Speed", {"Slow", "Med", "Fast"}, {"SLOW", "MED", "FAST"}, "APERture"},
        {"Compare", {"Open", "Close"}, {"1", "0"}, "COMParator"},
        {"Args", {"Resistor", "Loss", "Quality", "Reactance", "Phase"}, {"R", "D", "Q", "X", "P"}, "FUNCtion:IMPedance:SUB"},
        {"DianPing", {"0.1v", "0.3v", "0.6v"}, {"100", "300", "600"}, "VOLTage"},
        {"Range",
         {QStringLiteral("Auto"), QStringLiteral("100Ω"), QStringLiteral("1kΩ"), QStringLiteral("10kΩ"), QStringLiteral("100kΩ")},
         {"AUTO", "100", "1000", "10000", "100000"},
         "FUNCtion:IMPedance:RANGe"},
        {"Std", {"100nF"}, {"100"}, "COMParator:NOMinal"},
        {"Model", {"Auto", "Serial", "Parallel"}, {"AUTO", "SER", "PAR"}, "FUNCtion:IMPedance:Model"},
        {"Bias", {"0v", "0.5v"}, {"0", "500"}, "BIAS:VOLTage"},
        {"Result", {QStringLiteral("100Ω")}, {"100"}, "COMParator:RESult"},
        {"RongXian", {"-10%", "+20%"}, {"-10", "20"}, "ERRor"},
    };
}

const QString kOhm = QStringLiteral("Ω");
const QString kPhase = QString(QChar(0x00B0)) + QChar(0x200C);

// The saved index of `name` in [display]: 0 when missing; 0 with `unusable` set and an
// Information event when the value is no decimal integer or lies outside the key's table.
int readCur(const QString& name, bool& unusable)
{
    unusable = false;
    // GetKey adds an empty [display] section when there is none.
    const auto saved = Config::GetKey(kDisplay, name);
    if (!saved)
        return 0;
    // Text such as "abc", or a number beyond 32 bits, falls back to 0 and is flagged as unusable.
    const auto index = NumberText::ParseInt32(*saved);
    if (!index) {
        unusable = true;
        StructuredLog::Information(
            QStringLiteral("[display] %1 = \"%2\" is not a 32-bit decimal integer; index 0 is used").arg(name, *saved));
        return 0;
    }
    const auto names = Data::DataName.constFind(name);
    // Only keys with a name list are range-checked. Speed has three names, so "5" is outside 0..2;
    // any other key returns its integer as it stands.
    if (names != Data::DataName.constEnd() && (*index < 0 || *index >= names->size())) {
        unusable = true;
        StructuredLog::Information(QStringLiteral("[display] %1 = \"%2\" is outside 0..%3; index 0 is used")
                                       .arg(name, *saved, QString::number(names->size() - 1)));
        return 0;
    }
    return *index;
}
} // namespace

LockedText Data::StdName;
LockedText Data::RongXianName;
LockedText Data::Selector;
LockedText Data::StdUnitName;

QMap<QString, QStringList> Data::DataName;
QMap<QString, int> Data::DataCur;
QMap<QString, QString> Data::DataCmd;
QMap<QString, QStringList> Data::DataKey;
QMap<QString, QString> Data::MainUnitArr;
QMap<QString, QString> Data::SecUnitArr;

const QList<QPair<QString, QString>> Data::MainUnitStr = {
    {QStringLiteral("Z"), kOhm}, {QStringLiteral("R"), kOhm}, {QStringLiteral("C"), QStringLiteral("F")},
    {QStringLiteral("L"), QStringLiteral("H")}, {QStringLiteral("V"), QStringLiteral("V")}};
const QStringList Data::PsArr = {QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("R")};
const QStringList Data::UnitArr = {QStringLiteral(""),  QStringLiteral("p"), QStringLiteral("n"),
                                   QStringLiteral("u"), QStringLiteral("m"), QStringLiteral(""),
                                   QStringLiteral("k"), QStringLiteral("M"), QStringLiteral("G")};
const QStringList Data::Keys = {QStringLiteral("Module"), QStringLiteral("Cycle"),    QStringLiteral("Speed"),
                                QStringLiteral("Compare"), QStringLiteral("Args"),    QStringLiteral("DianPing"),
                                QStringLiteral("Range"),   QStringLiteral("Std"),     QStringLiteral("Model"),
                                QStringLiteral("Bias"),    QStringLiteral("Result"),  QStringLiteral("RongXian")};
const QStringList Data::KeysArr = {
    QStringLiteral("Module"),  QStringLiteral("DetModule"), QStringLiteral("Args"),     QStringLiteral("Model"),
    QStringLiteral("DetModel"), QStringLiteral("Speed"),    QStringLiteral("Range"),    QStringLiteral("Cycle"),
    QStringLiteral("DianPing"), QStringLiteral("Bias"),     QStringLiteral("Compare"),  QStringLiteral("Selector"),
    QStringLiteral("Std"),     QStringLiteral("RongXian"),  QStringLiteral("Result")};

void Data::InitData()
{
    // Rebuilt from scratch, so a second call leaves the same tables as the first.
    DataName.clear();
    DataCur.clear();
    DataCmd.clear();
    DataKey.clear();
    MainUnitArr.clear();
    SecUnitArr.clear();

    // Besides the five symbols of MainUnitStr, "ECAP" also maps to farads here.
    MainUnitArr.insert(QStringLiteral("Z"), kOhm);
    MainUnitArr.insert(QStringLiteral("R"), kOhm);
    MainUnitArr.insert(QStringLiteral("C"), QStringLiteral("F"));
    MainUnitArr.insert(QStringLiteral("L"), QStringLiteral("H"));
    MainUnitArr.insert(QStringLiteral("V"), QStringLiteral("V"));
    MainUnitArr.insert(QStringLiteral("ECAP"), QStringLiteral("F"));

    SecUnitArr.insert(QStringLiteral("R"), kOhm);
    SecUnitArr.insert(QStringLiteral("D"), QStringLiteral(""));
    SecUnitArr.insert(QStringLiteral("Q"), QStringLiteral(""));
    SecUnitArr.insert(QStringLiteral("X"), kOhm);
    SecUnitArr.insert(QStringLiteral("P"), kPhase);

    for (const ParameterRow& row : parameterTable()) {
        const QString key = QString::fromLatin1(row.key);
        // The names go in before readCur, whose range check looks the key up in DataName; in the
        // other order, the first InitData would check nothing.
        DataName.insert(key, row.names);
        DataKey.insert(key, row.codes);
        bool unusable = false;
        const int cur = readCur(key, unusable);
        DataCur.insert(key, cur);
        DataCmd.insert(key, QString::fromLatin1(row.command));

        // A saved value that could not be used is replaced in the settings by the index in use,
        // so the file holds a usable index after the next exit (also for Selector, which
        // GetName never writes).
        if (unusable)
            Config::SetKey(kDisplay, key, QString::number(cur));
    }
}

// The saved index is read anew from the settings, not from DataCur; an unusable value gives 0 but
// is not written back.
int Data::GetCur(const QString& name)
{
    bool unusable = false;
    return readCur(name, unusable);
}

QString Data::GetName(const QString& name)
{
    // A name that InitData did not fill gives 0, which is still written to [display] under that
    // name.
    const int cur = DataCur.value(name, 0);
    Config::SetKey(kDisplay, name, QString::number(cur));
    const QStringList names = DataName.value(name);
    // An index outside the names, or a key without names, gives the empty text.
    return cur >= 0 && cur < names.size() ? names.at(cur) : QStringLiteral("");
}

QString Data::GetNameByKey(const QString& name, const QString& det, const QString& key)
{
    Q_UNUSED(det);
    if (key.isNull())
        return QStringLiteral("");
    const auto codes = DataKey.constFind(name);
    const auto names = DataName.constFind(name);
    if (codes == DataKey.constEnd() || names == DataName.constEnd())
        return QStringLiteral("");
    // The code's position in the codes list picks the display name, e.g. Speed "MED" is at 1 and
    // gives "Med". An unknown code, a null key or an unknown name gives the empty text, and det is
    // not read.
    const qsizetype index = codes->indexOf(key);
    return index >= 0 && index < names->size() ? names->at(index) : QStringLiteral("");
}

QStringList Data::GetListByName(const QString& name)
{
    // The empty first entry shifts each name one place on, e.g. Speed gives "", "Slow", "Med",
    // "Fast", so list index i+1 stands for table index i.
    QStringList list{QStringLiteral("")};
    list += DataName.value(name);
    return list;
}

QStringList Data::GetAllName(const QString& name) { return DataName.value(name); }

QStringList Data::GetAllKey(const QString& name) { return DataKey.value(name); }

QString Data::GetCmd(const QString& name) { return DataCmd.value(name); }

// A symbol outside the table gives the null text (the table's own "no unit" entries are empty,
// not null), so a caller can tell the two apart.
QString Data::GetMainUnit(const QString& key) { return MainUnitArr.value(key); }

// For example, "P" gives the phase unit and "D" the empty text, while a symbol outside the table
// gives the null text.
QString Data::GetSecUnit(const QString& key) { return SecUnitArr.value(key); }

bool Data::CheckModule(const QString& name)
{
    // A null name, or a table that InitData has not yet filled, gives false; otherwise the result
    // is true only for a code of the Module row, such as "ECAP".
    if (name.isNull())
        return false;
    const auto codes = DataKey.constFind(QStringLiteral("Module"));
    return codes != DataKey.constEnd() && codes->contains(name);
}

} // namespace Velmora::Models
