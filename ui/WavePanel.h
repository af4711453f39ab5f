#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/WaveCanvas.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// The wave: the canvas, the choice of drawing the cycle or its harmonics, Smooth, Random and
// the eight preset waves.
class WavePanel : public juce::Component
{
public:
    explicit WavePanel (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    // After anything that may have changed the wave (a tick, an undo).
    void refresh();

    WaveCanvas canvas;
    juce::TextButton waveButton { "WAVE" }, harmonicsButton { "HARMONICS" };
    juce::TextButton smoothButton { "Smooth" }, randomButton { "Random" };
    juce::OwnedArray<juce::TextButton> presetButtons;

private:
    void syncModeButtons();
    QuillmorProcessor& processor;
};
} // namespace qmui
