#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace qmui
{
// A control's one-line tooltip: what its parameter does, and for a knob the range it takes, in
// the units its text box takes ("Cutoff: the filter's corner frequency, 30 Hz to 16.0 kHz").
juce::String controlHelp (const juce::RangedAudioParameter& parameter);
} // namespace qmui
