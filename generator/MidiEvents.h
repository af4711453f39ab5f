#pragma once
#include "generator/Pattern.h"
#include <cstdint>

namespace qm
{
// One MIDI event of the exported riff, in ticks of 960 per quarter note.
struct MidiNoteEvent
{
    int tick;
    bool noteOn;
    int note;
    int velocity; // 0 for note offs
};

// Upper bound of events for a riff: 64 notes, each with an on, an off and
// at most one inserted off.
constexpr int kMaxRiffEvents = 64 * 3;

// Turns the riff into sorted note events for a root, scale and gate, with
// overlapping notes of one pitch paired so that every on has its own off. Odd steps start
// swingSteps of a step late (swingOffsetSteps), to the nearest tick, where the riff clock plays
// them. Returns the number of events written into out (at most kMaxRiffEvents).
int riffToMidiEvents (const Pattern& p, int root, int scale, float gate, MidiNoteEvent* out, double swingSteps = 0.0);
} // namespace qm
