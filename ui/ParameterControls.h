#pragma once
#include "ui/Controls.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace qmui
{
// The knobs and boxes of one part of the window, each attached to its parameter and named after
// its ID; owned here, shown in the part's component.
class ParameterControls
{
public:
    ParameterControls (juce::AudioProcessorValueTreeState& parameters, juce::Component& parent);

    Ctl* knob (const char* paramID, const char* label, juce::Colour colour);
    Ctl* combo (const char* paramID, const char* label);
    const std::vector<std::unique_ptr<Ctl>>& all() const { return ctls; }

private:
    Ctl* addLabel (std::unique_ptr<Ctl> ctl, const char* label);

    juce::AudioProcessorValueTreeState& parameters;
    juce::Component& parent;
    std::vector<std::unique_ptr<Ctl>> ctls;
};

// Lays a section's controls out in equal cells across `r`, under its title.
void layoutSection (Section& section, juce::Rectangle<int> r);
// A rounded panel with a title in its colour (none when the title is empty).
void drawPanel (juce::Graphics& g, juce::Rectangle<int> rect, const juce::String& title, juce::Colour colour);
} // namespace qmui
