#pragma once
#include "plugin/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// Where the main oscillator's wave is drawn: a single cycle of 512 points, or 32 harmonic bars,
// whichever form is in force. Writes the processor's wave and raises its wave-changed flag; the
// processor's timer rebuilds the tables.
class WaveCanvas : public juce::Component
{
public:
    explicit WaveCanvas (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // The one editing routine: a point of a stroke, the first one when isDown.
    void drawAt (juce::Point<float> p, bool isDown);

private:
    float plotWidth() const { return std::max ((float) getWidth() - 24.0f, 0.0f); }
    float plotHeight() const { return std::max ((float) getHeight() - 20.0f, 0.0f); }
    // The harmonics' bars stand on a strip that holds their numbers, so no number covers a bar.
    static constexpr float kNumberStrip = 12.0f;
    float barsHeight() const { return std::max (plotHeight() - kNumberStrip, 0.0f); }

    QuillmorProcessor& processor;
    int lastIndex = -1;
    float lastValue = 0.0f;
    juce::Path curve; // reused so a paint does not allocate a fresh path each tick
};
} // namespace qmui
