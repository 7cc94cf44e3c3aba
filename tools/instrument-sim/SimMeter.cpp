/*
 * Simulates the meter's command handling and its readings. Handle trims each line, answers
 * "FETCh?" through Fetch, passes the "COMParator:NOMinal" arguments to SetComparator, and
 * otherwise steps the matching setting to its next code. Fetch reads the current codes through
 * Current, derives resistance, reactance and impedance from a fixed part value scaled by Noise,
 * and formats them with Engineering, Fixed and NominalText. SetComparator and Fetch both pick the
 * nominal through NominalSymbol, so a nominal set while one main function is active is reported
 * under that function's symbol.
 */
#include "SimMeter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr double Pi = 3.14159265358979323846;

// "mantissa e exponent" with an exponent that is a multiple of three and five significant digits,
// as the meter sends its readings (1.2345e-9, 100.12e-9, 1.5915e3).
std::string Engineering(double value, int significant = 5);

// The comparator's nominal as the meter reports it: two decimals, e.g. 100.00e-9.
std::string NominalText(double value)
{
    // Zero and non-finite values are caught first because log10 would give minus infinity or NaN
    // here.
    if (value == 0.0 || !std::isfinite(value))
        return "0.00e0";
    // The exponent rounds down to a multiple of three. For example, 100e-9 gives log10 = -7, then
    // -7/3 floors to -3, so the exponent is -9 and the text is "100.00e-9".
    int exponent = int(std::floor(std::log10(std::fabs(value)) / 3.0)) * 3;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value / std::pow(10.0, exponent));
    // This catches rounding that reaches 1000. For example, 999.996 prints as "1000.00", so the
    // value is reformatted one group up as "1.00e3".
    if (std::fabs(std::atof(text)) >= 1000.0) {
        exponent += 3;
        std::snprintf(text, sizeof text, "%.2f", value / std::pow(10.0, exponent));
    }
    return std::string(text) + "e" + std::to_string(exponent);
}

std::string Engineering(double value, int significant)
{
    if (value == 0.0 || !std::isfinite(value))
        return "0.0000e0";
    int exponent = int(std::floor(std::log10(std::fabs(value)) / 3.0)) * 3;
    double mantissa = value / std::pow(10.0, exponent);
    // The number of decimals keeps the digit count at `significant`. A mantissa of 1.2345 gets 4
    // decimals and 100.12 gets 2.
    int decimals = std::max(0, significant - 1 - int(std::floor(std::log10(std::fabs(mantissa)))));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, mantissa);
    // For example, 999.996e-9 first prints as "1000.00". It is then redone with mantissa 0.999996
    // and 4 decimals, which gives "1.0000e-6".
    if (std::fabs(std::atof(text)) >= 1000.0) { // rounding carried into the next group
        exponent += 3;
        mantissa /= 1000.0;
        decimals = significant - 1;
        std::snprintf(text, sizeof text, "%.*f", decimals, mantissa);
    }
    return std::string(text) + "e" + std::to_string(exponent);
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool IsNumberText(const std::string& text)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // strtod must consume the whole text, and only signs, digits and dots are allowed. Exponents,
    // whitespace, "inf" and "nan" are therefore rejected.
    return end == text.c_str() + text.size() && text.find_first_not_of("+-0123456789.") == std::string::npos;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // A text that is entirely spaces, tabs or CRs yields an empty string.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // Only the prefix's length is compared, ignoring case. A shorter text stops at its terminator
    // and does not match.
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

} // namespace

// The third value of each entry is the starting index. "COMParator:RESult" has a single code, so
// stepping it never changes it.
SimMeter::SimMeter(unsigned seed)
    : _settings {
          // Codes in the meter's stepping order; the index is the power-on setting.
          { "FUNCtion:IMPedance:MAIN", { "AUTO", "R", "C", "L", "Z", "ECAP", "BAT" }, 0 },
          { "FUNCtion:IMPedance:SUB", { "R", "D", "Q", "X", "P" }, 1 },
          { "FUNCtion:IMPedance:Model", { "AUTO", "SER", "PAR" }, 0 },
          { "FREQuency", { "100", "120", "1000", "10000", "100000" }, 2 },
          { "VOLTage", { "100", "300", "600" }, 1 },
          { "BIAS:VOLTage", { "0", "500" }, 0 },
          { "APERture", { "SLOW", "MED", "FAST" }, 2 },
          { "FUNCtion:IMPedance:RANGe", { "AUTO", "100", "1000", "10000", "100000" }, 0 },
          { "COMParator:RESult", { "100" }, 0 },
          { "COMParator", { "1", "0" }, 0 },
      }
    , _nominals { { "C", 100e-9 }, { "L", 1e-3 }, { "R", 1e3 }, { "Z", 1e3 }, { "V", 3.7 } }
    , _random(seed)
{
}

const std::string& SimMeter::Current(const char* commandWord) const
{
    // The match is exact and case-sensitive against the table's spelling. An unknown word returns
    // a reference to a static empty string, so the reference stays valid.
    for (const Setting& s : _settings)
        if (std::strcmp(s.commandWord, commandWord) == 0)
            return s.codes[s.index];
    static const std::string none;
    return none;
}

std::string SimMeter::Code(const std::string& commandWord) const
{
    return Current(commandWord.c_str());
}

double SimMeter::Noise(double relative)
{
    const std::string& speed = Current("APERture");
    // The aperture scales the spread. SLOW halves it, MED keeps it, and FAST or any other code
    // doubles it. For example, relative 0.0004 on FAST gives a standard deviation of 0.0008 around
    // a factor of 1.
    const double scale = speed == "SLOW" ? 0.5 : speed == "MED" ? 1.0 : 2.0;
    std::normal_distribution<double> normal(0.0, relative * scale);
    return 1.0 + normal(_random);
}

std::string SimMeter::NominalSymbol() const
{
    // AUTO, C and ECAP all fall through to "C".
    const std::string& function = Current("FUNCtion:IMPedance:MAIN");
    if (function == "L")
        return "L";
    if (function == "R" || function == "BAT")
        return "R";
    if (function == "Z")
        return "Z";
    return "C";
}

std::string SimMeter::Handle(const std::string& received)
{
    const std::string line = Trimmed(received);
    if (strcasecmp(line.c_str(), "FETCh?") == 0)
        return Fetch();
    // The prefix includes its trailing space. A malformed argument leaves all state unchanged, and
    // no reply is sent either way.
    if (StartsWithNoCase(line, "COMParator:NOMinal ")) {
        SetComparator(line.substr(std::char_traits<char>::length("COMParator:NOMinal ")));
        return {};
    }
    for (Setting& s : _settings) {
        if (strcasecmp(line.c_str(), s.commandWord) == 0) {
            // Stepping wraps around. For example, FREQuency at index 4 ("100000") goes back to
            // index 0 ("100").
            s.index = (s.index + 1) % s.codes.size();
            return {};
        }
    }
    return {};
}

bool SimMeter::SetComparator(const std::string& arguments)
{
    // "<n>[suffix];ERRor <t>": n is in nF, uH or ohms (by the nominal's quantity) times the suffix.
    const size_t semicolon = arguments.find(';');
    if (semicolon == std::string::npos)
        return false;
    std::string nominal = Trimmed(arguments.substr(0, semicolon));
    const std::string error = Trimmed(arguments.substr(semicolon + 1));
    if (!StartsWithNoCase(error, "ERRor "))
        return false;
    // The first six characters, "ERRor ", are skipped. The tolerance is kept as text exactly as
    // received.
    const std::string tolerance = Trimmed(error.substr(6));
    int power = 0;
    for (const auto& [suffix, p] : { std::pair { "e-3", -3 }, { "e3", 3 }, { "e6", 6 }, { "e9", 9 } }) {
        const size_t length = std::char_traits<char>::length(suffix);
        // At most one suffix is stripped, and only when digits remain before it, so a bare "e3" is
        // not treated as a suffix.
        if (nominal.size() > length && nominal.compare(nominal.size() - length, length, suffix) == 0) {
            nominal.resize(nominal.size() - length);
            power = p;
            break;
        }
    }
    if (!IsNumberText(nominal) || !IsNumberText(tolerance))
        return false;
    const std::string symbol = NominalSymbol();
    // The base unit is nF for C and uH for L; R and Z take the number as it is. For example,
    // "0.1e3" under C gives 0.1 × 1e3 × 1e-9 = 100 nF.
    const double unit = symbol == "C" ? 1e-9 : symbol == "L" ? 1e-6 : 1.0;
    _nominals[symbol] = std::strtod(nominal.c_str(), nullptr) * std::pow(10.0, power) * unit;
    _tolerance = tolerance;
    return true;
}

std::string SimMeter::Fetch()
{
    const std::string& function = Current("FUNCtion:IMPedance:MAIN");
    const std::string& sub = Current("FUNCtion:IMPedance:SUB");
    const std::string& model = Current("FUNCtion:IMPedance:Model");
    const double frequency = std::atof(Current("FREQuency").c_str());
    const double omega = 2.0 * Pi * frequency;

    // The part on the terminals: a 100 nF film capacitor unless the function says otherwise.
    std::string symbol = "C";
    double value = 100e-9;
    double d = 0.01;
    // The C part is kept for AUTO, C and Z.
    if (function == "L") {
        symbol = "L";
        value = 1e-3;
        d = 0.05;
    } else if (function == "R") {
        symbol = "R";
        value = 1e3;
    } else if (function == "BAT") {
        symbol = "R";
        value = 35e-3;
    } else if (function == "ECAP") {
        symbol = "ECAP";
        value = 470e-6;
        d = 0.08;
    }
    value *= Noise(0.0004);
    d *= Noise(0.01);

    double reactance;
    double resistance;
    if (symbol == "C" || symbol == "ECAP") {
        // For 100 nF at 1 kHz, omega is about 6283.2, so X ≈ -1591.5 ohms and R ≈ 15.9 ohms. This
        // reads as "1.5915e3".
        reactance = -1.0 / (omega * value);
        resistance = d * -reactance;
    } else if (symbol == "L") {
        reactance = omega * value;
        resistance = d * reactance;
    } else {
        resistance = value;
        // Resistive parts get a fixed 10 nH of reactance, and their D is derived from it rather
        // than from the noisy d.
        reactance = omega * 10e-9; // lead inductance
        d = reactance / resistance;
    }
    const double impedance = std::hypot(resistance, reactance);
    const bool asImpedance = function == "Z";
    const std::string detected = asImpedance ? function : symbol;
    // In Z mode the main value is the impedance magnitude and the detected field is "Z". Otherwise
    // the main value is the part value under its symbol.
    const std::string main = Engineering(asImpedance ? impedance : value);

    std::string secondary;
    if (sub == "D")
        secondary = Fixed(d, 4);
    else if (sub == "Q")
        secondary = Fixed(1.0 / d, 2);
    else if (sub == "X")
        secondary = Engineering(reactance);
    else if (sub == "P")
        secondary = Fixed(std::atan2(reactance, resistance) * 180.0 / Pi, 2);
    else
        secondary = Engineering(resistance);

    // AUTO picks PAR above 10 kOhm. For example, 100 nF at 100 Hz is about 15.9 kOhm, so it
    // reports PAR.
    const std::string circuit = model != "AUTO" ? model : impedance > 10e3 ? "PAR" : "SER";
    const std::string nominalSymbol = NominalSymbol();
    const double nominal = _nominals[nominalSymbol];
    const std::string nominalText = NominalText(nominal);

    std::string reply;
    // The field order is the reply layout, so reordering it changes what every reader of the reply
    // parses.
    for (const std::string& field : { main, secondary, function, detected, sub, model, circuit,
             Current("APERture"), Current("FUNCtion:IMPedance:RANGe"), Current("FREQuency"),
             Current("VOLTage"), Current("BIAS:VOLTage"), Current("COMParator"), nominalSymbol,
             nominalText, _tolerance, Current("COMParator:RESult") }) {
        if (!reply.empty())
            reply += ',';
        reply += field;
    }
    return reply;
}
