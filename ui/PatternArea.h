#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/ParameterControls.h"
#include "ui/PatternView.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// The riff across the window's width and, under it, the GROOVE row: how dense, wide, sliding,
// accented, complex, swung and long the riff's notes are, and the octave "Auto" plays in.
class PatternArea : public juce::Component
{
public:
    explicit PatternArea (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;

    PatternView patternView;
    ParameterControls controls;
    Section grooveSection;
};
} // namespace qmui
