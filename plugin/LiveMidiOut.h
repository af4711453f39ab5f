#pragma once
#include "engine/RiffMidiOut.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

// The riff's live MIDI of one block, gathered from each engine call at its offset into fixed
// storage and written to the host's buffer at the end of the block. Notes can be delayed (as the
// audio is, where the host compensates a latency): those that fall past the block's end wait for
// the next one. Audio thread only.
class LiveMidiOut
{
public:
    // Starts a block whose notes go out `delay` samples late.
    void beginBlock (int delay = 0);
    // Takes the engine's events of a stretch that started at `offset` in the block.
    void gather (qm::RiffMidiOut& from, int offset);
    // Replaces the buffer's contents (the host's own events) with the notes that fall in the
    // block's `length` samples; the later ones wait.
    void write (juce::MidiBuffer& midi, int length);
    // The waiting notes go out at the block's start, in their order (bypass: everything ends now).
    void releaseWaiting();

    static constexpr int kMaxNotes = 512;

private:
    struct Note
    {
        int sample;
        juce::uint8 bytes[3];
    };
    std::array<Note, kMaxNotes> notes {};
    int count = 0;
    int delay = 0;
    int latest = 0; // the latest note's sample: a smaller delay never puts a note before it
};
