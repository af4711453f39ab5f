#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/GeneratorPanel.h"
#include "ui/HeaderBar.h"
#include "ui/Look.h"
#include "ui/PatternArea.h"
#include "ui/PresetBrowser.h"
#include "ui/SoundPages.h"
#include "ui/TypingKeyboard.h"
#include "ui/WavePanel.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The plug-in window, laid out at 1200 x 800 and shown at 75 % to 200 % of that: the header
// bar, the wave, the generator with its styles, the riff with the groove controls, three pages of
// sound controls, an on-screen keyboard and the presets, each a component of its own. Message thread only; it
// keeps no data of its own, so closing and reopening it loses nothing. The zoom is kept per
// machine, in the user's settings, not in the state.
class QuillmorEditor : public juce::AudioProcessorEditor, public juce::DragAndDropContainer, private juce::Timer
{
public:
    explicit QuillmorEditor (QuillmorProcessor&);
    ~QuillmorEditor() override;
    // Ctrl+Z undoes the last change; Ctrl+Shift+Z and Ctrl+Y redo it. Other keys play.
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void visibilityChanged() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void showPage (int page) { pages.showPage (page); }

    static constexpr int kWidth = 1200, kHeight = 800;
    static constexpr int kTimerMs = 33;
    static constexpr float kMinZoom = 0.75f, kMaxZoom = 2.0f;
    // The zoom menu's steps.
    static constexpr float kZoomSteps[] = { 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };

    float zoom() const { return zoomFactor; }
    // Resizes the window to a zoom (held to the range); `remember` keeps it for the next window.
    void setZoom (float z, bool remember = true);
    // The largest zoom whose window fits a display's usable area (room left for the window's
    // frame and title bar), within the zoom's own limits. An empty area sets no limit.
    static float largestZoomFor (juce::Rectangle<int> userArea);
    float largestZoom() const; // on the display the editor is on (or the main one)
    // Where the zoom is kept: ~/.config/Quillmor/Quillmor.settings on Linux.
    static juce::PropertiesFile::Options settingsOptions();

private:
    friend struct EditorTestAccess;

    void timerCallback() override;
    void takeKeysIfTheWindowHasThem();
    void showZoomMenu();
    void refreshAfterChange();
    void showPresets (bool show);

    // Everything is laid out in this child at 1200 x 800 and it is drawn scaled by the zoom (a
    // transform on the editor itself would fight the host's own display scaling).
    struct Backdrop : juce::Component
    {
        void paint (juce::Graphics& g) override;
    };

    QuillmorProcessor& processor;
    qmui::Look look;
    std::unique_ptr<juce::PropertiesFile> settings { std::make_unique<juce::PropertiesFile> (settingsOptions()) };
    Backdrop content;
    qmui::HeaderBar header;
    qmui::WavePanel wavePanel;
    qmui::GeneratorPanel generator;
    qmui::PatternArea patternArea;
    qmui::SoundPages pages;
    qmui::TypingKeyboard keyboard;
    qmui::PresetBrowser presets; // over the window, under the header's preset, while open
    // A press anywhere else in the window closes the presets, as a drop-down list closes.
    struct PressElsewhere : juce::MouseListener
    {
        std::function<void (const juce::MouseEvent&)> onPress;
        void mouseDown (const juce::MouseEvent& e) override { onPress (e); }
    } pressElsewhere;
    float zoomFactor = 1.0f;
    int lastPatternVersion = -1;
    // Hosts rarely give a plug-in window a tooltip window of its own. In the zoomed layout, so
    // that its text grows with the window's.
    juce::TooltipWindow tooltips { &content, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmorEditor)
};
