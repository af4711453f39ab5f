#pragma once
#include "plugin/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// The sixteen styles as a 4 x 4 grid of pills; a click sets the style parameter as one host gesture.
class StyleGrid : public juce::Component
{
public:
    explicit StyleGrid (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The style whose cell holds a point (cells, not pills: the margins count).
    int styleAt (juce::Point<float> p) const;

private:
    QuillmorProcessor& processor;
};
} // namespace qmui
