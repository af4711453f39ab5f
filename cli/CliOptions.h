#pragma once
#include "generator/Generator.h"
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli
{
// A bad command line: the message names what is wrong and the valid choices.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A user's text for a message, in quotes and cut short: an argument may be megabytes long.
std::string quoted (const std::string& s);

std::optional<long long> parseInteger (const std::string& s);
std::optional<double> parseNumber (const std::string& s);

int parseStyle (const std::string& s);   // name or any integer
int parseScale (const std::string& s);   // name or 0..7
int parseHarmony (const std::string& s); // name or 0..3
int parseBars (const std::string& s);    // 1, 2 or 4
int parseKey (const std::string& s);     // C, C#, ... B (or Db-style flats), or 0..11
int32_t parseSeed (const std::string& s);
float parseAmount (const std::string& name, const std::string& s); // 0..1
int parseNote (const std::string& s);    // 0..127 or a name such as A1 (C-2 = 0)

std::string noteName (int note);         // 24 -> "C1"

// Options shared by `riff` and `render`; unset options keep the defaults.
struct RiffOptions
{
    std::optional<int> style, scale, harmony, bars, key;
    std::optional<int32_t> seed;
    std::optional<float> density, octaves, slides, accents, complexity;

    bool anyGeneratorSetting() const
    {
        return style || scale || harmony || bars || density || octaves || slides || accents || complexity;
    }
    // Applies the options on top of `p`.
    qm::GenParams apply (qm::GenParams p) const;
};

// Consumes argv[i] (and its value) when it is a riff option; returns false otherwise.
bool takeRiffOption (RiffOptions& o, const std::vector<std::string>& args, size_t& i);

// True for the options that take a value (of any command).
bool takesValue (const std::string& option);

// The command line with "--option=value" split into "--option" "value" wherever an option that
// takes a value stands; values themselves are never split or read as options.
std::vector<std::string> splitInlineValues (const std::vector<std::string>& args);

// True when "--help" or "-h" stands where an option would (not as another option's value).
bool asksForHelp (const std::vector<std::string>& args);

// The value after an option, or a usage error.
const std::string& valueOf (const std::vector<std::string>& args, size_t& i);
} // namespace cli
