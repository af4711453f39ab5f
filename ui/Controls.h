#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <vector>

namespace qmui
{
// One knob or combo box with its label and its parameter attachment. Members are destroyed in
// reverse order, so the attachments go before the components they observe.
struct Ctl
{
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::ComboBox> box;
    std::unique_ptr<juce::Label> label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> boxAttachment;

    juce::Component* control() const
    {
        return slider != nullptr ? static_cast<juce::Component*> (slider.get()) : box.get();
    }
};

// A titled group of controls, fixed or on one of the pages.
struct Section
{
    juce::String title;
    juce::Colour colour;
    std::vector<Ctl*> ctls; // not owning
    juce::Rectangle<int> area;
    int page = -1; // -1: always shown
};
} // namespace qmui
