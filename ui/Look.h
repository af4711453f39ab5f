#pragma once
#include "ui/Palette.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmui
{
// Restyles the stock controls: pill buttons and combo boxes, ring knobs with a glowing value arc;
// menus, tooltips and (in the Standalone) the window and its dialogs in the same colours.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                               bool isButtonDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider&) override;
    // Every menu in one size, whatever the height of the box it opens from.
    juce::Font getPopupMenuFont() override;
};
} // namespace qmui
