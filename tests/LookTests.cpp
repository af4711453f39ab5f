#include "ui/Look.h"
#include <gtest/gtest.h>

namespace
{
juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// Within a couple of steps per channel: the renderer blends edges, not centres.
bool near (juce::Colour a, juce::Colour b, int tol = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tol && std::abs (a.getGreen() - b.getGreen()) <= tol
           && std::abs (a.getBlue() - b.getBlue()) <= tol;
}
} // namespace

TEST (Look, ButtonsArePillsLitInTheirAccent)
{
    qmui::Look look;
    juce::TextButton b;
    b.setLookAndFeel (&look);
    b.setSize (100, 30);
    b.setColour (juce::TextButton::buttonOnColourId, qmui::kLime);
    b.setToggleState (true, juce::dontSendNotification);
    auto img = snapshot (b);
    EXPECT_TRUE (near (img.getPixelAt (50, 15), qmui::kLime));
    EXPECT_TRUE (near (img.getPixelAt (20, 15), qmui::kLime));
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0); // rounded: the corner stays clear

    b.setToggleState (false, juce::dontSendNotification);
    img = snapshot (b);
    EXPECT_TRUE (near (img.getPixelAt (50, 15), qmui::kPanel2));
    EXPECT_TRUE (near (img.getPixelAt (50, 2), qmui::kDim.brighter (0.2f), 40)); // the outline along the top
    b.setLookAndFeel (nullptr);
}

TEST (Look, ComboArrowIsAlwaysLime)
{
    qmui::Look look;
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setSize (120, 24);
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::red);
    const auto img = snapshot (box);
    EXPECT_TRUE (near (img.getPixelAt (120 - 14, 12), qmui::kLime, 10));
    EXPECT_TRUE (near (img.getPixelAt (40, 12), qmui::kPanel2));
    box.setLookAndFeel (nullptr);
}

TEST (Look, KnobArcsFillFromTheStartOrFromTwelveOClock)
{
    qmui::Look look;
    struct Case { double lo, hi, value; bool filledAtThreeOClock, filledAtNineOClock; };
    const Case cases[] = {
        { 0.0, 1.0, 1.0, true, true },    // full range filled
        { 0.0, 1.0, 0.0, false, false },  // at its minimum: nothing filled
        { 0.0, 1.0, 0.5, false, true },   // half way: start to twelve o'clock
        { -1.0, 1.0, 0.0, false, false }, // bipolar at the centre: zero length at twelve o'clock
        { -1.0, 1.0, 1.0, true, false },  // bipolar fills outward to the right only
    };
    for (const auto& c : cases)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&look);
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob.setColour (juce::Slider::rotarySliderFillColourId, qmui::kOrange);
        knob.setRange (c.lo, c.hi);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setSize (80, 80);
        const auto img = snapshot (knob);
        // The ring at three o'clock: b = 74 wide, R = 37, lw = 7.4, arc radius 33.3 around (40, 40).
        const auto px = img.getPixelAt (40 + 33, 40);
        EXPECT_EQ (near (px, qmui::kOrange, 12), c.filledAtThreeOClock) << c.lo << ".." << c.hi << " at " << c.value;
        EXPECT_EQ (near (img.getPixelAt (40 - 33, 40), qmui::kOrange, 12), c.filledAtNineOClock) << c.lo << ".." << c.hi << " at " << c.value;
        EXPECT_TRUE (near (img.getPixelAt (40, 40), qmui::kPanel2.brighter (0.15f)));
        knob.setLookAndFeel (nullptr);
    }
}

// Output (-24..12 dB) and Semi fill from their zero, a third of the way round from the end, not
// from twelve o'clock. The probe sits at 22.5 degrees past twelve, between the two.
TEST (Look, KnobArcsOfLopsidedRangesFillFromZero)
{
    qmui::Look look;
    struct Case { double value; bool filledPastTwelve; };
    for (const Case c : { Case { 0.0, false }, Case { -6.0, true }, Case { -24.0, true }, Case { 12.0, false } })
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&look);
        knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob.setColour (juce::Slider::rotarySliderFillColourId, qmui::kOrange);
        knob.setRange (-24.0, 12.0);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setSize (80, 80);
        const auto img = snapshot (knob);
        EXPECT_EQ (near (img.getPixelAt (53, 10), qmui::kOrange, 12), c.filledPastTwelve) << "at " << c.value;
        knob.setLookAndFeel (nullptr);
    }
}

TEST (Look, StyleColoursStepAroundTheColourCircle)
{
    EXPECT_EQ (qmui::styleColour (0), juce::Colour (0.83f, 0.7f, 1.0f, (juce::uint8) 255));
    EXPECT_NEAR (qmui::styleColour (1).getHue(), 0.8925f, 0.005f);
    EXPECT_NEAR (qmui::styleColour (3).getHue(), 0.0175f, 0.005f); // wrapped past red
}
