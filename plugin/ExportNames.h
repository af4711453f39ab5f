#pragma once
#include <juce_core/juce_core.h>
#include <functional>

namespace qm
{
// What an exported riff is called, by what it holds, in one scheme for MIDI and audio:
// "Acid 303 - A - seed 7" for its MIDI, "Acid 303 - A - seed 7 - 128 BPM - 2 loops" for its audio.
// Keys are written with flats (Db, not C#): '#' is not legal in every file system.
juce::String exportName (int style, int key, int32_t seed);
juce::String exportName (int style, int key, int32_t seed, double tempo, int loops);

// The file of `folder` that `base` + `extension` goes to: the first of "base", "base (2)",
// "base (3)"... that is free or already holds the same bytes (`holdsSame` says which), so a
// counter appears only when another file has the name. An empty file when none is left.
juce::File exportTarget (const juce::File& folder, const juce::String& base, const juce::String& extension,
                         const std::function<bool (const juce::File&)>& holdsSame);

// Whether a file holds exactly these bytes.
bool fileHolds (const juce::File& file, const void* data, size_t size);
// Whether two files hold the same bytes.
bool sameBytes (const juce::File& a, const juce::File& b);
} // namespace qm
