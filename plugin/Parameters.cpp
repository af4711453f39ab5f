/*
 * Builds the plug-in's host parameters and converts their values to and from text.
 * createParameters makes the list in host order and createLayout hands it to the parameter tree,
 * while paramId takes its IDs from the macro that also makes the Param enum, so both orders must
 * agree. A float parameter is a UnitParameter, whose format function shows the value and also
 * settles the unit in which parse::inUnit reads typed text. parse::value extends that reading to
 * choices and whole numbers and leaves the limits to parse::inRange. exactNormalised turns a plain
 * value into the 0-to-1 value that restores it.
 */
#include "plugin/Parameters.h"
#include "generator/Pattern.h"
#include <cmath>
#include <cstring>

namespace qm
{
namespace
{
    // Nearest integer, ties to even, of a single-precision product.
    int nearest (float x) { return (int) std::nearbyint (x); }

    // The interval of 0 means no steps: values are not snapped to a grid.
    juce::NormalisableRange<float> linear (float lo, float hi) { return { lo, hi, 0.0f }; }

    // A skewed range that puts `centre` at the knob's middle, which gives small values more of the
    // travel. `centre` must lie strictly between lo and hi, since the skew comes from the
    // logarithm of its position there.
    juce::NormalisableRange<float> centred (float lo, float hi, float centre)
    {
        juce::NormalisableRange<float> r { lo, hi, 0.0f };
        r.setSkewForCentre (centre);
        return r;
    }
} // namespace

// The macro turns each name into a string, so the table has the order and length of Param without
// a second list to maintain.
const char* paramId (int index)
{
    static const char* const ids[] = {
#define QM_ID_STRING(name) #name,
        QM_PARAM_IDS (QM_ID_STRING)
#undef QM_ID_STRING
    };
    // An index outside 0..51, Param::count included, gives an empty string rather than a null
    // pointer.
    return (index >= 0 && index < kNumParams) ? ids[index] : "";
}

namespace format
{
    // Ties go to the even number: 0.125 gives 12.5 and shows "12%", 0.375 gives 37.5 and shows
    // "38%".
    juce::String percent (float v) { return juce::String (nearest (v * 100.0f)) + "%"; }

    juce::String signedPercent (float v)
    {
        // The sign is judged after rounding, so 0.004 and -0.004 both show a plain "0%". A minus
        // sign comes with the number itself; only the plus has to be added.
        const int r = nearest (v * 100.0f);
        return (r > 0 ? "+" : "") + juce::String (r) + "%";
    }

    juce::String time (float v)
    {
        // Below one second whole milliseconds are shown (0.25 is "250 ms"), from there on seconds
        // with two decimals (1.5 is "1.50 s"). Both suffixes are among those parse::inUnit
        // accepts, so a shown text can be typed back.
        if (v < 1.0f)
            return juce::String (nearest (v * 1000.0f)) + " ms";
        return juce::String ((double) v, 2) + " s";
    }

    juce::String frequency (float v)
    {
        if (v >= 1000.0f)
            return juce::String ((double) (v / 1000.0f), 1) + " kHz";
        return juce::String (nearest (v)) + " Hz";
    }

    juce::String vowelLetter (float v)
    {
        static const char* const letters[] = { "A", "E", "I", "O", "U" };
        // Five letters share 0..1 in steps of a quarter, and the nearest one is shown: 0.3 gives
        // 1.2, so "E".
        int i = nearest (v * 4.0f);
        // Keeps the index inside the table for a value outside 0..1.
        i = i < 0 ? 0 : (i > 4 ? 4 : i);
        return letters[i];
    }

    juce::String decibels (float v) { return juce::String ((double) v, 1) + " dB"; }
} // namespace format

namespace parse
{
    namespace
    {
        // A plain decimal number ("12", "-0.5", ".5", "2,5") at the start of a text, and what
        // follows it (trimmed, in lower case); nothing when the text does not start with one.
        std::optional<float> leadingNumber (const juce::String& text, juce::String& rest)
        {
            // `i` ends up just past the number and `digits` counts its figures on both sides of
            // the point. A comma is a decimal sign, not a thousands separator: "1,000" reads as 1.
            const auto t = text.trim();
            int i = 0, digits = 0;
            if (i < t.length() && (t[i] == '+' || t[i] == '-'))
                ++i;
            for (; i < t.length() && juce::CharacterFunctions::isDigit (t[i]); ++i)
                ++digits;
            if (i < t.length() && (t[i] == '.' || t[i] == ','))
                for (++i; i < t.length() && juce::CharacterFunctions::isDigit (t[i]); ++i)
                    ++digits;
            // A sign or a point alone is no number, while "5." and ".5" are. `rest` is left
            // untouched here, so callers must test the result before they use it.
            if (digits == 0)
                return std::nullopt;
            // Lower case here lets the unit lists below hold one spelling each, so "kHz" and "KHZ"
            // both match "khz".
            rest = t.substring (i).trim().toLowerCase();
            // Only the scanned part is converted, with the comma made a point first. An exponent
            // is not part of it: "1e3" gives 1 with "e3" left over, which fits no unit.
            return t.substring (0, i).replaceCharacter (',', '.').getFloatValue();
        }

        // The whole remainder must match, so "ms" is not taken for "s" and trailing words make the
        // text invalid. An empty string in the list admits a bare number.
        bool isOneOf (const juce::String& rest, std::initializer_list<const char*> units)
        {
            for (auto* u : units)
                if (rest == u)
                    return true;
            return false;
        }
    } // namespace

    std::optional<float> inUnit (const juce::String& text, Unit unit)
    {
        if (unit == Unit::vowel)
        {
            const auto t = text.trim().toUpperCase();
            const int letter = juce::String ("AEIOU").indexOf (t);
            // The length test is needed because indexOf also finds longer runs such as "AE". "E"
            // gives 1/4, which vowelLetter shows as "E" again; other texts go on to be read as a
            // percentage.
            if (t.length() == 1 && letter >= 0)
                return (float) letter / 4.0f;
        }
        juce::String rest;
        const auto v = leadingNumber (text, rest);
        if (! v)
            return std::nullopt;
        switch (unit)
        {
            case Unit::percent:
            case Unit::signedPercent:
            case Unit::vowel:
                // A bare number up to 1 is the fraction hosts and the tool write (0.5 is 50 %).
                if (rest.isEmpty())
                    return std::abs (*v) <= 1.0f ? *v : *v / 100.0f;
                // With the sign the number is a percentage whatever its size: "1%" is 0.01, where
                // a bare "1" is 1.0.
                return rest == "%" ? std::optional<float> (*v / 100.0f) : std::nullopt;
            case Unit::time:
                // A written unit overrides the guess made for bare numbers: "5 ms" is 0.005 s,
                // although "5" is 5 s.
                if (isOneOf (rest, { "ms", "msec" }))
                    return *v / 1000.0f;
                if (isOneOf (rest, { "s", "sec" }))
                    return *v;
                // No time here reaches 10 s: a bare number under 10 is seconds, above it milliseconds.
                return rest.isEmpty() ? std::optional<float> (std::abs (*v) < 10.0f ? *v : *v / 1000.0f) : std::nullopt;
            case Unit::frequency:
                if (isOneOf (rest, { "", "hz" }))
                    return *v;
                return isOneOf (rest, { "k", "khz" }) ? std::optional<float> (*v * 1000.0f) : std::nullopt;
            case Unit::decibels:
                return isOneOf (rest, { "", "db" }) ? v : std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<float> value (const juce::RangedAudioParameter& p, const juce::String& text)
    {
        if (auto* f = dynamic_cast<const UnitParameter*> (&p))
            return inUnit (text, f->unit);
        if (auto* c = dynamic_cast<const juce::AudioParameterChoice*> (&p))
        {
            // Names are tried before numbers because some begin with a digit. For Length, "2 bars"
            // is index 1, while a bare "2" matches no name and becomes index 2, which is "4 bars".
            for (int i = 0; i < c->choices.size(); ++i)
                if (c->choices[i].equalsIgnoreCase (text.trim()))
                    return (float) i;
        }
        // Whole numbers: a choice's index, an integer parameter's value.
        juce::String rest;
        const auto v = leadingNumber (text, rest);
        // "3" and "3.0" pass; "2.5" and "3 st" do not.
        if (! v || rest.isNotEmpty() || *v != std::floor (*v))
            return std::nullopt;
        return *v;
    }

    bool inRange (const juce::RangedAudioParameter& p, float plain)
    {
        // Both ends count as inside. `plain` is in the parameter's own units, not the host's
        // 0-to-1 value; for a choice it is the index.
        const auto& r = p.getNormalisableRange();
        return plain >= r.start && plain <= r.end;
    }

    juce::String range (const juce::RangedAudioParameter& p)
    {
        if (auto* c = dynamic_cast<const juce::AudioParameterChoice*> (&p))
            return "one of \"" + c->choices.joinIntoString ("\", \"") + "\" or an index 0.." + juce::String (c->choices.size() - 1);
        // Choices have returned above, so among the parameters made here what is not a
        // UnitParameter is an integer one. The limits are the display texts of the normalised ends
        // 0 and 1.
        const bool whole = dynamic_cast<const UnitParameter*> (&p) == nullptr;
        return (whole ? "a whole number from " : "a value from ") + p.getText (0.0f, 100) + " to " + p.getText (1.0f, 100);
    }
} // namespace parse

juce::StringArray styleChoices()
{
    juce::StringArray a;
    // The position in the list is the parameter's value, so it follows the generator's own style
    // order.
    for (int i = 0; i < kNumStyles; ++i)
        a.add (styleNames()[i]);
    return a;
}

juce::StringArray scaleChoices()
{
    // A choice is held as its index: moving or inserting a name changes what an existing index
    // selects. The same goes for the lists below.
    return { "Minor", "Dorian", "Phrygian", "Major", "Mixolydian", "Harmonic Minor", "Minor Pentatonic", "Blues" };
}

juce::StringArray harmonyChoices() { return { "Static", "i - VI - VII", "I - V - vi - IV", "Random" }; }

juce::StringArray keyChoices() { return { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }; }

// The address of `display` picks the unit, so a new format function needs its own branch in the
// chain below, or its texts are read as percentages. The text reader captures `this` because
// `unit` is set only after the base class is built; it looks the unit up when called.
UnitParameter::UnitParameter (const char* id, const char* displayName, juce::NormalisableRange<float> valueRange, float def, juce::String (*display) (float))
    : juce::AudioParameterFloat (juce::ParameterID { id, 1 }, displayName, valueRange, def,
                                 juce::AudioParameterFloatAttributes()
                                     .withStringFromValueFunction ([display] (float v, int) { return display (v); })
                                     .withValueFromStringFunction ([this] (const juce::String& text) {
                                         const auto v = parse::inUnit (text, unit);
                                         return v ? *v : get();
                                     })),
      unit (display == format::time            ? Unit::time
            : display == format::frequency     ? Unit::frequency
            : display == format::vowelLetter   ? Unit::vowel
            : display == format::decibels      ? Unit::decibels
            : display == format::signedPercent ? Unit::signedPercent
                                               : Unit::percent)
{
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    auto parameters = createParameters();
    // The unique_ptrs are moved out of the vector, so the layout owns the parameters afterwards.
    return { parameters.begin(), parameters.end() };
}

std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters()
{
    // The order of the calls below is the host's index order and must match QM_PARAM_IDS line by
    // line, because Param and paramId count by that list.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> layout;
    using Fmt = juce::String (*) (float);
    auto addFloat = [&layout] (const char* id, const char* name, juce::NormalisableRange<float> range, float def, Fmt fmt) {
        layout.push_back (std::make_unique<UnitParameter> (id, name, range, def, fmt));
    };
    auto addChoice = [&layout] (const char* id, const char* name, const juce::StringArray& items, int def) {
        layout.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, def));
    };
    auto addInt = [&layout] (const char* id, const char* name, int lo, int hi, int def) {
        layout.push_back (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, lo, hi, def));
    };

    addChoice (ID::style, "Style", styleChoices(), 0);
    addChoice (ID::scale, "Scale", scaleChoices(), 0);
    addChoice (ID::key, "Key", keyChoices(), 0);
    addChoice (ID::harmony, "Harmony", harmonyChoices(), 0);
    addChoice (ID::bars, "Length", { "1 bar", "2 bars", "4 bars" }, 0);
    addChoice (ID::playMode, "Play Mode", { "Hold key", "Latch", "Auto (host)", "Keys only" }, 0);
    addInt (ID::rootOct, "Auto Octave", 0, 4, 1);
    addFloat (ID::density, "Density", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::octaves, "Octaves", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::slides, "Slides", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::accents, "Accents", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::complexity, "Complexity", linear (0, 1), 0.4f, format::percent);
    addFloat (ID::swing, "Swing", linear (0, 1), 0.0f, format::percent);
    addFloat (ID::gate, "Gate", linear (0.1f, 1), 0.8f, format::percent);
    addFloat (ID::wtLevel, "Wave Level", linear (0, 1), 0.8f, format::percent);
    addInt (ID::wtOct, "Wave Octave", -2, 1, 0);
    addFloat (ID::warp, "Warp", linear (0, 1), 0.0f, format::percent);
    addFloat (ID::fold, "Fold", linear (0, 1), 0.0f, format::percent);
    addInt (ID::unison, "Unison", 1, 4, 1);
    addFloat (ID::uniDetune, "Uni Detune", linear (0, 1), 0.2f, format::percent);
    addChoice (ID::osc2Shape, "Osc 2", { "Saw", "Square", "Reese" }, 0);
    addFloat (ID::osc2Level, "Osc 2 Level", linear (0, 1), 0.0f, format::percent);
    addInt (ID::osc2Semi, "Osc 2 Semi", -24, 12, 0);
    addFloat (ID::osc2Detune, "Osc 2 Detune", linear (0, 1), 0.15f, format::percent);
    addFloat (ID::subLevel, "Sub", linear (0, 1), 0.6f, format::percent);
    addChoice (ID::subOct, "Sub Octave", { "-1 oct", "-2 oct" }, 0);
    addChoice (ID::subShape, "Sub Shape", { "Sine", "Triangle" }, 0);
    addFloat (ID::noise, "Noise", linear (0, 1), 0.0f, format::percent);
    // The default equals the centre, so the knob starts at its middle, although 900 Hz is only
    // about 5 % of the way from 30 to 16000.
    addFloat (ID::cutoff, "Cutoff", centred (30, 16000, 900), 900.0f, format::frequency);
    addFloat (ID::reso, "Resonance", linear (0, 1), 0.35f, format::percent);
    addFloat (ID::envAmt, "Env Amount", linear (-1, 1), 0.5f, format::signedPercent);
    addFloat (ID::fDecay, "Env Decay", centred (0.02f, 2, 0.3f), 0.25f, format::time);
    addFloat (ID::accentAmt, "Accent", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::keyTrack, "Key Track", linear (0, 1), 0.3f, format::percent);
    addFloat (ID::drive, "Drive", linear (0, 1), 0.2f, format::percent);
    addFloat (ID::ampA, "Attack", centred (0.001f, 1, 0.05f), 0.002f, format::time);
    addFloat (ID::ampD, "Decay", centred (0.01f, 3, 0.4f), 0.3f, format::time);
    addFloat (ID::ampS, "Sustain", linear (0, 1), 0.8f, format::percent);
    addFloat (ID::ampR, "Release", centred (0.005f, 2, 0.2f), 0.08f, format::time);
    addFloat (ID::glide, "Glide", centred (0, 0.5f, 0.08f), 0.06f, format::time);
    addChoice (ID::lfoDiv, "Wobble Rate", { "1/1", "1/2", "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" }, 3);
    addChoice (ID::lfoShape, "Wobble Shape", { "Sine", "Triangle", "Saw", "Square" }, 0);
    addFloat (ID::wobbleCut, "Wobble > Cutoff", linear (0, 1), 0.0f, format::percent);
    addFloat (ID::wobbleGrowl, "Wobble > Growl", linear (0, 1), 0.0f, format::percent);
    addFloat (ID::growlMix, "Growl", linear (0, 1), 0.0f, format::percent);
    // Stored as a continuous 0..1; only the display is reduced to letters. Typing the shown "E"
    // therefore sets 0.25, not the default 0.3.
    addFloat (ID::vowel, "Vowel", linear (0, 1), 0.3f, format::vowelLetter);
    addChoice (ID::distType, "Distortion", { "Soft", "Hard", "Fold", "Crush" }, 0);
    addFloat (ID::distDrive, "Dist Drive", linear (0, 1), 0.2f, format::percent);
    addFloat (ID::distMix, "Dist Mix", linear (0, 1), 0.5f, format::percent);
    addFloat (ID::subKeep, "Sub Keep", linear (0, 1), 0.6f, format::percent);
    addFloat (ID::width, "Width", linear (0, 1), 0.3f, format::percent);
    // The range is even in decibels, so 0 dB lies two thirds of the way up (24 of 36).
    addFloat (ID::output, "Output", linear (-24, 12), 0.0f, format::decibels);
    return layout;
}

float exactNormalised (const juce::RangedAudioParameter& p, float value)
{
    // What the parameter tree's value becomes for a host value n: the parameter keeps its own
    // value, and the tree reads it back through one more round trip.
    auto reached = [&p] (float n) { return p.convertFrom0to1 (p.convertTo0to1 (p.convertFrom0to1 (n))); };
    // The direct conversion often lands exactly; the search is needed only when rounding moved the
    // result.
    const float guess = p.convertTo0to1 (value);
    if (reached (guess) == value)
        return guess;
    // A search over the floats of 0..1 in order (the mapping rises with its input) finds the exact
    // preimage wherever one exists.
    auto bits = [] (float f) { uint32_t u; std::memcpy (&u, &f, sizeof u); return u; };
    auto real = [] (uint32_t u) { float f; std::memcpy (&f, &u, sizeof f); return f; };
    // Bit patterns give a bisection over the floats themselves, with the same care near 0 as near
    // 1, in about 30 steps.
    uint32_t lo = 0, hi = bits (1.0f); // non-negative floats order as their bit patterns
    while (lo < hi)
    {
        // Rounded down, so `mid` stays below `hi` and the interval shrinks on each pass. The loop
        // ends at the lowest input whose result is not below `value`, or at 1.0 if there is none.
        const uint32_t mid = lo + (hi - lo) / 2;
        if (reached (real (mid)) < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    const float found = real (lo);
    // The test for 0 also guards the step below: lo - 1 would wrap round to a bit pattern that is
    // no number. A value under the range ends here with 0.
    if (reached (found) == value || lo == 0)
        return found;
    // No exact preimage: the nearer of the two neighbours.
    const float below = real (lo - 1);
    // On a tie the upper neighbour is returned.
    return std::abs (reached (below) - value) < std::abs (reached (found) - value) ? below : found;
}
} // namespace qm
