#pragma once
#include <juce_audio_utils/juce_audio_utils.h>

namespace qmui
{
// The on-screen keyboard; the computer keyboard plays 17 keys of it from a C that z and x move
// down and up an octave, marked on the strip.
struct TypingKeyboard : juce::MidiKeyboardComponent
{
    explicit TypingKeyboard (juce::MidiKeyboardState& keyState);
    static constexpr int kLowestBase = 2, kHighestBase = 5; // C1 to C4 (the strip ends at C5)
    int typingBase = kLowestBase;
    void setTypingBase (int octave);
    void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                        juce::Colour lineColour, juce::Colour textColour) override;
};
} // namespace qmui
