#pragma once
#include "generator/Pattern.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qm
{
// The riff as a type-1 Standard MIDI File (960 ticks per quarter note, one track).
// Odd steps start swingSteps late, as the riff clock plays them (swingOffsetSteps).
juce::MidiFile riffToMidiFile (const Pattern& p, int root, int scale, float gate, double swingSteps = 0.0);

// Writes it to a file, whole or not at all; false when it could not be written.
bool writeRiffMidi (const Pattern& p, int root, int scale, float gate, const juce::File& file, double swingSteps = 0.0);
} // namespace qm
