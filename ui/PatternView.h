#pragma once
#include "plugin/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// The riff as a piano roll of scale degrees: one column per sixteenth, thirteen rows from +9 down to -3
// relative to the bar's chord root (a note outside them is marked at the edge with its value), a
// lock strip under them. Edits the processor's riff directly and publishes every change.
class PatternView : public juce::Component
{
public:
    explicit PatternView (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    static constexpr int kRows = 13;
    static constexpr int kTopValue = 9;    // value of the top row
    static constexpr int kBottomValue = -3; // value of the bottom row

    // The step and row value under a point (clamped to the grid).
    int columnAt (float x) const;
    int valueAt (float y) const;
    // Whether a point is in the lock strip under the rows, where a click locks or unlocks its step.
    bool inLockStrip (float y) const;

private:
    int steps() const;
    float gridHeight() const; // the rows' height, without the lock strip and the hint
    int notesPerOctave() const;
    void commit();

    QuillmorProcessor& processor;
    int dragStep = -1;      // the note a drag resizes
    bool removeOnUp = false; // pressed on a note: removed if released without a drag
    bool edited = false; // something was published since the mouse went down
};
} // namespace qmui
