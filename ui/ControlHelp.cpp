/*
 * Builds the tooltip for a parameter from a constant table of sentences keyed by parameter ID. The
 * ID picks the sentence, the parameter's own name stands in when no row matches, and a parameter
 * that is not a choice gets its range added. Nothing is cached, so each call works from the
 * parameter as it is given.
 */
#include "ui/ControlHelp.h"
#include "plugin/Parameters.h"
#include <cstring>

namespace qmui
{
namespace
{
    // One row of the table. Both members are plain pointers that own nothing, so they must point
    // to text that lives as long as the program, as string literals do.
    struct Help
    {
        const char* id;
        const char* text;
    };
    // What each control does, as a producer would ask it.
    const Help kHelp[] = {
        { qm::ID::style, "The riff's style: its rhythm, note choices and swing" },
        { qm::ID::scale, "The scale the riff's notes are taken from" },
        { qm::ID::key, "The riff's key: the root it plays on in Auto and Latch" },
        { qm::ID::harmony, "The chords the riff follows, bar by bar, around the key" },
        { qm::ID::bars, "How long the riff is before it loops" },
        { qm::ID::playMode, "How the riff plays: held, latched, with the host, or keys only" },
        { qm::ID::rootOct, "The octave the riff plays in when it follows the host (Auto)" },
        { qm::ID::density, "How many steps play a note" },
        { qm::ID::octaves, "How often notes jump an octave" },
        { qm::ID::slides, "How many notes slide into the next" },
        { qm::ID::accents, "How many notes are accented" },
        { qm::ID::complexity, "How far the notes move from the root" },
        { qm::ID::swing, "Delays every second sixteenth, over the style's own swing" },
        { qm::ID::gate, "How long each note is held, as a part of its step" },
        { qm::ID::wtLevel, "The drawn wave's level" },
        { qm::ID::wtOct, "The drawn wave's octave" },
        { qm::ID::warp, "Bends the drawn wave's phase: brighter, more nasal" },
        { qm::ID::fold, "Folds the wave back on itself: more harmonics, more grit" },
        { qm::ID::unison, "How many detuned copies of the wave play" },
        { qm::ID::uniDetune, "How far the unison copies are detuned" },
        { qm::ID::osc2Shape, "Oscillator 2's shape: saw, square, or a detuned Reese pair" },
        { qm::ID::osc2Level, "Oscillator 2's level" },
        { qm::ID::osc2Semi, "Oscillator 2's pitch against the note, in semitones" },
        { qm::ID::osc2Detune, "Oscillator 2's detune, the Reese pair's spread (not on the Square)" },
        { qm::ID::subLevel, "The sub oscillator's level: a sine or triangle under the note" },
        { qm::ID::subOct, "How far under the note the sub plays" },
        { qm::ID::subShape, "The sub oscillator's shape" },
        { qm::ID::noise, "White noise mixed in before the filter" },
        { qm::ID::cutoff, "The ladder filter's cutoff frequency" },
        { qm::ID::reso, "The filter's resonance: a peak at the cutoff" },
        { qm::ID::envAmt, "How far each note's envelope moves the cutoff, up or down" },
        { qm::ID::fDecay, "How fast the filter envelope falls back" },
        { qm::ID::accentAmt, "How much harder and brighter accented notes are" },
        { qm::ID::keyTrack, "Key tracking: how far the cutoff follows the note's pitch" },
        { qm::ID::drive, "Drives the filter's input: warmer, then dirtier" },
        { qm::ID::ampA, "The level's attack time" },
        { qm::ID::ampD, "The level's decay time" },
        { qm::ID::ampS, "The level held after the decay" },
        { qm::ID::ampR, "The level's release time after a note ends" },
        { qm::ID::glide, "The time a slide takes to reach the next note" },
        { qm::ID::lfoDiv, "The wobble's rate, synced to the tempo" },
        { qm::ID::lfoShape, "The wobble's shape" },
        { qm::ID::wobbleCut, "How far the wobble moves the cutoff" },
        { qm::ID::wobbleGrowl, "How far the wobble moves the growl's vowel" },
        { qm::ID::growlMix, "The formant growl's mix: a vowel-like talking filter" },
        { qm::ID::vowel, "The growl's vowel, from A to U" },
        { qm::ID::distType, "The distortion's kind" },
        { qm::ID::distDrive, "How hard the distortion is driven" },
        { qm::ID::distMix, "How much of the distorted sound is heard" },
        { qm::ID::subKeep, "Keeps the low end clean under the distortion and the width" },
        { qm::ID::width, "Stereo width above the low end (the lows stay mono)" },
        { qm::ID::output, "The output level, before the limiter" },
    };
} // namespace

juce::String controlHelp (const juce::RangedAudioParameter& parameter)
{
    const auto id = parameter.getParameterID();
    // The fallback for an ID without a row, cut to 64 characters. A new parameter therefore still
    // gets a tooltip, but only its name until a row is added to the table.
    juce::String text = parameter.getName (64);
    // The ID is a juce::String, so the rows are compared by their text and not by address. The
    // loop runs on after a match: the order of the rows doesn't matter as long as each ID appears
    // once, and with a repeated ID the last row would win.
    for (const auto& h : kHelp)
        if (id == h.id)
            text = h.text;
    // The cast gives null for other parameter types, which go on to the range below.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return text;
    // "a value from 30 Hz to 16.0 kHz" -> ", 30 Hz to 16.0 kHz"
    auto range = qm::parse::range (parameter);
    // Keeps what follows the first "from ", so this relies on the wording qm::parse::range
    // returns. Text without "from " would leave the range empty.
    range = range.fromFirstOccurrenceOf ("from ", false, false);
    // For the cutoff with that range, the result is "The ladder filter's cutoff frequency: 30 Hz
    // to 16.0 kHz".
    return text + ": " + range;
}
} // namespace qmui
