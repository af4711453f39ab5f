/*
 * Queues riff notes in arrival order at block-relative samples, writes those due and carries the
 * rest into the next block.
 */
#include "plugin/LiveMidiOut.h"
#include <algorithm>

void LiveMidiOut::beginBlock (int newDelay)
{
    delay = std::max (0, newDelay);
}

void LiveMidiOut::gather (qm::RiffMidiOut& from, int offset)
{
    for (int i = 0; i < from.numEvents() && count < kMaxNotes; ++i)
    {
        const auto& e = from.event (i);
        // With latest at 300, an event due at 250 moves to 300, so it cannot overtake an earlier
        // one.
        latest = std::max (latest, offset + e.sample + delay);
        notes[(size_t) count++] = { latest, { (juce::uint8) (e.on ? 0x90 : 0x80), e.note, e.on ? e.velocity : (juce::uint8) 0 } };
    }
    from.clearEvents();
}

void LiveMidiOut::write (juce::MidiBuffer& midi, int length)
{
    midi.clear();
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        Note note = notes[(size_t) i];
        if (note.sample < length)
            midi.addEvent (note.bytes, 3, note.sample);
        else
        {
            note.sample -= length;
            // kept never passes i, so this overwrites only notes already read.
            notes[(size_t) kept++] = note;
        }
    }
    count = kept;
    latest = std::max (0, latest - length);
}

void LiveMidiOut::releaseWaiting()
{
    for (int i = 0; i < count; ++i)
        notes[(size_t) i].sample = 0;
    // Otherwise new events would still queue behind the old delay.
    latest = 0;
}
