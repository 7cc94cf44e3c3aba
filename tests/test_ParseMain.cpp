/*
 * Specifies DataBase::ParseMain, which splits a reading or bound such as 10kR into unit, prefix,
 * normalized text and value, along with ParseMainSecVal and ParseMainSecSQL, which must give the
 * same normalized text and value for each accepted case. Units are folded to one spelling (R, r
 * and ω to Ω; h to H), and OL in any letter case stands for Config::OL with no unit. A refused
 * text leaves every output empty or zero, and each accepted text that has a unit is logged at
 * Information level.
 */
#include "Models/Config.h"
#include "Models/DataBase.h"
#include "Models/StructuredLog.h"

#include <gtest/gtest.h>
#include <mutex>

using Velmora::Models::Config;
using Velmora::Models::DataBase;

namespace {

const QString kOhm = QString::fromUtf8("Ω");

TEST(ParseMain, Accepted)
{
    struct Case {
        QString text, unit, prefix, normalized;
        double value;
    };
    // Prefixes are checked against the unit, so 10kR and 3pF are accepted while 10kF and 5pH are
    // refused; the number may carry commas or an exponent.
    const Case cases[] = {
        {"10kR", kOhm, "k", "10k" + kOhm, 10000.0},
        {"10kr", kOhm, "k", "10k" + kOhm, 10000.0},
        {"4.7uF", "F", "u", "4.7uF", 4.7e-06},
        {"100nH", "H", "n", "100nH", 1.0000000000000001e-07},  // 100 / 1000 / 1000 / 1000
        {"2.2" + kOhm, kOhm, "", "2.2" + kOhm, 2.2},
        {QString::fromUtf8("2.2ω"), kOhm, "", "2.2" + kOhm, 2.2},
        {"1,000mF", "F", "m", "1,000mF", 1.0},
        {"1e3F", "F", "", "1e3F", 1000.0},
        {"1e3kR", kOhm, "k", "1e3k" + kOhm, 1000000.0},
        {"5GR", kOhm, "G", "5G" + kOhm, 5e9},
        {"1.5MR", kOhm, "M", "1.5M" + kOhm, 1500000.0},
        {"-5mR", kOhm, "m", "-5m" + kOhm, -0.005},
        {"3pF", "F", "p", "3pF", 3e-12},
        {"7h", "H", "", "7H", 7.0},
        {" 10kR", kOhm, "k", " 10k" + kOhm, 10000.0},  // white space before the number is allowed
        {"OL", "", "", "OL", Config::OL},
        {"ol", "", "", "OL", Config::OL},
        {"Ol", "", "", "OL", Config::OL},
        {"oL", "", "", "OL", Config::OL},
    };
    for (const auto& c : cases) {
        // The x and -1 starting values show that every output is written on success.
        QString unit = "x", prefix = "x", normalized = "x";
        double value = -1;
        ASSERT_TRUE(DataBase::ParseMain(c.text, unit, prefix, normalized, value)) << c.text.toStdString();
        EXPECT_EQ(unit, c.unit) << c.text.toStdString();
        EXPECT_EQ(prefix, c.prefix) << c.text.toStdString();
        EXPECT_EQ(normalized, c.normalized) << c.text.toStdString();
        EXPECT_EQ(value, c.value) << c.text.toStdString();  // steps of 1000, to the bit

        QString secVal;
        double sql = 0;
        // Each case also pins the two single-output forms to ParseMain's results.
        EXPECT_TRUE(DataBase::ParseMainSecVal(c.text, secVal));
        EXPECT_EQ(secVal, c.normalized);
        EXPECT_TRUE(DataBase::ParseMainSecSQL(c.text, sql));
        EXPECT_EQ(sql, c.value);
    }
}

// A bound is scaled in the steps of 1000 that a stored reading takes (not by one power of ten),
// so a bound and a reading of the same text are the same double. The values are the readings'
// stored doubles; a single power of ten gives the neighbour double for each of these.
TEST(ParseMain, BoundEqualsTheStoredReadingOfTheSameText)
{
    const struct {
        const char* bound;
        double stored;
        double onePowerOfTen;
    } cases[] = {
        {"1.8uF", 1.8e-06, 1.8000000000000001e-06},     {"6.8uF", 6.799999999999999e-06, 6.8e-06},
        {"15uF", 1.4999999999999999e-05, 1.5e-05},      {"1nF", 9.999999999999999e-10, 1e-09},
        {"18nF", 1.7999999999999996e-08, 1.8e-08},      {"390nF", 3.8999999999999997e-07, 3.9e-07},
        {"1pF", 9.999999999999998e-13, 1e-12},          {"4.7pF", 4.7e-12, 4.7000000000000006e-12},
        {"22pF", 2.1999999999999998e-11, 2.2e-11},      {"100nH", 1.0000000000000001e-07, 1e-07},
    };
    // EXPECT_NE proves the bound is not scaled by a single power of ten: 1nF gives 1 / 1000 / 1000
    // / 1000 = 9.999999999999999e-10, not 1e-09, the same double that a stored 1nF reading has.
    for (const auto& c : cases) {
        double value = 0;
        ASSERT_TRUE(DataBase::ParseMainSecSQL(c.bound, value)) << c.bound;
        EXPECT_EQ(value, c.stored) << c.bound;
        EXPECT_NE(value, c.onePowerOfTen) << c.bound;
    }
}

TEST(ParseMain, Refused)
{
    // Refused are a number without a unit, a unit or prefix without a number, two units, a blank
    // between number and unit or around OL, the digit 0 in place of the letter O, and an uppercase
    // K.
    const QString refused[] = {
        "", "R", "5", kOhm, "5MF", "10K" + kOhm, "5pH", "10 F", "10kF", "5MH", "10m", "10", "0L", " OL", "OL ",
        "kR", "mF", ".F", "1.F.", "1.2.3F", "abcF", "10" + QString::fromUtf8("Ω") + "R", "1e F", "NaNF", "F10",
        "10kΩ ", QString::fromUtf8("10k\u2126"),  // the ohm sign is another character than omega
    };
    for (const QString& text : refused) {
        QString unit = "x", prefix = "x", normalized = "x";
        double value = -1;
        EXPECT_FALSE(DataBase::ParseMain(text, unit, prefix, normalized, value)) << text.toStdString();
        EXPECT_EQ(unit, "");
        EXPECT_EQ(prefix, "");
        EXPECT_EQ(normalized, "");
        EXPECT_EQ(value, 0.0);
    }
    // The single-output forms clear their output on refusal too.
    QString secVal = "x";
    double sql = -1;
    EXPECT_FALSE(DataBase::ParseMainSecVal("10kF", secVal));
    EXPECT_EQ(secVal, "");
    EXPECT_FALSE(DataBase::ParseMainSecSQL("10kF", sql));
    EXPECT_EQ(sql, 0.0);
}

TEST(ParseMain, LogsAcceptedBounds)
{
    std::mutex m;
    QStringList seen;
    const int id = Velmora::Models::StructuredLog::AddObserver(
        [&](Velmora::Models::LogLevel level, const QString& message) {
            if (level == Velmora::Models::LogLevel::Information) {
                std::lock_guard lock(m);
                seen << message;
            }
        });
    QString unit, prefix, normalized;
    double value = 0;
    DataBase::ParseMain("10kR", unit, prefix, normalized, value);
    DataBase::ParseMain("4.7F", unit, prefix, normalized, value);
    DataBase::ParseMain("OL", unit, prefix, normalized, value);
    DataBase::ParseMain("10kF", unit, prefix, normalized, value);
    // Removed before the check so that no later message is added to seen.
    Velmora::Models::StructuredLog::RemoveObserver(id);
    std::lock_guard lock(m);
    // OL is accepted but not logged and 10kF is refused, so only the two texts with a unit appear;
    // a text without a prefix logs an empty lj.
    EXPECT_EQ(seen, (QStringList{"src=10kR,unit=" + kOhm + ",lj=k", "src=4.7F,unit=F,lj="}));
}

} // namespace
