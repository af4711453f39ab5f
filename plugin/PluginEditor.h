#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/Controls.h"
#include "ui/Look.h"
#include "ui/Palette.h"
#include "ui/AudioDragButton.h"
#include "ui/MidiDragButton.h"
#include "ui/PatternView.h"
#include "ui/StyleGrid.h"
#include "ui/WaveCanvas.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in window, laid out at 1200 x 800 and shown at 75 % to 200 % of that: the wave, the
// generator with its styles, the riff, the groove controls, three pages of sound controls and an
// on-screen keyboard. Message thread only; it keeps no data of its own, so closing and reopening
// it loses nothing. The zoom is kept per machine, in the user's settings, not in the state.
class QuillmorEditor : public juce::AudioProcessorEditor, public juce::DragAndDropContainer, private juce::Timer
{
public:
    explicit QuillmorEditor (QuillmorProcessor&);
    // Ctrl+Z undoes a riff or wave change; Ctrl+Shift+Z and Ctrl+Y redo it.
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    ~QuillmorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void showPage (int page);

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
    qmui::Ctl* knob (const char* paramID, const char* label, juce::Colour colour);
    qmui::Ctl* combo (const char* paramID, const char* label);
    qmui::Ctl* addLabel (std::unique_ptr<qmui::Ctl> ctl, const char* label);
    void addSection (const juce::String& title, juce::Colour colour, int page, std::vector<qmui::Ctl*> controls);
    void layoutSection (qmui::Section&, juce::Rectangle<int> r);
    void syncWaveButtons();
    void drawPanel (juce::Graphics&, juce::Rectangle<int> rect, const juce::String& title, juce::Colour colour);

    QuillmorProcessor& processor;
    qmui::Look look;
    // Everything is laid out in this child at 1200 x 800 and it is drawn scaled by the zoom (a
    // transform on the editor itself would fight the host's own display scaling).
    struct Content : juce::Component
    {
        explicit Content (QuillmorEditor& e) : editor (e) {}
        void paint (juce::Graphics& g) override { editor.paintContent (g); }
        QuillmorEditor& editor;
    };
    Content content { *this };
    void paintContent (juce::Graphics&);
    void layoutContent();
    float zoomFactor = 1.0f;
    juce::TextButton zoomButton;
    void showZoomMenu();
    // The Standalone's own transport, for "Auto (host)"; hidden in a host.
    juce::TextButton playButton;
    juce::Slider tempoSlider { juce::Slider::LinearBar, juce::Slider::TextBoxLeft };
    void syncTransport();
    // The line above the styles: the root the riff plays on, or why nothing plays.
    juce::String statusLine() const;
    juce::String riffStatus() const;
    std::unique_ptr<juce::PropertiesFile> settings;
    qmui::WaveCanvas waveCanvas;
    qmui::PatternView patternView;
    qmui::StyleGrid styleGrid;
    qmui::MidiDragButton midiDrag;
    qmui::AudioDragButton audioDrag;
    juce::ComboBox programBox;
    juce::TextButton prevButton { "<" }, nextButton { ">" };
    juce::TextButton waveButton { "WAVE" }, harmonicsButton { "HARMONICS" };
    juce::TextButton smoothButton { "Smooth" }, randomButton { "Random" };
    juce::OwnedArray<juce::TextButton> presetButtons;
    juce::TextButton diceButton { "DICE" }, mutateButton { "Mutate" };
    juce::Label seedField; // the riff's seed: shown, and typed to make its riff
    void syncSeedField();
    juce::TextButton undoButton { juce::CharPointer_UTF8 ("\xe2\x86\xb6") }, redoButton { juce::CharPointer_UTF8 ("\xe2\x86\xb7") };
    void syncHistoryButtons();
    // A riff slot's button: a click stores into an empty slot or recalls a full one; the context
    // menu offers store, recall, clear and copy.
    struct SlotButton : juce::TextButton
    {
        std::function<void (bool menu)> onPress;
        bool holdsCurrentRiff = false; // the riff playing is this slot's: a ring marks it
        using juce::TextButton::clicked;
        void clicked (const juce::ModifierKeys& mods) override
        {
            if (onPress)
                onPress (mods.isPopupMenu());
        }
        void paintOverChildren (juce::Graphics& g) override
        {
            if (! holdsCurrentRiff)
                return;
            const auto r = getLocalBounds().toFloat().reduced (0.5f);
            const float d = std::min (r.getWidth(), r.getHeight());
            g.setColour (qmui::kLime);
            g.drawEllipse (r.withSizeKeepingCentre (d, d), 1.6f);
        }
    };
    juce::OwnedArray<SlotButton> slotButtons;
    void slotPressed (int index, bool menu);
    void syncSlotButtons();
    juce::OwnedArray<juce::TextButton> pageTabs;
    // The on-screen keyboard; the computer keyboard plays 17 keys of it from a C that z and x move
    // down and up an octave, marked on the strip.
    struct TypingKeyboard : juce::MidiKeyboardComponent
    {
        using juce::MidiKeyboardComponent::MidiKeyboardComponent;
        static constexpr int kLowestBase = 2, kHighestBase = 5; // C1 to C4 (the strip ends at C5)
        int typingBase = kLowestBase;
        void setTypingBase (int octave);
        void drawWhiteNote (int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                            juce::Colour lineColour, juce::Colour textColour) override;
    };
    TypingKeyboard keyboard;
    std::vector<std::unique_ptr<qmui::Ctl>> ctls;
    qmui::Section grooveSection, songSection;
    std::vector<qmui::Section> sections;
    juce::Rectangle<int> waveArea, generatorArea, patternArea, pageArea;
    int currentPage = 0;
    int lastPatternVersion = -1;
    // Hosts rarely give a plug-in window a tooltip window of its own.
    juce::TooltipWindow tooltips { this, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmorEditor)
};
