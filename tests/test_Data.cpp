/*
 * Checks the parameter tables that Data builds from the "display" section of the settings. Each
 * fixture test points Config at a temporary folder, writes chosen display keys, and then calls
 * Data::InitData. It then inspects the static name, code, command and index tables, the unit maps
 * and the lookup helpers. Saved indexes are read as decimal text, and unusable ones become zero
 * with a log message and a corrected setting; GetName writes the current index back. Tests outside
 * the fixture cover the exponent-to-prefix mapping and reads of StdName while another thread keeps
 * replacing it.
 */
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/StructuredLog.h"
#include "LogRecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace Velmora::Models;
using Velmora::Tests::LogRecorder;

namespace {

// Built from its code point, so the comparisons do not depend on how the source file is encoded;
// the Range names below are expected to contain this same character.
const QString kOhm = QString(QChar(0x03A9));

// Each test starts from empty settings in a directory of its own.
class DataTest : public ::testing::Test {
protected:
    // Besides running before each test, this is called again by hand inside a loop, so it must be
    // repeatable: it reloads Config from the same fixture folder each time.
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        Config::Instance().SetCurPath(_dir.path());
        Config::Instance().Load();
    }

    // Keys must be written before InitData, because the saved indexes are read at that call; an
    // empty list writes nothing, so every index starts at zero.
    static void initWith(const QList<QPair<QString, QString>>& display)
    {
        for (const auto& [key, value] : display)
            Config::SetKey("display", key, value);
        Data::InitData();
    }

    // Returns a pointer into a function-local static copy of the document, so the pointer outlives
    // the call but is invalidated by the next call, which overwrites that copy.
    static const IniSection* displaySection()
    {
        static IniDocument doc;
        doc = Config::Instance().Document();
        return doc.FindSection("display");
    }

    // Gives nullopt both when the section is missing and when the key is absent, so a test can
    // tell a key that was never written from one holding an empty value.
    static std::optional<QString> savedValue(const QString& key)
    {
        const IniSection* section = displaySection();
        if (!section)
            return std::nullopt;
        for (const IniKey& k : section->Keys)
            if (k.Name == key)
                return k.Value;
        return std::nullopt;
    }

    QTemporaryDir _dir;
};

} // namespace

TEST_F(DataTest, ParameterTablesHoldTheInstrumentVocabulary)
{
    initWith({});
    struct Row {
        QString key;
        QStringList names;
        QStringList codes;
        QString command;
    };
    // For each key: its display names, the codes at the same positions, and its command; Selector
    // is the one row with an empty command.
    const Row rows[] = {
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
        {"Range", {"Auto", "100" + kOhm, "1k" + kOhm, "10k" + kOhm, "100k" + kOhm}, {"AUTO", "100", "1000", "10000", "100000"}, "FUNCtion:IMPedance:RANGe"},
        {"Std", {"100nF"}, {"100"}, "COMParator:NOMinal"},
        {"Model", {"Auto", "Serial", "Parallel"}, {"AUTO", "SER", "PAR"}, "FUNCtion:IMPedance:Model"},
        {"Bias", {"0v", "0.5v"}, {"0", "500"}, "BIAS:VOLTage"},
        {"Result", {"100" + kOhm}, {"100"}, "COMParator:RESult"},
        {"RongXian", {"-10%", "+20%"}, {"-10", "20"}, "ERRor"},
    };
    // Thirteen entries: the twelve keys of Data::Keys plus Selector.
    EXPECT_EQ(Data::DataName.size(), 13);
    EXPECT_EQ(Data::DataKey.size(), 13);
    EXPECT_EQ(Data::DataCmd.size(), 13);
    EXPECT_EQ(Data::DataCur.size(), 13);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        EXPECT_EQ(Data::GetAllName(row.key), row.names);
        EXPECT_EQ(Data::GetAllKey(row.key), row.codes);
        EXPECT_EQ(Data::GetCmd(row.key), row.command);
        // Selector's empty command must still be a non-null QString.
        EXPECT_FALSE(Data::GetCmd(row.key).isNull());
        // The default -1 separates a missing key from a stored index of zero.
        EXPECT_EQ(Data::DataCur.value(row.key, -1), 0);
    }
    EXPECT_EQ(Data::DataName.value("Range").at(1).at(3).unicode(), 0x03A9);  // Greek capital omega, not the ohm sign

    // ECAP has a main unit but BAT and AUTO do not, which the null checks below depend on.
    const QMap<QString, QString> mainUnits{{"Z", kOhm}, {"R", kOhm}, {"C", "F"}, {"L", "H"}, {"V", "V"}, {"ECAP", "F"}};
    EXPECT_EQ(Data::MainUnitArr, mainUnits);
    // The phase unit is two characters long, which is what the size check on GetSecUnit("P") pins.
    const QString phase = QString(QChar(0x00B0)) + QChar(0x200C);
    const QMap<QString, QString> secUnits{{"R", kOhm}, {"D", ""}, {"Q", ""}, {"X", kOhm}, {"P", phase}};
    EXPECT_EQ(Data::SecUnitArr, secUnits);
    EXPECT_EQ(Data::GetSecUnit("P").size(), 2);
    EXPECT_EQ(Data::GetMainUnit("ECAP"), "F");
    // "No unit" entries are empty; a symbol outside the table is null, so callers can tell.
    EXPECT_FALSE(Data::GetSecUnit("D").isNull());
    EXPECT_TRUE(Data::GetSecUnit("Z").isNull());
    EXPECT_TRUE(Data::GetMainUnit("BAT").isNull());

    // The ordered list holds only the five Selector codes, leaving out the ECAP entry that the map
    // has.
    const QList<QPair<QString, QString>> mainUnitStr{{"Z", kOhm}, {"R", kOhm}, {"C", "F"}, {"L", "H"}, {"V", "V"}};
    EXPECT_EQ(Data::MainUnitStr, mainUnitStr);
    EXPECT_EQ(Data::PsArr, QStringList({"L", "C", "R"}));
    EXPECT_EQ(Data::UnitArr, QStringList({"", "p", "n", "u", "m", "", "k", "M", "G"}));
    EXPECT_EQ(Data::Keys, QStringList({"Module", "Cycle", "Speed", "Compare", "Args", "DianPing", "Range", "Std",
                                       "Model", "Bias", "Result", "RongXian"}));
    // Fifteen entries: the twelve of Keys plus DetModule, DetModel and Selector, in an order of
    // their own.
    EXPECT_EQ(Data::KeysArr, QStringList({"Module", "DetModule", "Args", "Model", "DetModel", "Speed", "Range", "Cycle",
                                          "DianPing", "Bias", "Compare", "Selector", "Std", "RongXian", "Result"}));
}

TEST_F(DataTest, InitDataTwiceGivesTheSameTables)
{
    // A nonzero Cycle index makes the second InitData keep a stored value, not only defaults.
    initWith({{"Cycle", "2"}});
    const auto names = Data::DataName;
    const auto cur = Data::DataCur;
    Data::InitData();
    EXPECT_EQ(Data::DataName, names);
    EXPECT_EQ(Data::DataCur, cur);
    EXPECT_EQ(Data::MainUnitArr.size(), 6);
}

TEST_F(DataTest, WithoutDisplaySectionEveryIndexIsZeroAndGetNameWritesTheTwelveKeys)
{
    initWith({});
    for (auto it = Data::DataCur.cbegin(); it != Data::DataCur.cend(); ++it)
        EXPECT_EQ(it.value(), 0) << it.key().toStdString();

    QStringList shown;
    // Calling GetName for each key writes the display section, and the written key order is then
    // expected to equal Keys exactly.
    for (const QString& key : Data::Keys)
        shown << Data::GetName(key);
    // With no saved indexes, every name is the first entry of its list.
    EXPECT_EQ(shown, QStringList({"Auto", "100Hz", "Slow", "Open", "Resistor", "0.1v", "Auto", "100nF", "Auto", "0v",
                                  "100" + kOhm, "-10%"}));

    const IniSection* display = displaySection();
    ASSERT_NE(display, nullptr);
    QStringList keys;
    for (const IniKey& k : display->Keys) {
        keys << k.Name;
        EXPECT_EQ(k.Value, "0") << k.Name.toStdString();
    }
    EXPECT_EQ(keys, Data::Keys);  // Selector is only read, never written
}

TEST_F(DataTest, SavedIndexesAreReadAndWrittenBackAsDecimalText)
{
    // " +2 " shows that surrounding spaces and a plus sign are accepted. Module 6 is the last of
    // seven names and RongXian 1 the last of two, so the highest valid index is the list size
    // minus one.
    initWith({{"Cycle", " +2 "}, {"Module", "6"}, {"RongXian", "1"}, {"Selector", "3"}});
    EXPECT_EQ(Data::GetCur("Cycle"), 2);
    EXPECT_EQ(Data::DataCur.value("Selector"), 3);
    EXPECT_EQ(Data::GetName("Module"), "InternalResistance");
    EXPECT_EQ(Data::GetName("RongXian"), "+20%");
    EXPECT_EQ(savedValue("Cycle"), " +2 ");  // untouched until GetName
    // GetName writes the index back in plain decimal, so " +2 " becomes "2".
    EXPECT_EQ(Data::GetName("Cycle"), "1kHz");
    EXPECT_EQ(savedValue("Cycle"), "2");
    EXPECT_EQ(savedValue("Selector"), "3");
    EXPECT_EQ(Data::GetCur("Speed"), 0);  // missing key
}

TEST_F(DataTest, UnusableSavedIndexIsZeroNamedInTheLogAndCorrectedInTheSettings)
{
    struct Case {
        QString key;
        QString value;
    };
    // Each value fails for its own reason. Cycle has five names, so 5 is one past the end, and Std
    // has only one. The others are a negative number, a decimal, an exponent form, an empty text,
    // a value beyond 32 bits, hexadecimal, and a Selector value that is not a number.
    const Case cases[] = {
        {"Cycle", "abc"}, {"Cycle", "5"},      {"Cycle", "-1"},   {"Std", "1"},        {"Module", "1.0"},
        {"Speed", ""},    {"Speed", "9999999999"}, {"Bias", "1e0"}, {"Selector", "x"}, {"Compare", "0x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.key + "=" + c.value).toStdString());
        // Reruns the fixture setup so each case reloads Config before writing its one key; the
        // folder and any file saved by an earlier case stay.
        SetUp();
        LogRecorder log;
        initWith({{c.key, c.value}});
        EXPECT_EQ(Data::DataCur.value(c.key, -1), 0);
        EXPECT_EQ(Data::GetCur(c.key), 0);
        EXPECT_EQ(savedValue(c.key), "0");  // the file gets a usable index on exit
        Config::Instance().Save();
        QFile file(_dir.filePath("env.ini"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The saved file is expected to use CRLF line ends and "key = value" spacing, which this
        // substring relies on.
        EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains("\r\n" + c.key + " = 0"));

        bool named = false;
        for (const QString& m : log.Messages(LogLevel::Information))
            named = named || (m.contains(c.key) && m.contains("\"" + c.value + "\"") && m.contains("[display]"));
        EXPECT_TRUE(named);
        if (c.key != "Selector") {
            EXPECT_EQ(Data::GetName(c.key), Data::GetAllName(c.key).first());
        }
    }
}

TEST_F(DataTest, GetNameByKey)
{
    initWith({});
    struct Case {
        QString name;
        QString key;
        QString expected;
    };
    // Lookup is exact: a different case, a leading space, empty or null codes, codes missing from
    // the table and unknown names all give an empty text, never a null one.
    const Case cases[] = {
        {"Cycle", "1000", "1kHz"},  {"Compare", "1", "Open"},  {"Compare", "0", "Close"},
        {"Range", "100", "100" + kOhm}, {"RongXian", "20", "+20%"}, {"Module", "ECAP", "Electrolyze"},
        {"Selector", "V", "Voltage"}, {"Cycle", "200", ""},   {"Module", "auto", ""},
        {"Module", "", ""},          {"Module", " AUTO", ""}, {"Module", QString(), ""},
        {"NoSuchKey", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.name + "/" + c.key).toStdString());
        EXPECT_EQ(Data::GetNameByKey(c.name, QString(), c.key), c.expected);
        EXPECT_EQ(Data::GetNameByKey(c.name, "SER", c.key), c.expected);  // det plays no part
        EXPECT_FALSE(Data::GetNameByKey(c.name, QString(), c.key).isNull());
    }
}

TEST_F(DataTest, ListsAndModuleCheck)
{
    initWith({});
    // Each list starts with an empty entry ahead of the names, and that entry must be empty rather
    // than null.
    EXPECT_EQ(Data::GetListByName("Speed"), QStringList({"", "Slow", "Med", "Fast"}));
    EXPECT_EQ(Data::GetListByName("Std"), QStringList({"", "100nF"}));
    EXPECT_EQ(Data::GetListByName("Result"), QStringList({"", "100" + kOhm}));
    EXPECT_FALSE(Data::GetListByName("Std").first().isNull());

    for (const char* code : {"AUTO", "R", "C", "L", "Z", "ECAP", "BAT"})
        EXPECT_TRUE(Data::CheckModule(code)) << code;
    // CheckModule is sensitive to case and spaces, and V, which is a Selector code, is not a
    // Module code.
    for (const QString& code : {QString("auto"), QString("ecap"), QString(""), QString(), QString("V"), QString(" R")})
        EXPECT_FALSE(Data::CheckModule(code)) << code.toStdString();
}

TEST(DataPrefix, ExponentToPrefixTable)
{
    struct Case {
        int exponent;
        int index;  // -1 or 9: outside the table
        const char* prefix;
    };
    // The expected indexes fit (exponent + 15) / 3 with truncation toward zero: -20 gives -5/3 =
    // -1, -10 gives 5/3 = 1, and 11 gives 26/3 = 8.
    const Case cases[] = {
        {-20, -1, nullptr}, {-18, -1, nullptr}, {-17, 0, ""}, {-16, 0, ""}, {-15, 0, ""}, {-12, 1, "p"},
        {-11, 1, "p"},      {-10, 1, "p"},      {-9, 2, "n"}, {-6, 3, "u"}, {-3, 4, "m"},  {-1, 4, "m"},
        {0, 5, ""},         {2, 5, ""},         {3, 6, "k"},  {6, 7, "M"},  {9, 8, "G"},   {10, 8, "G"},
        {11, 8, "G"},       {12, 9, nullptr},   {15, 10, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exponent);
        const int index = Data::PrefixIndex(c.exponent);
        EXPECT_EQ(index, c.index);  // truncating division: -16 gives 0, not -1
        // Only 0 through 8 are valid, one for each of UnitArr's nine entries.
        EXPECT_EQ(Data::PrefixIndexValid(index), c.prefix != nullptr);
        if (c.prefix) {
            EXPECT_EQ(Data::UnitArr.at(index), c.prefix);
        }
    }
}

TEST(DataNominalTexts, WholeValuesAcrossThreads)
{
    // A writer replaces the text while readers read it: every read is one of the written values.
    const QString a = QString(200, 'a');
    // Two long texts of different lengths mean a partly replaced value would match neither of
    // them.
    const QString b = QString(300, 'b');
    Data::StdName = a;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        // 20000 alternating writes give the readers many chances to overlap a replacement.
        for (int i = 0; i < 20000; ++i)
            Data::StdName = (i % 2) ? a : b;
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            // Readers keep copying until the writer sets stop, so every read happens while writes
            // may still be going on.
            while (!stop) {
                const QString value = Data::StdName;
                if (value != a && value != b)
                    ++torn;
            }
        });
    writer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
    // Resets StdName to an empty text so later tests do not see the long values; the other nominal
    // texts are expected to be empty but not null.
    Data::StdName = QStringLiteral("");
    EXPECT_TRUE(Data::RongXianName.get().isEmpty());
    EXPECT_FALSE(Data::Selector.get().isNull());
}
