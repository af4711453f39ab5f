#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/ParameterControls.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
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

// The three pages under their tabs; one shows at a time. At the right of the tabs, A/B: two
// sounds to compare, with a menu to copy one onto the other.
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
    juce::TextButton soundA { "A" }, soundB { "B" }, copyButton { "Copy" };
    // The editor's tick: the A/B buttons follow the processor (a restored session, a host).
    void refresh();
    // A sound was switched or copied: the editor shows the new wave.
    std::function<void()> onSoundChanged;

private:
    void buildCompare();
    int shownPage = 0;
    QuillmorProcessor& processor;
};
} // namespace qmui
