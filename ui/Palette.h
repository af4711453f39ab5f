#pragma once
#include <juce_graphics/juce_graphics.h>
#include <cmath>

namespace qmui
{
// The editor's ten colours; everything it draws comes from these.
const juce::Colour kBg { 0xFF120B1F };
const juce::Colour kPanel { 0xFF1C1230 };
const juce::Colour kPanel2 { 0xFF2A1C45 };
const juce::Colour kInk { 0xFFF4EFFF };
const juce::Colour kLime { 0xFFC8FF3D };
const juce::Colour kPink { 0xFFFF4FB3 };
const juce::Colour kCyan { 0xFF3DE8FF };
const juce::Colour kOrange { 0xFFFFB13D };
const juce::Colour kText { 0xFFA89BC4 };
const juce::Colour kDim { 0xFF3A2A5A };

// The default sans-serif face at a height in pixels.
inline juce::Font font (float height, bool bold) { return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain); }

// One colour per style, the same everywhere a style is shown.
inline juce::Colour styleColour (int style)
{
    const float hue = std::fmod ((float) style / 16.0f + 0.83f, 1.0f);
    return juce::Colour (hue, 0.7f, 1.0f, (juce::uint8) 255);
}
} // namespace qmui
