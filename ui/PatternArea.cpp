/*
 * Stacks the pattern view over a row of eight groove knobs. The knobs belong to controls, and
 * grooveSection only points at them for layout and painting; resized() sets the panel's area that
 * paint() then fills.
 */
#include "ui/PatternArea.h"
#include "ui/Palette.h"

namespace qmui
{
PatternArea::PatternArea (QuillmorProcessor& p) : patternView (p), controls (p.parameterTree(), *this)
{
    addAndMakeVisible (patternView);
    using namespace qm::ID;
    auto knob = [this] (const char* id, const char* label) { return controls.knob (id, label, kLime); };
    // The order here is the order from left to right.
    grooveSection = { "GROOVE", kLime,
                      { knob (density, "Density"), knob (octaves, "Octaves"), knob (slides, "Slides"), knob (accents, "Accents"),
                        knob (complexity, "Complexity"), knob (swing, "Swing"), knob (gate, "Gate"), knob (rootOct, "Auto Oct") },
                      {}, -1 };
}

void PatternArea::resized()
{
    auto area = getLocalBounds();
    // The heights are fixed: 178, a gap of 8 and 92 need 278 pixels in all, and in less the groove
    // row shrinks first.
    patternView.setBounds (area.removeFromTop (178));
    area.removeFromTop (8);
    layoutSection (grooveSection, area.removeFromTop (92));
}

void PatternArea::paint (juce::Graphics& g) { drawPanel (g, grooveSection.area, grooveSection.title, grooveSection.colour); }
} // namespace qmui
