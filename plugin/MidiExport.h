#pragma once
#include "generator/Pattern.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qm
{
// The riff as a type-1 Standard MIDI File (960 ticks per quarter note, one track).
juce::MidiFile riffToMidiFile (const Pattern& p, int root, int scale, float gate);

// Writes it to file; false when the file cannot be opened.
bool writeRiffMidi (const Pattern& p, int root, int scale, float gate, const juce::File& file);
} // namespace qm
