#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace qm
{
// Parameter IDs: a misspelt ID fails to compile instead of failing at run time.
namespace ID
{
#define QM_PARAM_IDS(X)                                                                                              \
    X (style) X (scale) X (key) X (harmony) X (bars) X (playMode) X (rootOct) X (density) X (octaves) X (slides)      \
    X (accents) X (complexity) X (swing) X (gate) X (wtLevel) X (wtOct) X (warp) X (fold) X (unison) X (uniDetune)  \
    X (osc2Shape) X (osc2Level) X (osc2Semi) X (osc2Detune) X (subLevel) X (subOct) X (subShape) X (noise)          \
    X (cutoff) X (reso) X (envAmt) X (fDecay) X (accentAmt) X (keyTrack) X (drive) X (ampA) X (ampD) X (ampS)      \
    X (ampR) X (glide) X (lfoDiv) X (lfoShape) X (wobbleCut) X (wobbleGrowl) X (growlMix) X (vowel) X (distType)   \
    X (distDrive) X (distMix) X (subKeep) X (width) X (output)
#define QM_DECLARE_ID(name) inline constexpr const char* name = #name;
    QM_PARAM_IDS (QM_DECLARE_ID)
#undef QM_DECLARE_ID
} // namespace ID

// Host order of the parameters; index i here is the host's parameter index i.
enum class Param : int
{
#define QM_DECLARE_ENUM(name) name,
    QM_PARAM_IDS (QM_DECLARE_ENUM)
#undef QM_DECLARE_ENUM
    count
};
constexpr int kNumParams = (int) Param::count;
static_assert (kNumParams == 52, "the host sees 52 parameters");

// The ID of a parameter by host index.
const char* paramId (int index);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
// The same parameters on their own, in host order, for reading values without a processor.
std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters();

// The host's 0-to-1 value that gives a parameter exactly this value: the plain conversion can land
// an ulp away on a skewed range, and a step back in the history must give back the exact value.
float exactNormalised (const juce::RangedAudioParameter& p, float value);

// Display texts of the float parameters.
namespace format
{
    juce::String percent (float v);
    juce::String signedPercent (float v);
    juce::String time (float v);
    juce::String frequency (float v);
    juce::String vowelLetter (float v);
    juce::String decibels (float v);
} // namespace format

// The unit a float parameter's display shows, and so the one its typed texts are read in.
enum class Unit { percent, signedPercent, time, frequency, vowel, decibels };

// A float parameter that reads typed text in its display's unit: the knob's box, a host's
// text entry and the tool's --set all go through it (a text that is no value keeps the value).
class UnitParameter : public juce::AudioParameterFloat
{
public:
    UnitParameter (const char* id, const char* displayName, juce::NormalisableRange<float> valueRange, float def, juce::String (*display) (float));
    const Unit unit;
};

// What a typed text means, as the matching display shows it: "50", "50%" and "0.5" are 50 %
// (a bare number up to 1 is a fraction); "2k", "2 kHz" and "2000" are 2000 Hz; "-6" and "-6 dB"
// are -6 dB; "120 ms", "120" and "0.12 s" are 0.12 s (a bare number under 10 is seconds).
// A unit that does not fit ("6 Hz" for decibels) or a text that is no number is nothing.
namespace parse
{
    std::optional<float> inUnit (const juce::String& text, Unit unit);
    // A parameter's plain value for a text, unclamped: floats in their unit, a choice by its
    // name or index, an integer parameter by a whole number.
    std::optional<float> value (const juce::RangedAudioParameter& p, const juce::String& text);
    bool inRange (const juce::RangedAudioParameter& p, float plain);
    // What a parameter takes, in its own display: "a value from 30 Hz to 16.0 kHz".
    juce::String range (const juce::RangedAudioParameter& p);
} // namespace parse

juce::StringArray styleChoices();
juce::StringArray scaleChoices();
juce::StringArray keyChoices();
juce::StringArray harmonyChoices();
} // namespace qm
