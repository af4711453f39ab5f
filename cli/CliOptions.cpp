/*
 * Turns command-line words into checked values for the generator and renderer, and throws
 * UsageError with the valid choices when a word does not fit. Arguments are first normalised so
 * that an option and its value are separate words, then a parsing loop walks them with an index
 * that valueOf moves onto each value. takeRiffOption sends a value to its parser and stores the
 * result in RiffOptions, where an unset optional means the option was not given.
 * RiffOptions::apply later lays only the given ones over a set of parameters.
 */
#include "cli/CliOptions.h"
#include "generator/Pattern.h"
#include "generator/RiffSession.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace cli
{
namespace
{
    // The cast to unsigned char matters: tolower is undefined for negative values, which the bytes
    // of non-ASCII text can be where char is signed.
    std::string lower (std::string s)
    {
        for (auto& c : s)
            c = (char) std::tolower ((unsigned char) c);
        return s;
    }

    std::string join (const char* const* names, int n)
    {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += (i ? ", " : "") + std::string ("\"") + names[i] + "\"";
        return out;
    }

    // Names are tried before numbers, ignoring case, and an index must lie in 0..n-1. The position
    // in the table is the result, so reordering a table changes what a given index selects.
    int nameOrIndex (const std::string& what, const std::string& s, const char* const* names, int n)
    {
        for (int i = 0; i < n; ++i)
            if (lower (s) == lower (names[i]))
                return i;
        if (auto v = parseInteger (s); v && *v >= 0 && *v < n)
            return (int) *v;
        throw UsageError ("unknown " + what + " " + cli::quoted (s) + "; choose one of " + join (names, n) + " or an index 0.."
                          + std::to_string (n - 1));
    }

    // parseScale and parseHarmony pass the lengths of these tables as literals, 8 and 4, which
    // must change along with the entries.
    const char* const kScales[] = { "Minor", "Dorian", "Phrygian", "Major", "Mixolydian", "Harmonic Minor", "Minor Pentatonic", "Blues" };
    const char* const kHarmonies[] = { "Static", "i - VI - VII", "I - V - vi - IV", "Random" };
    const char* const kKeys[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Runs parallel to kKeys: the same index is the same pitch class, so "Db" and "C#" both give
    // 1.
    const char* const kFlats[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
} // namespace

std::string quoted (const std::string& s)
{
    constexpr size_t kShown = 60;
    if (s.size() <= kShown)
        return "'" + s + "'";
    // A cut at byte 60 that lands on a continuation byte moves back to the character's first byte,
    // which is then left out too. A two-byte character at bytes 59 and 60 gives a cut of 59.
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char> (s[cut]) & 0xC0) == 0x80) // not inside a UTF-8 character
        --cut;
    return "'" + s.substr (0, cut) + "...' (" + std::to_string (s.size()) + " bytes)";
}

std::optional<long long> parseInteger (const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
    // number. The end pointer rejects text without digits and trailing characters, as in "12x".
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll (s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

std::optional<double> parseNumber (const std::string& s)
{
    if (s.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    // strtod also reads "inf" and "nan"; the finite check keeps them out, so callers need only
    // compare ranges.
    if (errno != 0 || end == s.c_str() || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

int parseStyle (const std::string& s)
{
    const auto names = qm::styleNames();
    for (int i = 0; i < qm::kNumStyles; ++i)
        if (lower (s) == lower (names[i]))
            return i;
    // Integers go to the generator as given: out-of-range styles are part of its contract.
    if (auto v = parseInteger (s); v && *v >= INT32_MIN && *v <= INT32_MAX)
        return (int) *v;
    throw UsageError ("unknown style " + cli::quoted (s) + "; choose one of " + join (names, qm::kNumStyles) + " or an integer index");
}

int parseScale (const std::string& s) { return nameOrIndex ("scale", s, kScales, 8); }
int parseHarmony (const std::string& s) { return nameOrIndex ("harmony", s, kHarmonies, 4); }

int parseBars (const std::string& s)
{
    auto v = parseInteger (s);
    if (! v || (*v != 1 && *v != 2 && *v != 4))
        throw UsageError ("bad bar count " + cli::quoted (s) + "; choose 1, 2 or 4");
    return (int) *v;
}

int parseKey (const std::string& s)
{
    for (int i = 0; i < 12; ++i)
        if (lower (s) == lower (kKeys[i]) || lower (s) == lower (kFlats[i]))
            return i;
    if (auto v = parseInteger (s); v && *v >= 0 && *v < 12)
        return (int) *v;
    throw UsageError ("unknown key " + cli::quoted (s) + "; choose one of " + join (kKeys, 12));
}

int32_t parseSeed (const std::string& s)
{
    auto v = parseInteger (s);
    if (! v || *v < INT32_MIN || *v > INT32_MAX)
        throw UsageError ("bad seed " + cli::quoted (s) + "; " + qm::RiffSession::kSeedRange);
    return (int32_t) *v;
}

float parseAmount (const std::string& name, const std::string& s)
{
    auto v = parseNumber (s);
    if (! v || *v < 0.0 || *v > 1.0)
        throw UsageError ("bad " + name + " " + cli::quoted (s) + "; give a number from 0 to 1");
    return (float) *v;
}

// The added 12 and the floor keep negative notes right: -1 gives index 11 and octave -2, so "B-2".
// Note 0 is "C-1" and 33 is "A1".
std::string noteName (int note)
{
    return std::string (kKeys[((note % 12) + 12) % 12]) + std::to_string ((int) std::floor (note / 12.0) - 1);
}

int parseNote (const std::string& s)
{
    if (auto v = parseInteger (s); v && *v >= 0 && *v <= 127)
        return (int) *v;
    // Names are matched by spelling out each note both ways: "Bb1" meets 34, as 34 % 12 is 10 and
    // 34 / 12 - 1 is 1. A number outside 0..127 matches no name and ends in the error.
    for (int n = 0; n < 128; ++n)
    {
        const std::string sharp = noteName (n);
        const std::string flat = std::string (kFlats[n % 12]) + std::to_string (n / 12 - 1);
        if (lower (s) == lower (sharp) || lower (s) == lower (flat))
            return n;
    }
    throw UsageError ("bad note " + cli::quoted (s) + "; give a MIDI note 0..127 or a name such as A1 (C-1 is 0)");
}

// Each test asks whether the option was given, not whether it is nonzero, so a density of 0 still
// overrides. The key is not applied here; the caller has to read it from the options.
qm::GenParams RiffOptions::apply (qm::GenParams p) const
{
    if (style) p.style = *style;
    if (scale) p.scale = *scale;
    if (harmony) p.harmony = *harmony;
    if (bars) p.bars = *bars;
    if (seed) p.seed = *seed;
    if (density) p.density = *density;
    if (octaves) p.octaves = *octaves;
    if (slides) p.slides = *slides;
    if (accents) p.accents = *accents;
    if (complexity) p.complexity = *complexity;
    return p;
}

// splitInlineValues, asksForHelp and planPack rely on this table to tell values from options: the
// word after a listed option is taken as its value.
bool takesValue (const std::string& option)
{
    static const char* const withValue[] = { "--style", "--scale", "--harmony", "--bars", "--key", "--seed",
                                             "--density", "--octaves", "--slides", "--accents", "--complexity",
                                             "--mid", "--program", "--preset", "--state", "--set", "--tempo", "--loops",
                                             "--rate", "--block", "--mode", "--quality", "--root", "-o", "--output", "--save-state", "--tail",
                                             "--styles", "--seeds", "--programs", "--keys", "--tempos", "--jobs", "--out" };
    for (const char* o : withValue)
        if (option == o)
            return true;
    return false;
}

std::vector<std::string> splitInlineValues (const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // Only the first '=' separates, so "--preset=a=b" yields the value "a=b", and "--output="
        // yields an empty one. The short "-o" has no inline form.
        const auto eq = a.find ('=');
        if (a.rfind ("--", 0) == 0 && eq != std::string::npos && takesValue (a.substr (0, eq)))
        {
            out.push_back (a.substr (0, eq));
            out.push_back (a.substr (eq + 1));
            continue;
        }
        out.push_back (a);
        if (takesValue (a) && i + 1 < args.size())
            out.push_back (args[++i]); // a value, whatever it looks like
    }
    return out;
}

bool asksForHelp (const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--help" || args[i] == "-h")
            return true;
        // Skips the value, so in "-o --help" the second word is a file name and not a request for
        // help.
        if (takesValue (args[i]))
            ++i;
    }
    return false;
}

// Leaves i on the value, so the caller's own increment moves to the next option. The result refers
// into args and lives only as long as it does.
const std::string& valueOf (const std::vector<std::string>& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw UsageError ("option " + args[i] + " needs a value");
    return args[++i];
}

// On false, i has not moved, so the caller can try the same word as one of its own options. An
// option given twice keeps the last value.
bool takeRiffOption (RiffOptions& o, const std::vector<std::string>& args, size_t& i)
{
    const std::string& a = args[i];
    if (a == "--style") o.style = parseStyle (valueOf (args, i));
    else if (a == "--scale") o.scale = parseScale (valueOf (args, i));
    else if (a == "--harmony") o.harmony = parseHarmony (valueOf (args, i));
    else if (a == "--bars") o.bars = parseBars (valueOf (args, i));
    else if (a == "--key") o.key = parseKey (valueOf (args, i));
    else if (a == "--seed") o.seed = parseSeed (valueOf (args, i));
    else if (a == "--density") o.density = parseAmount ("density", valueOf (args, i));
    else if (a == "--octaves") o.octaves = parseAmount ("octaves", valueOf (args, i));
    else if (a == "--slides") o.slides = parseAmount ("slides", valueOf (args, i));
    else if (a == "--accents") o.accents = parseAmount ("accents", valueOf (args, i));
    else if (a == "--complexity") o.complexity = parseAmount ("complexity", valueOf (args, i));
    else return false;
    return true;
}
} // namespace cli
