#include "ui/TypingKeyboard.h"
#include "ui/Palette.h"

namespace qmui
{
TypingKeyboard::TypingKeyboard (juce::MidiKeyboardState& keyState)
    : juce::MidiKeyboardComponent (keyState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xFFE9E2FF));
    setColour (juce::MidiKeyboardComponent::blackNoteColourId, kBg);
    setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, kLime);
    setAvailableRange (24, 72);
    // Named as the status line names notes (24 is C1), and typed keys play from the lowest C shown.
    setOctaveForMiddleC (4);
    setTypingBase (kLowestBase);
    for (auto* child : getChildren())
        if (auto* arrow = dynamic_cast<juce::Button*> (child))
            arrow->setTooltip ("Scroll the keys shown");
}

void TypingKeyboard::setTypingBase (int octave)
{
    typingBase = juce::jlimit (kLowestBase, kHighestBase, octave);
    setKeyPressBaseOctave (typingBase);
    repaint();
}

void TypingKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                                    juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
    // The keys the computer keyboard plays: a lime bar along their top edge.
    const int first = 12 * typingBase;
    if (note >= first && note <= first + 16)
    {
        g.setColour (kLime);
        g.fillRect (area.withHeight (3.0f));
    }
}
} // namespace qmui
