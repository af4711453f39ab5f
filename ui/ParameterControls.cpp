/*
 * Builds the labelled knobs and combo boxes that edit an AudioProcessorValueTreeState, and holds
 * the layout and panel painting that go with them. knob and combo each assemble one Ctl, add its
 * control to the parent and end in addLabel, which adds the caption and stores the Ctl. The
 * pointers they return stay valid as the vector grows, because it holds unique_ptrs. layoutSection
 * later takes such pointers and sets only their bounds, so it can run again at each resize.
 */
#include "ui/ParameterControls.h"
#include "plugin/Parameters.h"
#include "ui/ControlHelp.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace qmui
{
ParameterControls::ParameterControls (juce::AudioProcessorValueTreeState& p, juce::Component& c) : parameters (p), parent (c) {}

Ctl* ParameterControls::knob (const char* paramID, const char* label, juce::Colour colour)
{
    auto ctl = std::make_unique<Ctl>();
    ctl->slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    auto& s = *ctl->slider;
    s.setName (paramID);
    if (auto* param = parameters.getParameter (paramID))
        s.setTooltip (controlHelp (*param)); // before the text box is made: it takes the tooltip too
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 66, 14);
    s.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    s.setColour (juce::Slider::textBoxTextColourId, kInk);
    s.setColour (juce::Slider::rotarySliderFillColourId, colour);
    if (auto* param = parameters.getParameter (paramID))
    {
        // The attachment installs its own text conversion on the slider when it is built, so
        // valueFromTextFunction has to be set after it or it would be overwritten.
        ctl->sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, paramID, s);
        // The default is stored normalised, while the slider works in the parameter's own range:
        // 0.5 on a linear range of 0 to 200 becomes 100.
        s.setDoubleClickReturnValue (true, param->convertFrom0to1 (param->getDefaultValue()));
        // Typed text that is not a value leaves the knob where it is; a value past the range
        // goes to its end, and the knob shows where.
        s.valueFromTextFunction = [param, &s] (const juce::String& text) {
            const auto v = qm::parse::value (*param, text);
            return v ? (double) *v : s.getValue();
        };
    }
    parent.addAndMakeVisible (s);
    return addLabel (std::move (ctl), label);
}

Ctl* ParameterControls::combo (const char* paramID, const char* label)
{
    auto ctl = std::make_unique<Ctl>();
    ctl->box = std::make_unique<juce::ComboBox> (paramID);
    auto* param = parameters.getParameter (paramID);
    // The items go in before the attachment is made, which selects the current one at once. IDs
    // start at 1 because a ComboBox keeps 0 for "nothing selected".
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        ctl->box->addItemList (choice->choices, 1);
    if (param != nullptr)
        ctl->box->setTooltip (controlHelp (*param));
    if (param != nullptr)
        ctl->boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, paramID, *ctl->box);
    parent.addAndMakeVisible (*ctl->box);
    return addLabel (std::move (ctl), label);
}

Ctl* ParameterControls::addLabel (std::unique_ptr<Ctl> ctl, const char* label)
{
    ctl->label = std::make_unique<juce::Label> (juce::String(), label);
    ctl->label->setJustificationType (juce::Justification::centred);
    ctl->label->setFont (font (11.0f, true));
    // Exactly one of slider and box is set, and its tooltip must already be in place when this
    // runs.
    ctl->label->setTooltip (ctl->slider != nullptr ? ctl->slider->getTooltip() : ctl->box->getTooltip());
    parent.addAndMakeVisible (*ctl->label);
    ctls.push_back (std::move (ctl));
    // ctl is empty after the move, so the pointer is taken from the vector.
    return ctls.back().get();
}

void layoutSection (Section& section, juce::Rectangle<int> r)
{
    section.area = r;
    if (section.ctls.empty())
        return;
    auto inner = r.reduced (8, 5);
    if (section.title.isNotEmpty())
        inner.removeFromTop (16);
    // Example: r is 416 by 110 with a title and four controls. inner is 400 by 84, so cw is 100, u
    // is 96, hRest is 70 and a knob gets 70 by 70 pixels. Pixels left over by the division stay
    // empty at the right.
    const int cw = inner.getWidth() / (int) section.ctls.size();
    for (auto* c : section.ctls)
    {
        const auto cell = inner.removeFromLeft (cw);
        const int u = cw - 4, ux = cell.getX() + 2;
        if (c->slider != nullptr)
        {
            c->label->setBounds (ux, cell.getY(), u, 14);
            const int hRest = cell.getHeight() - 14;
            const int side = std::min (78, std::min (hRest, u));
            // The width does not fall below 58, even where the cell or the height would make the
            // knob smaller; the slider stays centred on its label.
            const int sw = std::max (58, side);
            c->slider->setBounds (ux + (u - sw) / 2, cell.getY() + 14 + (hRest - side) / 2, sw, side);
        }
        else
        {
            const int top = cell.getY() + (cell.getHeight() - 40) / 2;
            c->label->setBounds (ux, top, u, 15);
            c->box->setBounds (ux, top + 15, u, 24);
        }
    }
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> rect, const juce::String& title, juce::Colour colour)
{
    g.setColour (kPanel);
    g.fillRoundedRectangle (rect.toFloat(), 16.0f);
    if (title.isEmpty())
        return;
    g.setColour (colour);
    g.setFont (font (12.0f, true));
    // The title ends 20 pixels below the panel's top, just above the controls, which layoutSection
    // starts at 21.
    g.drawText (title, juce::Rectangle<float> ((float) rect.getX() + 14.0f, (float) rect.getY() + 6.0f,
                                               (float) std::max (0, rect.getWidth() - 28),
                                               (float) std::min (std::max (0, rect.getHeight() - 12), 14)),
                juce::Justification::centredLeft, true);
}
} // namespace qmui
