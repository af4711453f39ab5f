#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/ParameterControls.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

namespace qmui
{
// One page of sound controls: sections side by side, each as wide as its share of the controls.
class SoundPage : public juce::Component
{
public:
    explicit SoundPage (QuillmorProcessor&);
    void paint (juce::Graphics&) override;
    void resized() override;

    std::vector<Section> sections;
    const ParameterControls& parameterControls() const { return controls; }

protected:
    void addSection (const juce::String& title, juce::Colour colour, std::vector<Ctl*> ctls);
    ParameterControls controls;
};

struct OscillatorsPage : SoundPage
{
    explicit OscillatorsPage (QuillmorProcessor&);
};

struct FilterAmpPage : SoundPage
{
    explicit FilterAmpPage (QuillmorProcessor&);
};

struct WobbleFxPage : SoundPage
{
    explicit WobbleFxPage (QuillmorProcessor&);
};

// The three pages under their tabs; one shows at a time.
class SoundPages : public juce::Component
{
public:
    explicit SoundPages (QuillmorProcessor&);
    void paint (juce::Graphics&) override;
    void resized() override;
    void showPage (int page);
    int currentPage() const { return shownPage; }

    static constexpr int kNumPages = 3;
    juce::OwnedArray<juce::TextButton> tabs;
    std::array<std::unique_ptr<SoundPage>, kNumPages> pages;

private:
    int shownPage = 0;
};
} // namespace qmui
