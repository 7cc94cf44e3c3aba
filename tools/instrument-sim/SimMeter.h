#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

// The simulated meter's state and its answers: each bare command word steps its setting to the
// next code (wrapping), "COMParator:NOMinal <n>[e-3|e3|e6|e9];ERRor <t>" sets the comparator,
// "FETCh?" returns one reading in the meter's 17-field reply. Single-threaded.
class SimMeter {
public:
    explicit SimMeter(unsigned seed = std::random_device {}());

    // Handles one received line (line end already removed). Returns the reply without its line
    // end, or an empty string when the line gets no answer (unknown lines are ignored).
    std::string Handle(const std::string& line);

    // The reply to "FETCh?" for the current settings.
    std::string Fetch();

    // Current code of a setting, by its command word (for tests and tracing).
    std::string Code(const std::string& commandWord) const;

private:
    struct Setting {
        const char* commandWord;
        std::vector<std::string> codes;
        size_t index;
    };

    const std::string& Current(const char* commandWord) const;
    bool SetComparator(const std::string& arguments);
    double Noise(double relative);
    std::string NominalSymbol() const;

    std::vector<Setting> _settings;
    std::map<std::string, double> _nominals; // base units (F, H, ohm, V) by nominal symbol
    std::string _tolerance = "10";
    std::mt19937 _random;
};
