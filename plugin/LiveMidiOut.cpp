#include "plugin/LiveMidiOut.h"

void LiveMidiOut::gather (qm::RiffMidiOut& from, int offset)
{
    for (int i = 0; i < from.numEvents() && count < kMaxNotes; ++i)
    {
        const auto& e = from.event (i);
        notes[(size_t) count++] = { offset + e.sample, { (juce::uint8) (e.on ? 0x90 : 0x80), e.note, e.on ? e.velocity : (juce::uint8) 0 } };
    }
    from.clearEvents();
}

void LiveMidiOut::write (juce::MidiBuffer& midi)
{
    midi.clear();
    for (int i = 0; i < count; ++i)
        midi.addEvent (notes[(size_t) i].bytes, 3, notes[(size_t) i].sample);
    count = 0;
}
