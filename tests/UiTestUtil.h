/*
 * Makes up mouse events and compares colours, so that UI tests can call a component's mouse
 * handlers directly and judge the pixels it renders.
 */
#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace testutil
{
// A mouse event on a component, as the framework would deliver it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                 juce::Point<float> downPos = { -1.0f, -1.0f }, int clicks = 1)
{
    // A negative x stands for "no press point given": the event then counts as pressed where it
    // is, and the last argument below, pos != downPos, comes out false.
    if (downPos.x < 0.0f)
        downPos = pos;
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downPos, now, clicks, pos != downPos);
}

inline const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys alt { juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier };

// Within a few steps per channel: the renderer blends edges, not centres.
inline bool near (juce::Colour a, juce::Colour b, int tol = 3)
{
    // The channels are unsigned bytes that widen to int before the subtraction, so 10 - 12 gives
    // -2 and not 254. Alpha is not compared.
    return std::abs (a.getRed() - b.getRed()) <= tol && std::abs (a.getGreen() - b.getGreen()) <= tol
           && std::abs (a.getBlue() - b.getBlue()) <= tol;
}
} // namespace testutil
