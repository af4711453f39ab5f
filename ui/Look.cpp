/*
 * Gives the stock JUCE controls their colours and draws buttons, combo boxes and knobs itself. The
 * constructor fills the colour table that controls fall back on when they have no colour of their
 * own. The draw methods combine fixed palette colours with a few looked up on the control, so a
 * single button or knob can carry its own accent. They keep no state between calls and work out
 * every size from the bounds they are given.
 */
#include "ui/Look.h"

namespace qmui
{
Look::Look()
{
    // These are defaults: a colour set on a component itself wins, as when the header's tempo
    // slider sets its own text colour.
    setColour (juce::ComboBox::backgroundColourId, kPanel2);
    setColour (juce::ComboBox::textColourId, kInk);
    setColour (juce::ComboBox::arrowColourId, kLime);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kInk);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kPink.withAlpha (0.4f));
    setColour (juce::TextButton::textColourOffId, kInk);
    // A lit button is filled with its accent, so its text switches to the background colour.
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::Label::textColourId, kText);
    // A knob's value box, and the edit box that opens when a value is typed.
    setColour (juce::Slider::textBoxTextColourId, kText);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, kPink.withAlpha (0.4f));
    setColour (juce::TextEditor::backgroundColourId, kPanel2);
    setColour (juce::TextEditor::textColourId, kInk);
    setColour (juce::TextEditor::highlightColourId, kPink.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, kInk);
    setColour (juce::TextEditor::outlineColourId, kLime.withAlpha (0.5f));
    setColour (juce::TextEditor::focusedOutlineColourId, kLime);
    setColour (juce::CaretComponent::caretColourId, kLime);
    setColour (juce::Label::backgroundWhenEditingColourId, kPanel2);
    setColour (juce::Label::textWhenEditingColourId, kInk);
    setColour (juce::Label::outlineWhenEditingColourId, kLime);
    setColour (juce::TooltipWindow::backgroundColourId, kPanel2);
    setColour (juce::TooltipWindow::textColourId, kInk);
    setColour (juce::TooltipWindow::outlineColourId, kLime.withAlpha (0.5f));
    setColour (juce::PopupMenu::headerTextColourId, kText);
    // The Standalone's own window, its Options button and its dialogs.
    setColour (juce::ResizableWindow::backgroundColourId, kBg);
    setColour (juce::DocumentWindow::textColourId, kInk);
    setColour (juce::TextButton::buttonColourId, kPanel2);
    setColour (juce::ListBox::backgroundColourId, kPanel);
    setColour (juce::ListBox::textColourId, kInk);
    setColour (juce::ScrollBar::thumbColourId, kText);
    setColour (juce::AlertWindow::backgroundColourId, kPanel);
    setColour (juce::AlertWindow::textColourId, kInk);
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, kPink.withAlpha (0.4f));
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, kInk);
    setColour (juce::FileChooserDialogBox::titleTextColourId, kInk);
}

juce::Font Look::getPopupMenuFont() { return font (14.0f, false); }

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool isMouseOver, bool isButtonDown)
{
    // The inset leaves room for the outline, whose 1.4 pixel stroke lies half outside the
    // rectangle's edge.
    auto r = button.getLocalBounds().toFloat().reduced (1.5f);
    r.setSize (juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()));
    // Half the height as radius makes the ends full half circles: a button 28 high gives a pill 25
    // high with radius 12.5.
    const float radius = r.getHeight() / 2.0f;
    const bool on = button.getToggleState();
    const auto accent = button.findColour (juce::TextButton::buttonOnColourId);

    // The order sets the priority: lit beats pressed, and pressed beats hover. The accent is the
    // button's own "on" colour, so a pressed button already hints at how it looks when lit.
    const auto fill = on ? accent : isButtonDown ? accent.withAlpha (0.4f) : isMouseOver ? kPanel2.brighter (0.15f) : kPanel2;
    g.setColour (fill);
    g.fillRoundedRectangle (r, radius);
    if (on)
        return; // a lit button has no outline
    g.setColour (isMouseOver ? accent : kDim.brighter (0.2f));
    g.drawRoundedRectangle (r, radius, 1.4f);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    // Limited to zero because a box under 2 pixels wide or high would otherwise get a negative
    // size.
    const juce::Rectangle<float> r (1.0f, 1.0f, juce::jmax (0.0f, (float) width - 2.0f), juce::jmax (0.0f, (float) height - 2.0f));
    const float radius = r.getHeight() / 2.0f;
    g.setColour (kPanel2);
    g.fillRoundedRectangle (r, radius);
    g.setColour (kDim.brighter (0.25f));
    g.drawRoundedRectangle (r, radius, 1.2f);

    // Always lime, whatever arrow colour the box carries.
    const float x = (float) width - 14.0f, y = (float) height / 2.0f;
    // Points down, 8 wide and 5 high, centred 14 pixels from the right edge: in a box 100 wide it
    // spans x 82 to 90.
    juce::Path arrow;
    arrow.addTriangle (x - 4.0f, y - 2.0f, x + 4.0f, y - 2.0f, x, y + 3.0f);
    g.setColour (kLime);
    g.fillPath (arrow);
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                             float endAngle, juce::Slider& slider)
{
    // The glow reaches 2.5 pixels beyond the ring, so this 3 pixel inset keeps it inside the
    // knob's area.
    const auto b = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (3.0f);
    const float R = juce::jmin (b.getWidth(), b.getHeight()) / 2.0f;
    const float cx = b.getCentreX(), cy = b.getCentreY();
    // The ring's thickness follows the radius but stays at 3 pixels or more, which takes effect
    // below a radius of 15.
    const float lw = juce::jmax (0.2f * R, 3.0f);
    // A stroke is centred on its path, so the path moves in by half the thickness to put the outer
    // edge at R. An area of 60 by 60 gives R 27, thickness 5.4 and path radius 24.3.
    const float ar = R - lw / 2.0f;
    const juce::PathStrokeType stroke (lw, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, ar, ar, 0.0f, startAngle, endAngle, true);
    g.setColour (kDim);
    g.strokePath (track, stroke);

    const float to = startAngle + sliderPos * (endAngle - startAngle);
    // A control whose range holds zero inside it fills outward from its zero (Output's 0 dB, a
    // semitone offset of 0), wherever that lies on the ring.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // Uses the slider's own mapping, skew included, so zero sits where the pointer would be at
    // that value. With a linear range of -12 to 12, zero is at 0.5, and a value of 6 fills the arc
    // from 0.5 to 0.75.
    const float from = bipolar ? startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle) : startAngle;
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    juce::Path value;
    // Below zero the value's angle comes before the start of the fill, so the two are sorted to
    // keep the arc running forward.
    value.addCentredArc (cx, cy, ar, ar, 0.0f, juce::jmin (from, to), juce::jmax (from, to), true);
    // The wide, faint glow goes first so that the solid arc lies on top of it.
    g.setColour (fill.withAlpha (0.25f));
    g.strokePath (value, juce::PathStrokeType (lw + 5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (fill);
    g.strokePath (value, stroke);

    // The ring's inner edge is at R - lw, so the cap leaves a gap of 0.6 lw around itself.
    const float kr = R - 1.6f * lw;
    g.setColour (kPanel2.brighter (0.15f));
    g.fillEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);

    // Angles run clockwise from the top and y grows downward, hence sine for x and minus cosine
    // for y: angle 0 puts the dot straight above the centre.
    const float px = cx + 0.65f * kr * std::sin (to), py = cy - 0.65f * kr * std::cos (to);
    g.setColour (kInk);
    g.fillEllipse (px - 2.5f, py - 2.5f, 5.0f, 5.0f);
}
} // namespace qmui
