#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/AudioDragButton.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace qmui
{
// The bar across the top of the window: the name, the preset in use with "<" and ">", DRAG AUDIO,
// the quality,
// the Standalone's own transport (play and tempo; hidden in a host), the zoom button, and the
// CPU load and output meter. Laid out in the window's full width.
class HeaderBar : public juce::Component
{
public:
    HeaderBar (QuillmorProcessor&, juce::PropertiesFile& settings);

    void paint (juce::Graphics&) override;
    void resized() override;
    // The editor's tick: the preset shown, the meter, the transport.
    void refresh();
    void showZoom (float zoom);
    // What the quality menu returns: an item's ID (the quality + 1), or 0 when it was dismissed.
    void chooseQuality (int menuResult);

    std::function<void()> onZoomClicked, onPresetClicked;
    std::function<void (int by)> onStep;

    // The preset in use, marked when the sound changed since it was loaded; a click opens the presets.
    juce::TextButton presetButton;
    juce::TextButton prevButton { "<" }, nextButton { ">" };
    AudioDragButton audioDrag;
    // The instance's quality (Standard, HQ, Ultra); a click offers the three.
    juce::TextButton qualityButton;
    juce::TextButton playButton;
    juce::Slider tempoSlider { juce::Slider::LinearBar, juce::Slider::TextBoxLeft };
    juce::TextButton zoomButton;

private:
    void buildPresetButtons();
    void buildTransport();
    void showQualityMenu();
    void syncTransport();

    QuillmorProcessor& processor;
    juce::PropertiesFile& settings;
};
} // namespace qmui
