#pragma once
#include "plugin/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// "DRAG MIDI": drag it to drop the riff as a MIDI file into another application; click it to
// show the file in the file browser. Needs a juce::DragAndDropContainer among its parents.
class MidiDragButton : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit MidiDragButton (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    bool isHovered() const { return hover; }
    bool hasStartedDrag() const { return dragStarted; }

    // Where the file written, or the failure, is said.
    std::function<void (const juce::String&)> onNotice;
    // Seams, replaced in tests: write the riff's file, hand files to the desktop, show a file.
    std::function<juce::File()> exportFile;
    std::function<void (const juce::StringArray&, juce::Component*)> startExternalDrag;
    std::function<void (const juce::File&)> reveal;

    static constexpr int kDragThreshold = 6; // pixels before a press becomes a drag

    // Starts a program that outlives nothing of ours: it is detached from this process, which
    // reaps the go-between at once, so no defunct child is left behind. False if it could not start.
    static bool launchDetached (const juce::StringArray& command);

private:
    void announce (const juce::File& written);
    QuillmorProcessor& processor;
    bool dragStarted = false;
    bool hover = false;
};
} // namespace qmui
