#include "ui/MidiDragButton.h"
#include "ui/Palette.h"

namespace qmui
{
MidiDragButton::MidiDragButton (QuillmorProcessor& p) : processor (p)
{
    exportFile = [this] { return processor.exportMidi(); };
    startExternalDrag = [] (const juce::StringArray& files, juce::Component* source) {
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, source);
    };
    reveal = [] (const juce::File& f) { f.revealToUser(); };
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setTooltip ("Drag the riff into your DAW as a MIDI file, or click to show the file");
}

void MidiDragButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.5f);
    const float radius = std::max (r.getHeight(), 0.0f) / 2.0f;
    g.setColour (hover ? kCyan : kPanel2);
    g.fillRoundedRectangle (r, radius);
    g.setColour (kCyan);
    g.drawRoundedRectangle (r, radius, 1.4f);
    g.setColour (hover ? kBg : kCyan);
    g.setFont (font (13.0f, true));
    g.drawText (juce::CharPointer_UTF8 ("\xe2\x87\xa3 DRAG MIDI"), r, juce::Justification::centred, true);
}

void MidiDragButton::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void MidiDragButton::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void MidiDragButton::mouseDown (const juce::MouseEvent&) { dragStarted = false; }

void MidiDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted || juce::roundToInt (e.getDistanceFromDragStart()) < kDragThreshold)
        return;
    dragStarted = true;
    const auto f = exportFile ? exportFile() : juce::File();
    if (f.existsAsFile() && startExternalDrag)
        startExternalDrag (juce::StringArray (f.getFullPathName()), this);
}

void MidiDragButton::mouseUp (const juce::MouseEvent&)
{
    if (dragStarted)
        return;
    const auto f = exportFile ? exportFile() : juce::File();
    if (f.existsAsFile() && reveal)
        reveal (f);
}
} // namespace qmui
