#pragma once
#include "engine/RiffMidiOut.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

// The riff's live MIDI of one block, gathered from each engine call at its offset into fixed
// storage and written to the host's buffer at the end of the block. Audio thread only.
class LiveMidiOut
{
public:
    void beginBlock() { count = 0; }
    // Takes the engine's events of a stretch that started at `offset` in the block.
    void gather (qm::RiffMidiOut& from, int offset);
    // Replaces the buffer's contents (the host's own events) with the block's notes.
    void write (juce::MidiBuffer& midi);

    static constexpr int kMaxNotes = 512;

private:
    struct Note
    {
        int sample;
        juce::uint8 bytes[3];
    };
    std::array<Note, kMaxNotes> notes {};
    int count = 0;
};
