#include "ProcessorTestUtil.h"
#include "cli/Render.h"
#include "UiTestUtil.h"
#include "plugin/PluginEditor.h"
#include "ui/Palette.h"
#include <gtest/gtest.h>

// Reaches into the editor the way its own code does; tests only.
struct EditorTestAccess
{
    QuillmorEditor& ed;
    juce::TextButton& presetButton() { return ed.header.presetButton; }
    qmui::HeaderBar& header() { return ed.header; }
    qmui::PresetBrowser& presets() { return ed.presets; }
    juce::TextButton& prev() { return ed.header.prevButton; }
    juce::TextButton& next() { return ed.header.nextButton; }
    juce::TextButton& zoomButton() { return ed.header.zoomButton; }
    juce::TextButton& playButton() { return ed.header.playButton; }
    juce::Slider& tempoSlider() { return ed.header.tempoSlider; }
    juce::TextButton& waveButton() { return ed.wavePanel.waveButton; }
    juce::TextButton& harmonicsButton() { return ed.wavePanel.harmonicsButton; }
    qmui::WaveCanvas& waveCanvas() { return ed.wavePanel.canvas; }
    juce::TextButton& dice() { return ed.generator.diceButton; }
    juce::Label& seedField() { return ed.generator.seedField; }
    juce::TextButton& undo() { return ed.generator.undoButton; }
    juce::TextButton& redo() { return ed.generator.redoButton; }
    qmui::SlotButton& slot (int i) { return *ed.generator.slotButtons[i]; }
    int slotCount() const { return ed.generator.slotButtons.size(); }
    juce::String statusLine() const { return ed.generator.statusLine(); }
    qmui::Section& song() { return ed.generator.songSection; }
    qmui::PatternView& patternView() { return ed.patternArea.patternView; }
    qmui::Section& groove() { return ed.patternArea.grooveSection; }
    juce::TextButton& tab (int i) { return *ed.pages.tabs[i]; }
    juce::TextButton& sound (int i) { return i == 0 ? ed.pages.soundA : ed.pages.soundB; }
    juce::Component& content() { return ed.content; }
    qmui::TypingKeyboard& keyboard() { return ed.keyboard; }
    void tick() { ed.timerCallback(); }
    void stopTimer() { ed.stopTimer(); }

    // The sections of the three pages.
    std::vector<qmui::Section*> sections()
    {
        std::vector<qmui::Section*> all;
        for (auto& page : ed.pages.pages)
            for (auto& s : page->sections)
                all.push_back (&s);
        return all;
    }
    qmui::Section* section (const juce::String& title)
    {
        for (auto* s : sections())
            if (s->title == title)
                return s;
        return nullptr;
    }
    // The control of a parameter: knobs and boxes carry their parameter's ID as their name.
    qmui::Ctl* ctl (const char* id)
    {
        std::vector<const qmui::ParameterControls*> parts { &ed.generator.controls, &ed.patternArea.controls };
        for (auto& page : ed.pages.pages)
            parts.push_back (&page->parameterControls());
        for (const auto* part : parts)
            for (auto& c : part->all())
                if (c->control()->getName() == id)
                    return c.get();
        return nullptr;
    }
    // Where a component, or a section, lies in the window's 1200 x 800 layout.
    juce::Rectangle<int> bounds (juce::Component& c) { return ed.content.getLocalArea (&c, c.getLocalBounds()); }
    juce::Rectangle<int> areaOf (const qmui::Section& s)
    {
        const auto* owner = s.ctls.empty() ? nullptr : s.ctls.front()->control()->getParentComponent();
        return owner != nullptr ? ed.content.getLocalArea (owner, s.area) : s.area;
    }
    // Visible in the window: itself and every component it is in.
    bool visible (const juce::Component& c) const
    {
        for (auto* p = &c; p != &ed.content; p = p->getParentComponent())
            if (p == nullptr || ! p->isVisible())
                return false;
        return true;
    }
};

namespace
{
struct EditorTest : ::testing::Test
{
    QuillmorProcessor proc;
    std::unique_ptr<QuillmorEditor> editor { static_cast<QuillmorEditor*> (proc.createEditor()) };
    EditorTestAccess access { *editor };

    // The tests tick the editor by hand: its own timer, should anything pump the message
    // queue while a test runs (a busy machine makes that more likely), would tick it in between.
    EditorTest() { access.stopTimer(); }
    ~EditorTest() override { proc.editorBeingDeleted (editor.get()); }
};
} // namespace

TEST_F (EditorTest, LayoutAtTheDefaultSize)
{
    ASSERT_EQ (editor->getWidth(), 1200);
    ASSERT_EQ (editor->getHeight(), 800);
    auto* density = access.ctl (qm::ID::density);
    auto* key = access.ctl (qm::ID::key);
    ASSERT_NE (density, nullptr);
    ASSERT_NE (key, nullptr);
    EXPECT_EQ (access.bounds (*density->slider), juce::Rectangle<int> (63, 545, 58, 52));
    EXPECT_EQ (access.bounds (*density->label), juce::Rectangle<int> (22, 531, 141, 14));
    EXPECT_EQ (access.bounds (*key->box), juce::Rectangle<int> (562, 276, 118, 24));
    EXPECT_EQ (access.bounds (*key->label), juce::Rectangle<int> (562, 261, 118, 15));
    EXPECT_EQ (access.bounds (access.presetButton()), juce::Rectangle<int> (346, 11, 230, 30));
    EXPECT_EQ (access.bounds (access.prev()), juce::Rectangle<int> (312, 11, 30, 30));
    EXPECT_EQ (access.bounds (access.next()), juce::Rectangle<int> (580, 11, 30, 30));
    EXPECT_EQ (access.bounds (access.tab (2)), juce::Rectangle<int> (314, 616, 140, 26));
    EXPECT_EQ (access.areaOf (access.groove()), juce::Rectangle<int> (12, 510, 1176, 92));

    auto& groove = access.groove().ctls;
    ASSERT_EQ (groove.size(), 8u);
    for (size_t i = 1; i < groove.size(); ++i)
        EXPECT_EQ (groove[i]->slider->getX() - groove[i - 1]->slider->getX(), 145);
    auto& song = access.song().ctls;
    ASSERT_EQ (song.size(), 5u);
    for (size_t i = 1; i < song.size(); ++i)
        EXPECT_EQ (song[i]->box->getX() - song[i - 1]->box->getX(), 122);

    struct Width { int page; const char* title; int width; };
    const Width widths[] = { { 0, "WAVE OSC", 493 }, { 0, "OSC 2", 329 }, { 0, "SUB", 330 },
                             { 1, "FILTER", 676 },   { 1, "AMP", 484 },   { 2, "WOBBLE", 381 },
                             { 2, "GROWL", 190 },    { 2, "DIST", 286 },  { 2, "OUT", 287 } };
    for (int page = 0; page < 3; ++page)
    {
        editor->showPage (page);
        for (const auto& w : widths)
        {
            auto* s = access.section (w.title);
            ASSERT_NE (s, nullptr) << w.title;
            if (w.page == page)
            {
                EXPECT_EQ (s->area.getWidth(), w.width) << w.title;
                EXPECT_EQ (access.areaOf (*s).getY(), 646) << w.title;
                for (auto* c : s->ctls)
                    if (c->slider != nullptr)
                        EXPECT_EQ (c->slider->getBounds().getWidth() * 1000 + c->slider->getBounds().getHeight(), 58052) << w.title;
                    else
                        EXPECT_EQ (c->box->getHeight(), 24) << w.title;
            }
            else
                EXPECT_FALSE (access.visible (*s->ctls[0]->control())) << w.title;
        }
    }
    for (auto* c : groove)
        EXPECT_EQ (c->slider->getBounds().getWidth() * 1000 + c->slider->getBounds().getHeight(), 58052);
}

TEST_F (EditorTest, PagesShowOnlyTheirControlsAndLabels)
{
    for (int page : { 1, 2, 0 })
    {
        editor->showPage (page);
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ (access.tab (t).getToggleState(), t == page);
        for (auto* s : access.sections())
            for (auto* c : s->ctls)
            {
                EXPECT_EQ (access.visible (*c->control()), s->page == page) << s->title << " on page " << page;
                EXPECT_EQ (access.visible (*c->label), s->page == page) << s->title << " on page " << page;
            }
        for (auto* list : { &access.groove().ctls, &access.song().ctls })
            for (auto* c : *list)
                EXPECT_TRUE (access.visible (*c->control()) && access.visible (*c->label));
    }
    access.tab (2).onClick();
    EXPECT_TRUE (access.tab (2).getToggleState());
    EXPECT_FALSE (access.visible (*access.section ("FILTER")->ctls[0]->control()));
    EXPECT_TRUE (access.visible (*access.section ("OUT")->ctls[0]->control()));
}

// "<" and ">" step through the presets (no presets of the user's own here: the programs) and
// wrap; the header names the preset in use, whoever chose it, and marks a changed sound.
// The header shows the instance's quality, from its menu and from a restored session; a
// dismissed menu changes nothing.
TEST_F (EditorTest, TheHeaderShowsAndSwitchesTheQuality)
{
    auto& header = access.header();
    EXPECT_EQ (header.qualityButton.getButtonText(), "Standard");
    header.chooseQuality (3);
    EXPECT_EQ (proc.quality(), 2);
    EXPECT_EQ (header.qualityButton.getButtonText(), "Ultra");
    header.chooseQuality (0);
    EXPECT_EQ (proc.quality(), 2);
    QuillmorProcessor other;
    other.setQuality (1);
    juce::MemoryBlock state;
    other.getStateInformation (state);
    proc.setStateInformation (state.getData(), (int) state.getSize());
    access.tick();
    EXPECT_EQ (proc.quality(), 1);
    EXPECT_EQ (header.qualityButton.getButtonText(), "HQ");
}

TEST_F (EditorTest, PresetArrowsWrapAndTheNameFollowsTheHost)
{
    const int n = proc.getNumPrograms();
    ASSERT_EQ (n, 24);
    proc.setCurrentProgram (0);
    access.prev().onClick();
    EXPECT_EQ (proc.getCurrentProgram(), n - 1);
    access.next().onClick();
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    access.next().onClick();
    EXPECT_EQ (proc.getCurrentProgram(), 1);

    // A program change from the host shows within one tick, without a further change.
    proc.setCurrentProgram (7);
    const int version = proc.riff().exchange().version();
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), proc.getProgramName (7));
    EXPECT_EQ (proc.getCurrentProgram(), 7);
    EXPECT_EQ (proc.riff().exchange().version(), version);
    testutil::setParam (proc, qm::ID::cutoff, 4321.0f);
    proc.runTimerTick();
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), proc.getProgramName (7) + " *");
    access.undo().onClick();
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), proc.getProgramName (7));
}

TEST_F (EditorTest, DoubleClickResetsAKnob)
{
    auto* cutoff = access.ctl (qm::ID::cutoff);
    ASSERT_NE (cutoff, nullptr);
    testutil::setParam (proc, qm::ID::cutoff, 5000.0f);
    EXPECT_NEAR (cutoff->slider->getValue(), 5000.0, 1.0);
    cutoff->slider->mouseDoubleClick (testutil::mouseAt (*cutoff->slider, { 29.0f, 20.0f }, testutil::leftButton, { -1.0f, -1.0f }, 2));
    EXPECT_NEAR (proc.param (qm::ID::cutoff), 900.0f, 0.01f);
}

TEST_F (EditorTest, TimerKeepsTheWaveButtonsInStep)
{
    EXPECT_TRUE (access.waveButton().getToggleState());
    EXPECT_FALSE (access.harmonicsButton().getToggleState());
    proc.wave().setBarsMode (true); // as a program or a restored state would
    access.tick();
    EXPECT_FALSE (access.waveButton().getToggleState());
    EXPECT_TRUE (access.harmonicsButton().getToggleState());
    access.waveButton().onClick();
    EXPECT_FALSE (proc.wave().data().barsMode);
    EXPECT_TRUE (access.waveButton().getToggleState());
}

// The window's size and what it shows follow the zoom, whoever sets it: the menu, the corner or a
// host that resizes the window; the layout inside stays the same at any zoom.
TEST_F (EditorTest, ZoomScalesTheWindowAndItsLayoutWithinItsBounds)
{
    struct Case { float asked; int width, height; };
    const Case cases[] = { { 0.75f, 900, 600 }, { 1.0f, 1200, 800 }, { 2.0f, 2400, 1600 }, { 1.5f, 1800, 1200 },
                           { 0.5f, 900, 600 }, { 3.0f, 2400, 1600 }, { std::nanf (""), 1200, 800 } };
    const auto dice100 = access.bounds (access.dice());
    for (const auto& c : cases)
    {
        editor->setZoom (c.asked, false);
        EXPECT_EQ (editor->getWidth(), c.width) << c.asked;
        EXPECT_EQ (editor->getHeight(), c.height) << c.asked;
        const float z = (float) c.width / 1200.0f;
        EXPECT_FLOAT_EQ (editor->zoom(), z) << c.asked;
        EXPECT_EQ (access.bounds (access.dice()), dice100) << "the layout itself is unchanged";
        const auto shown = editor->getLocalArea (&access.dice(), access.dice().getLocalBounds().toFloat());
        EXPECT_NEAR (shown.getX(), (float) dice100.getX() * z, 0.01f) << c.asked;
        EXPECT_NEAR (shown.getWidth(), (float) dice100.getWidth() * z, 0.01f) << c.asked;
        EXPECT_EQ (access.zoomButton().getButtonText(), juce::String (juce::roundToInt (z * 100.0f)) + " %");
    }
    // A host (or the corner) resizes the window: the zoom follows, held to its range.
    editor->setSize (1500, 1000);
    EXPECT_FLOAT_EQ (editor->zoom(), 1.25f);
    editor->setSize (600, 400);
    EXPECT_FLOAT_EQ (editor->zoom(), 0.75f);
}

TEST_F (EditorTest, ZoomPaintsTheSameLayoutScaled)
{
    editor->setZoom (1.0f, false);
    const auto dice = access.bounds (access.dice());
    const auto at100 = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor->setZoom (2.0f, false);
    const auto at200 = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (at200.getWidth(), 2400);
    // Points inside flat areas (the DICE button's face, panels, the background) keep their colour.
    const juce::Point<int> points[] = { { 5, 400 }, { 16, 150 }, { dice.getX() + 10, dice.getCentreY() }, { 600, 560 } };
    for (auto p : points)
        EXPECT_TRUE (testutil::near (at200.getPixelAt (2 * p.x + 1, 2 * p.y + 1), at100.getPixelAt (p.x, p.y), 12))
            << p.x << "," << p.y;
}

// The zoom is kept for the next window on this machine, not in the plug-in's state.
TEST_F (EditorTest, ZoomIsRememberedForTheNextWindow)
{
    juce::MemoryBlock before;
    proc.getStateInformation (before);
    editor->setZoom (1.5f);
    proc.editorBeingDeleted (editor.get());
    editor.reset();
    editor.reset (static_cast<QuillmorEditor*> (proc.createEditor()));
    EXPECT_FLOAT_EQ (editor->zoom(), 1.5f);
    EXPECT_EQ (editor->getWidth(), 1800);
    juce::MemoryBlock after;
    proc.getStateInformation (after);
    EXPECT_EQ (before, after) << "the zoom is no part of the state";
    editor->setZoom (1.0f);
}

// In a host the transport is the host's: no controls, and "Auto (host)" says what it waits for.
// The Standalone shows play and a tempo, and the line says how to start it.
TEST_F (EditorTest, AutoModeSaysWhyItIsSilentAndTheStandaloneOffersATransport)
{
    EXPECT_FALSE (access.playButton().isVisible());
    EXPECT_FALSE (access.tempoSlider().isVisible());
    EXPECT_EQ (access.statusLine(), "hold a key to play the riff");
    testutil::setParam (proc, qm::ID::playMode, 2);
    EXPECT_EQ (access.statusLine(), "Auto: waiting for the host to play");
    proc.publishedForTest().transportRunning.store (true);
    proc.publishedForTest().root.store (33);
    EXPECT_EQ (access.statusLine(), "playing in A1");
    proc.publishedForTest().transportRunning.store (false);

    QuillmorProcessor standalone;
    standalone.transport().enableOwnTransport();
    std::unique_ptr<QuillmorEditor> ed (static_cast<QuillmorEditor*> (standalone.createEditor()));
    EditorTestAccess a { *ed };
    a.stopTimer();
    ASSERT_TRUE (a.playButton().isVisible());
    ASSERT_TRUE (a.tempoSlider().isVisible());
    EXPECT_TRUE (ed->getLocalBounds().contains (ed->getLocalArea (&a.playButton(), a.playButton().getLocalBounds()))) << "on screen";
    testutil::setParam (standalone, qm::ID::playMode, 2);
    EXPECT_TRUE (a.statusLine().contains ("to play the riff")) << a.statusLine();
    a.tempoSlider().setValue (133.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (standalone.transport().ownTempo(), 133.0);
    EXPECT_FALSE (standalone.transport().ownPlaying());
    // What a click does to a button that toggles: the state flips, then its handler runs.
    auto press = [] (juce::Button& b) {
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
        b.onClick();
    };
    press (a.playButton());
    EXPECT_TRUE (standalone.transport().ownPlaying());
    EXPECT_DOUBLE_EQ (standalone.transport().ownTempo(), 133.0);
    EXPECT_EQ (a.statusLine(), "Auto: waiting for the audio device") << "no block has run";
    press (a.playButton());
    EXPECT_FALSE (standalone.transport().ownPlaying());
    // The tempo is typed as a knob's value is ("128", "128 BPM"; out of range: to the end of it),
    // and a double-click brings back 120.
    auto& tempo = a.tempoSlider();
    EXPECT_TRUE (tempo.isTextBoxEditable());
    struct Typed { const char* text; double tempo; };
    for (const Typed t : { Typed { "128", 128.0 }, Typed { "96.5 BPM", 96.5 }, Typed { "300", 240.0 }, Typed { "12", 40.0 } })
    {
        tempo.showTextBox();
        juce::TextEditor* box = nullptr;
        for (auto* child : tempo.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = box != nullptr ? box : label->getCurrentTextEditor();
        ASSERT_NE (box, nullptr);
        box->setText (t.text, juce::dontSendNotification);
        tempo.hideTextBox (false);
        EXPECT_DOUBLE_EQ (standalone.transport().ownTempo(), t.tempo) << t.text;
    }
    EXPECT_TRUE (tempo.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (tempo.getDoubleClickReturnValue(), 120.0);
    standalone.editorBeingDeleted (ed.get());
}

TEST_F (EditorTest, HeaderShowsTheMeterAndTheRootLine)
{
    struct Case { float peak; bool litAtRightEnd; bool litAtLeftEnd; };
    const Case cases[] = { { 2.0f, true, true }, { -1.0f, false, false }, { 0.5f, false, true } };
    for (const auto& c : cases)
    {
        proc.publishedForTest().outputPeak.store (c.peak);
        const auto img = editor->createComponentSnapshot ({ 1200 - 150, 20, 150, 20 }, true, 1.0f);
        const auto right = img.getPixelAt (150 - 20, 11), left = img.getPixelAt (150 - 130, 11);
        EXPECT_EQ (! testutil::near (right, qmui::kDim, 8), c.litAtRightEnd) << c.peak;
        EXPECT_EQ (! testutil::near (left, qmui::kDim, 8), c.litAtLeftEnd) << c.peak;
    }
}

TEST_F (EditorTest, RiffAndWaveEditsTellTheHostOncePerGesture)
{
    testutil::HostChangeRecorder rec;
    proc.addListener (&rec);
    auto& view = access.patternView();
    const juce::Point<float> cell { 34.0f + 20.0f, 60.0f }, later { 34.0f + 200.0f, 60.0f };
    view.mouseDown (testutil::mouseAt (view, cell));
    view.mouseDrag (testutil::mouseAt (view, later, testutil::leftButton, cell));
    view.mouseDrag (testutil::mouseAt (view, later + juce::Point<float> (30.0f, 0.0f), testutil::leftButton, cell));
    EXPECT_EQ (rec.nonParameterChanges, 0); // not on every drag event
    view.mouseUp (testutil::mouseAt (view, later, {}, cell));
    EXPECT_EQ (rec.nonParameterChanges, 1);

    auto& canvas = access.waveCanvas();
    canvas.mouseDown (testutil::mouseAt (canvas, { 50.0f, 40.0f }));
    canvas.mouseDrag (testutil::mouseAt (canvas, { 150.0f, 90.0f }, testutil::leftButton, { 50.0f, 40.0f }));
    canvas.mouseUp (testutil::mouseAt (canvas, { 150.0f, 90.0f }, {}, { 50.0f, 40.0f }));
    EXPECT_EQ (rec.nonParameterChanges, 2);
    proc.removeListener (&rec);
}

// Osc 2's Detune does nothing on the Square shape: its tooltip says so.
TEST_F (EditorTest, Osc2DetuneSaysTheSquareIsNotDetuned)
{
    auto* detune = access.ctl (qm::ID::osc2Detune);
    ASSERT_NE (detune, nullptr);
    EXPECT_TRUE (detune->slider->getTooltip().contains ("Square")) << detune->slider->getTooltip();
}

// Every control of the window says what it does: buttons, boxes, knobs (with their range, in
// the units their text box takes), the knobs' numbers and labels, on every page and in the presets.
TEST_F (EditorTest, EveryControlHasATooltip)
{
    int controls = 0;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        const bool control = dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::ComboBox*> (&c) != nullptr
                             || dynamic_cast<juce::Slider*> (&c) != nullptr || dynamic_cast<qmui::MidiDragButton*> (&c) != nullptr
                             || dynamic_cast<qmui::AudioDragButton*> (&c) != nullptr;
        if (control)
        {
            ++controls;
            auto* tip = dynamic_cast<juce::TooltipClient*> (&c);
            ASSERT_NE (tip, nullptr) << c.getName();
            EXPECT_TRUE (tip->getTooltip().isNotEmpty()) << typeid (c).name() << " '" << c.getName() << "' at "
                                                         << c.getBounds().toString() << " in " << (c.getParentComponent() ? c.getParentComponent()->getName() : juce::String());
        }
        // A knob's number is what the mouse is over most of the time.
        if (auto* knob = dynamic_cast<juce::Slider*> (&c))
        {
            for (auto* child : knob->getChildren())
            {
                auto* number = dynamic_cast<juce::Label*> (child);
                EXPECT_TRUE (number == nullptr || number->getTooltip() == knob->getTooltip()) << knob->getName();
            }
        }
        if (dynamic_cast<juce::Slider*> (&c) == nullptr && dynamic_cast<juce::ComboBox*> (&c) == nullptr)
            for (auto* child : c.getChildren())
                walk (*child);
    };
    walk (access.content());
    EXPECT_GT (controls, 52);

    struct Case { const char* id; const char* says; };
    for (const auto& c : { Case { qm::ID::cutoff, "30 Hz to 16.0 kHz" }, Case { qm::ID::rootOct, "0 to 4" },
                           Case { qm::ID::ampA, "1 ms to 1.00 s" }, Case { qm::ID::output, "-24.0 dB to 12.0 dB" },
                           Case { qm::ID::keyTrack, "Key tracking" }, Case { qm::ID::width, "0% to 100%" } })
    {
        auto* ctl = access.ctl (c.id);
        ASSERT_NE (ctl, nullptr) << c.id;
        EXPECT_TRUE (ctl->slider->getTooltip().contains (c.says)) << ctl->slider->getTooltip();
        EXPECT_EQ (ctl->label->getTooltip(), ctl->slider->getTooltip());
    }
}

// A knob's number clicked: the text box it opens, or null.
juce::TextEditor* openTextBox (juce::Slider& slider)
{
    slider.showTextBox();
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (auto* box = label->getCurrentTextEditor())
                return box;
    return nullptr;
}

TEST_F (EditorTest, TypingIntoAKnobReadsTheDisplaysUnitsInThePalettesColours)
{
    auto* density = access.ctl (qm::ID::density);
    ASSERT_NE (density, nullptr);
    auto& slider = *density->slider;
    juce::TextEditor* box = openTextBox (slider);
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::TextEditor::backgroundColourId), qmui::kPanel2);
    EXPECT_EQ (box->findColour (juce::TextEditor::textColourId), qmui::kInk);
    box->setText ("50", juce::dontSendNotification);
    slider.hideTextBox (false); // return: the typed text is taken
    EXPECT_NEAR (proc.param (qm::ID::density), 0.5f, 1e-6f);
}

// Text that is not a value is refused: the knob and its parameter keep their value. Values in the
// display's units still set it.
TEST_F (EditorTest, TypedTextThatIsNotAValueIsRefused)
{
    struct Case { const char* id; float before; const char* typed; float after; };
    const Case cases[] = {
        { qm::ID::cutoff, 2345.0f, "abc", 2345.0f },  { qm::ID::cutoff, 2345.0f, "", 2345.0f },
        { qm::ID::cutoff, 2345.0f, "  ", 2345.0f },   { qm::ID::cutoff, 2345.0f, "k", 2345.0f },
        { qm::ID::reso, 0.7f, "abc", 0.7f },          { qm::ID::output, -3.0f, "-inf", -3.0f },
        { qm::ID::output, -3.0f, "dB", -3.0f },       { qm::ID::vowel, 0.75f, "x", 0.75f },
        { qm::ID::ampR, 0.5f, "s", 0.5f },            { qm::ID::cutoff, 2345.0f, "2k", 2000.0f },
        { qm::ID::output, -3.0f, "-6 dB", -6.0f },    { qm::ID::vowel, 0.75f, "E", 0.25f },
        { qm::ID::reso, 0.7f, ".5", 0.5f },           { qm::ID::density, 0.2f, "-0", 0.0f },
    };
    for (const auto& c : cases)
    {
        proc.setParam (c.id, c.before);
        auto* ctl = access.ctl (c.id);
        ASSERT_NE (ctl, nullptr) << c.id;
        auto& slider = *ctl->slider;
        juce::TextEditor* box = openTextBox (slider);
        ASSERT_NE (box, nullptr);
        box->setText (c.typed, juce::dontSendNotification);
        slider.hideTextBox (false);
        EXPECT_NEAR (proc.param (c.id), c.after, 1e-3f * std::max (1.0f, std::abs (c.after))) << c.id << " \"" << c.typed << "\"";
    }
}

// A text means the same in a knob's box as in the tool's --set: the same value, or the same
// refusal; past the range the knob goes to its end and the tool says the range.
TEST_F (EditorTest, TheToolsSetReadsWhatAKnobReads)
{
    enum Tool { takes, refuses, outOfRange };
    struct Case { const char* id; const char* text; Tool tool; float knob; }; // knob: unused when refused
    const Case cases[] = {
        { qm::ID::cutoff, "2k", takes, 2000.0f },        { qm::ID::cutoff, "1.5 kHz", takes, 1500.0f },
        { qm::ID::cutoff, "440hz", takes, 440.0f },      { qm::ID::cutoff, "99999", outOfRange, 16000.0f },
        { qm::ID::cutoff, "30", takes, 30.0f },          { qm::ID::cutoff, "29", outOfRange, 30.0f },
        { qm::ID::output, "-6 dB", takes, -6.0f },       { qm::ID::output, "6 Hz", refuses, 0.0f },
        { qm::ID::output, "12", takes, 12.0f },          { qm::ID::output, "12.1", outOfRange, 12.0f },
        { qm::ID::width, "0.5", takes, 0.5f },           { qm::ID::width, "50", takes, 0.5f },
        { qm::ID::width, "50 %", takes, 0.5f },          { qm::ID::width, "1", takes, 1.0f },
        { qm::ID::width, "101%", outOfRange, 1.0f },     { qm::ID::width, "0.5 s", refuses, 0.0f },
        { qm::ID::envAmt, "-1", takes, -1.0f },          { qm::ID::envAmt, "-25%", takes, -0.25f },
        { qm::ID::ampA, "1.5s", outOfRange, 1.0f },      { qm::ID::ampA, "1 s", takes, 1.0f },
        { qm::ID::ampA, "2 ms", takes, 0.002f },         { qm::ID::ampA, "0.5 ms", outOfRange, 0.001f },
        { qm::ID::ampR, "2", takes, 2.0f },              { qm::ID::ampR, "120", takes, 0.12f },
        { qm::ID::ampR, "abc", refuses, 0.0f },         { qm::ID::vowel, "O", takes, 0.75f },
        { qm::ID::vowel, "25%", takes, 0.25f },          { qm::ID::vowel, "Q", refuses, 0.0f },
    };
    for (const auto& c : cases)
    {
        const std::string set = std::string (c.id) + "=" + c.text;
        std::optional<double> fromTool;
        std::string problem;
        try
        {
            const auto args = cli::parseRenderArgs ({ "--set", set, "-o", "unused.wav" });
            ASSERT_EQ (args.sets.size(), 1u);
            fromTool = args.sets[0].second;
        }
        catch (const cli::UsageError& e)
        {
            problem = e.what();
        }

        auto* ctl = access.ctl (c.id);
        ASSERT_NE (ctl, nullptr) << c.id;
        auto* p = proc.parameterTree().getParameter (c.id);
        const float before = p->convertFrom0to1 (p->getDefaultValue());
        proc.setParam (c.id, before);
        juce::TextEditor* box = openTextBox (*ctl->slider);
        ASSERT_NE (box, nullptr);
        box->setText (c.text, juce::dontSendNotification);
        ctl->slider->hideTextBox (false);
        const float knob = proc.param (c.id);

        switch (c.tool)
        {
            case takes:
                ASSERT_TRUE (fromTool.has_value()) << set << ": " << problem;
                EXPECT_NEAR (*fromTool, c.knob, 1e-4 * std::max (1.0f, std::abs (c.knob))) << set;
                EXPECT_NEAR (knob, c.knob, 1e-4f * std::max (1.0f, std::abs (c.knob))) << set;
                break;
            case refuses:
                EXPECT_FALSE (fromTool.has_value()) << set;
                EXPECT_NE (problem.find ("bad --set"), std::string::npos) << problem;
                EXPECT_NE (problem.find (std::string (c.id) + " takes a "), std::string::npos) << problem;
                EXPECT_NEAR (knob, before, 1e-6f) << set << ": the knob keeps its value";
                break;
            case outOfRange:
                EXPECT_FALSE (fromTool.has_value()) << set;
                EXPECT_NE (problem.find ("is out of range; " + std::string (c.id) + " takes a value from "), std::string::npos) << problem;
                EXPECT_NEAR (knob, c.knob, 1e-4f * std::max (1.0f, std::abs (c.knob))) << set << ": the knob goes to the end";
                break;
        }
    }
}

// The seed shows beside DICE and follows it; a typed seed makes its riff as DICE does (locks kept)
// and is one step of undo, any seed the tool takes (0 and below too); text that is not a seed
// changes nothing and is refused in the status line as the tool refuses it.
TEST_F (EditorTest, SeedFieldShowsTheSeedAndTakesATypedOne)
{
    auto& field = access.seedField();
    EXPECT_TRUE (field.isShowing() || field.isVisible());
    EXPECT_EQ (field.getText(), juce::String (proc.riff().seed()));
    access.dice().onClick();
    access.tick();
    EXPECT_EQ (field.getText(), juce::String (proc.riff().seed()));

    proc.riff().toggleLock (0);
    const qm::Pattern before = proc.riff().pattern;
    const int32_t beforeSeed = proc.riff().seed();
    field.setText ("12345", juce::sendNotificationSync);
    EXPECT_EQ (proc.riff().seed(), 12345);
    auto p = proc.riff().genParams();
    p.seed = 12345;
    qm::Pattern want = qm::generate (p);
    want.steps[0] = before.steps[0];
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, want));
    EXPECT_TRUE (testutil::samePattern (proc.riff().exchange().lastPublished(), want)); // handed to the audio thread

    for (const char* bad : { "abc", "", "-2147483649", "2147483648", "12 34", "1e5" })
    {
        field.setText (bad, juce::sendNotificationSync);
        EXPECT_EQ (proc.riff().seed(), 12345) << bad;
        EXPECT_EQ (field.getText(), "12345") << bad;
        EXPECT_EQ (access.statusLine(), juce::String ("bad seed '") + bad + "'; give an integer from -2147483648 to 2147483647")
            << bad;
    }
    EXPECT_TRUE (access.undo().isEnabled());
    access.undo().onClick();
    access.tick();
    EXPECT_EQ (proc.riff().seed(), beforeSeed);
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, before));
    EXPECT_EQ (field.getText(), juce::String (beforeSeed));

    proc.riff().toggleLock (0);
    for (const int32_t seed : { -5, 0, -2147483647 - 1 })
    {
        field.setText (juce::String (seed), juce::sendNotificationSync);
        EXPECT_EQ (proc.riff().seed(), seed);
        auto q = proc.riff().genParams();
        q.seed = seed;
        EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, qm::generate (q))) << seed;
    }
}

// Through the editor: a knob's change is undone by Ctrl+Z after a DICE was, and a new change after
// an undo leaves nothing to redo.
TEST_F (EditorTest, UndoCoversKnobsAndANewChangeEndsRedo)
{
    juce::uint32 now = 1000;
    proc.runTimerTick (now);
    access.dice().onClick();
    const qm::Pattern diced = proc.riff().pattern;
    proc.setParam (qm::ID::cutoff, 2800.0f);
    proc.runTimerTick (now += 5000);
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_NEAR (proc.param (qm::ID::cutoff), 900.0f, 0.01f); // the knob, not the DICE
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, diced));
    access.tick();
    EXPECT_TRUE (access.redo().isEnabled());
    proc.setParam (qm::ID::reso, 0.9f);
    proc.runTimerTick (now += 5000);
    access.tick();
    EXPECT_FALSE (access.redo().isEnabled());
    EXPECT_FALSE (proc.riff().canRedo());
}

// The window never grows past the display's usable area: the largest zoom that fits, with room
// for the frame and the title bar.
TEST (EditorZoom, LargestZoomFitsTheUsableArea)
{
    struct Case { int w, h; float want; };
    const Case cases[] = { { 2400, 1600, 1.94f }, { 2560, 1600, 1.94f }, { 3840, 2160, 2.0f }, { 1920, 1050, 1.2525f },
                           { 1280, 800, 0.94f }, { 800, 600, 0.75f }, { 0, 0, 2.0f } };
    for (const auto& c : cases)
    {
        const float z = QuillmorEditor::largestZoomFor ({ 0, 0, c.w, c.h });
        EXPECT_NEAR (z, c.want, 0.005f) << c.w << " x " << c.h;
        if (c.w > 0 && z > 0.75f)
        {
            EXPECT_LE (juce::roundToInt (1200.0f * z) + 16, c.w);
            EXPECT_LE (juce::roundToInt (800.0f * z) + 48, c.h);
        }
    }
}

// "Keys only" has no riff: the status says so, and no step is shown as playing.
TEST_F (EditorTest, KeysOnlySaysThereIsNoRiffAndShowsNoPlayingStep)
{
    proc.publishedForTest().step.store (3);
    auto& view = access.patternView();
    const auto withRiff = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    proc.setParam (qm::ID::playMode, 3.0f);
    EXPECT_TRUE (access.statusLine().contains ("Keys only")) << access.statusLine();
    EXPECT_FALSE (access.statusLine().contains ("hold a key to play the riff"));
    const auto keysOnly = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    proc.publishedForTest().step.store (-1);
    const auto noStep = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    int differ = 0, fromNone = 0;
    for (int y = 0; y < view.getHeight(); ++y)
        for (int x = 0; x < view.getWidth(); ++x)
        {
            differ += withRiff.getPixelAt (x, y) != keysOnly.getPixelAt (x, y) ? 1 : 0;
            fromNone += keysOnly.getPixelAt (x, y) != noStep.getPixelAt (x, y) ? 1 : 0;
        }
    EXPECT_GT (differ, 0);
    EXPECT_EQ (fromNone, 0) << "a playing step is shown in Keys only";
}

// The slot the riff came from is marked until the riff changes.
TEST_F (EditorTest, TheSlotTheRiffCameFromIsMarkedUntilItChanges)
{
    proc.riff().storeSlot (1);
    access.dice().onClick();
    access.tick();
    EXPECT_FALSE (access.slot (1).holdsCurrentRiff);
    ASSERT_TRUE (proc.riff().recallSlot (1));
    access.tick();
    EXPECT_TRUE (access.slot (1).holdsCurrentRiff);
    EXPECT_FALSE (access.slot (0).holdsCurrentRiff);
    const auto marked = access.slot (1).createComponentSnapshot (access.slot (1).getLocalBounds(), true, 1.0f);
    access.dice().onClick();
    access.tick();
    EXPECT_FALSE (access.slot (1).holdsCurrentRiff);
    const auto plain = access.slot (1).createComponentSnapshot (access.slot (1).getLocalBounds(), true, 1.0f);
    int differ = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            differ += marked.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differ, 10);
}

// z and x move the typing keys an octave, within the strip; a key then plays an octave up.
TEST_F (EditorTest, ZAndXMoveTheTypingOctave)
{
    auto& kb = access.keyboard();
    EXPECT_EQ (kb.typingBase, 2);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', {}, 0)));
    EXPECT_EQ (kb.typingBase, 2); // C1 is the lowest
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('x', {}, 0)));
    EXPECT_EQ (kb.typingBase, 3);
    for (int i = 0; i < 5; ++i)
        editor->keyPressed (juce::KeyPress ('x', {}, 0));
    EXPECT_EQ (kb.typingBase, 5); // C4 is the highest
    editor->keyPressed (juce::KeyPress ('z', {}, 0));
    EXPECT_EQ (kb.typingBase, 4);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0))); // still undo
    EXPECT_EQ (kb.typingBase, 4);
}

TEST_F (EditorTest, DiceThenCtrlZGoesBackAndTheArrowsFollow)
{
    EXPECT_FALSE (access.undo().isEnabled());
    EXPECT_FALSE (access.redo().isEnabled());
    const qm::Pattern first = proc.riff().pattern;
    access.dice().onClick();
    access.dice().onClick();
    EXPECT_TRUE (access.undo().isEnabled());
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('Z', ctrl, 0)));
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, first));
    EXPECT_FALSE (access.undo().isEnabled());
    EXPECT_TRUE (access.redo().isEnabled());
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', ctrl, 0)));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl | shift), 0)));
    EXPECT_FALSE (access.redo().isEnabled());
    access.undo().onClick();
    EXPECT_TRUE (access.redo().isEnabled());
    const qm::Pattern beforeZ = proc.riff().pattern;
    editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys(), 0)); // a plain z is the keyboard's octave key
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, beforeZ)) << "a plain z undid";
    EXPECT_TRUE (access.redo().isEnabled());
}

TEST_F (EditorTest, TheOnScreenKeyboardShowsItsTopKeyAndNamesOctavesAsTheRootLine)
{
    auto& kb = access.keyboard();
    EXPECT_LE (kb.getRectangleForKey (72).getRight(), (float) kb.getWidth() + 0.5f) << "C5 is on the strip";
    EXPECT_GE (kb.getRectangleForKey (24).getX(), 0.0f);
    EXPECT_EQ (kb.getOctaveForMiddleC(), 4); // 24 is "C1", as "playing in C1"
}

TEST_F (EditorTest, SlotButtonsStoreThenRecall)
{
    ASSERT_EQ (access.slotCount(), 8);
    auto& a = access.slot (0);
    EXPECT_EQ (a.getButtonText(), "A");
    EXPECT_EQ (access.slot (7).getButtonText(), "H");
    EXPECT_FALSE (a.getToggleState());
    const qm::Pattern first = proc.riff().pattern;
    a.onPress (false); // empty: stores
    EXPECT_TRUE (a.getToggleState());
    access.dice().onClick();
    a.onPress (false); // full: recalls
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, first));
    EXPECT_TRUE (access.undo().isEnabled());
}

// A and B at the right of the tabs: each keeps its sound while the other is played with, and the
// knobs and the wave follow a switch.
TEST_F (EditorTest, SoundsAAndBSwitchFromTheTabRow)
{
    EXPECT_TRUE (access.visible (access.sound (1)));
    EXPECT_TRUE (access.bounds (access.sound (1)).getRight() <= 1188 && access.bounds (access.sound (0)).getX() > 600);
    EXPECT_TRUE (access.sound (0).getToggleState());
    editor->showPage (1);
    auto* cutoff = access.ctl (qm::ID::cutoff);
    ASSERT_NE (cutoff, nullptr);
    cutoff->slider->setValue (640.0, juce::sendNotificationSync);
    const float a = proc.param (qm::ID::cutoff);
    access.sound (1).onClick();
    EXPECT_TRUE (access.sound (1).getToggleState());
    EXPECT_FALSE (access.sound (0).getToggleState());
    cutoff->slider->setValue (3000.0, juce::sendNotificationSync);
    proc.wave().applyPreset (4);
    const float b = proc.param (qm::ID::cutoff);
    ASSERT_NE (a, b);
    access.sound (0).onClick();
    EXPECT_EQ (proc.param (qm::ID::cutoff), a);
    EXPECT_NEAR (cutoff->slider->getValue(), a, 0.01) << "the knob follows";
    access.sound (1).onClick();
    EXPECT_EQ (proc.param (qm::ID::cutoff), b);
    proc.compareSound (0); // as a restored session or a host might: the buttons follow at the tick
    access.tick();
    EXPECT_TRUE (access.sound (0).getToggleState());
}

namespace
{
// A presets folder of the test's own, named before the editor that reads it is made.
struct OwnPresetFolder
{
    juce::TemporaryFile dir;
    OwnPresetFolder()
    {
        dir.getFile().createDirectory();
        ::setenv ("XDG_DATA_HOME", dir.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~OwnPresetFolder()
    {
        ::unsetenv ("XDG_DATA_HOME");
        dir.getFile().deleteRecursively();
    }
    juce::File presets() const { return dir.getFile().getChildFile ("Quillmor/Presets"); }
};

struct PresetBrowserTest : ::testing::Test
{
    OwnPresetFolder folder;
    QuillmorProcessor proc;
    std::unique_ptr<QuillmorEditor> editor { static_cast<QuillmorEditor*> (proc.createEditor()) };
    EditorTestAccess access { *editor };
    qmui::PresetBrowser& browser = access.presets();

    PresetBrowserTest() { access.stopTimer(); }
    ~PresetBrowserTest() override { proc.editorBeingDeleted (editor.get()); }

    juce::StringArray rows()
    {
        juce::StringArray all;
        for (int i = 0; i < browser.numRows(); ++i)
            all.add (browser.rowText (i));
        return all;
    }
    int rowOf (const juce::String& startsWith)
    {
        for (int i = 0; i < browser.numRows(); ++i)
            if (browser.rowText (i).startsWith (startsWith))
                return i;
        return -1;
    }
    void click (int row) { browser.list.selectRow (row), browser.loadItem (browser.selectedItem()); }
};
} // namespace

// As a user goes: open the presets from the header, save the sound under a typed name, change
// it (the header marks it), load it back, find it by text and by style, rename it, delete it
// (asked first). An unreadable file is listed with its reason and never loaded.
TEST_F (PresetBrowserTest, SaveChangeLoadFindRenameAndDelete)
{
    access.presetButton().onClick();
    ASSERT_TRUE (access.visible (browser));
    EXPECT_EQ (rows()[0], "FACTORY");
    EXPECT_EQ (rows()[1], "Init  (" + juce::String (qm::styleNames()[0]) + ")");
    EXPECT_EQ (rows()[25], "USER");
    EXPECT_EQ (browser.numRows(), 26);

    proc.setCurrentProgram (4);
    testutil::setParam (proc, qm::ID::cutoff, 1777.0f);
    browser.saveAsButton.onClick();
    ASSERT_TRUE (browser.nameBox.isVisible());
    EXPECT_EQ (browser.nameBox.getText(), proc.getProgramName (4)) << "offers the name in use";
    browser.nameBox.setText ("My Deep Bass");
    browser.askOk.onClick();
    EXPECT_FALSE (browser.nameBox.isVisible());
    EXPECT_TRUE (folder.presets().getChildFile ("My Deep Bass.qmpreset").existsAsFile()) << browser.status();
    const int mine = rowOf ("My Deep Bass");
    ASSERT_GT (mine, 25);
    EXPECT_EQ (browser.rowText (mine), "My Deep Bass  (" + juce::String (qm::styleNames()[(int) proc.param (qm::ID::style)]) + ")");
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), "My Deep Bass");

    testutil::setParam (proc, qm::ID::cutoff, 300.0f);
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), "My Deep Bass *");
    click (rowOf ("Acid Squelch"));
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), "Acid Squelch");
    click (rowOf ("My Deep Bass"));
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), "My Deep Bass");
    EXPECT_NEAR (proc.param (qm::ID::cutoff), 1777.0f, 0.01f);

    browser.searchBox.setText ("DEEP", false);
    browser.searchBox.onTextChange(); // the box tells of typing by a message, which no loop runs here
    EXPECT_EQ (rows(), juce::StringArray (juce::String ("FACTORY"), "Deep House Pluck  (" + juce::String (qm::styleNames()[4]) + ")",
                                          juce::String ("USER"), browser.rowText (3)));
    EXPECT_TRUE (browser.rowText (3).startsWith ("My Deep Bass"));
    browser.searchBox.setText ({}, false);
    browser.searchBox.onTextChange();
    browser.styleBox.setSelectedId (6 + 2, juce::sendNotificationSync);
    const juce::String dubstep = "  (" + juce::String (qm::styleNames()[6]) + ")";
    EXPECT_EQ (rows(), juce::StringArray (juce::String ("FACTORY"), "Brostep Wobble" + dubstep, "Growl Monster" + dubstep))
        << "a narrowed list shows no empty group";
    browser.styleBox.setSelectedId (1, juce::sendNotificationSync);

    // Rename: the file follows the name, and the header too, as it is the preset in use.
    browser.list.selectRow (rowOf ("My Deep Bass"));
    browser.renameButton.onClick();
    EXPECT_EQ (browser.nameBox.getText(), "My Deep Bass");
    browser.nameBox.setText ("Sub / Zero");
    browser.askOk.onClick();
    EXPECT_FALSE (folder.presets().getChildFile ("My Deep Bass.qmpreset").exists());
    EXPECT_TRUE (folder.presets().getChildFile ("Sub _ Zero.qmpreset").existsAsFile());
    access.tick();
    EXPECT_EQ (access.presetButton().getButtonText(), "Sub / Zero");

    // Delete asks first; Cancel keeps the file.
    browser.list.selectRow (rowOf ("Sub / Zero"));
    browser.deleteButton.onClick();
    EXPECT_EQ (browser.askLabel.getText(), "Delete \"Sub / Zero\"?");
    browser.askCancel.onClick();
    EXPECT_TRUE (folder.presets().getChildFile ("Sub _ Zero.qmpreset").existsAsFile());
    browser.deleteButton.onClick();
    browser.askOk.onClick();
    EXPECT_FALSE (folder.presets().getChildFile ("Sub _ Zero.qmpreset").exists());
    EXPECT_EQ (rowOf ("Sub / Zero"), -1);

    // An unreadable file: listed with the reason, never loaded.
    folder.presets().getChildFile ("Broken.qmpreset").create();
    browser.reload();
    const int broken = rowOf ("Broken");
    ASSERT_GT (broken, 25);
    EXPECT_TRUE (browser.rowText (broken).endsWith ("unreadable: empty")) << browser.rowText (broken);
    const float cutoff = proc.param (qm::ID::cutoff);
    click (broken);
    EXPECT_TRUE (browser.status().contains ("cannot be loaded")) << browser.status();
    EXPECT_EQ (proc.param (qm::ID::cutoff), cutoff);
}

// A right-click chooses a preset without loading it (the sound plays on), to rename or delete
// it. Deleting the preset in use keeps the sound under its name, marked as not saved, and the
// arrows go on from where it stood. A narrowed list shows only the groups that match.
TEST_F (PresetBrowserTest, ARightClickChoosesWithoutLoadingAndADeletedPresetKeepsItsPlace)
{
    for (const char* name : { "Qz One", "Qz Two", "Qz Three", "Qz Zap" })
        ASSERT_TRUE (browser.saveAs (name)) << browser.status();
    click (rowOf ("Qz Three"));
    ASSERT_EQ (proc.presetInUse().name, "Qz Three");
    testutil::setParam (proc, qm::ID::cutoff, 1234.0f);
    ASSERT_TRUE (browser.chooseWithoutLoading (rowOf ("Qz Zap"))); // what a right-click does before its menu
    EXPECT_TRUE (browser.rowText (browser.list.getSelectedRow()).startsWith ("Qz Zap"));
    EXPECT_EQ (proc.presetInUse().name, "Qz Three") << "a right-click loads nothing";
    EXPECT_NEAR (proc.param (qm::ID::cutoff), 1234.0f, 0.01f);
    EXPECT_TRUE (browser.deleteButton.isEnabled());
    browser.deleteButton.onClick();
    EXPECT_EQ (browser.askLabel.getText(), "Delete \"Qz Zap\"?");
    browser.askOk.onClick();
    EXPECT_EQ (rowOf ("Qz Zap"), -1);
    EXPECT_EQ (proc.presetInUse().name, "Qz Three");

    // In the list's order ("Qz One", "Qz Three", "Qz Two") the one in use goes: the arrows step
    // on from its place, not from the top.
    for (int by : { 1, -1 })
    {
        click (rowOf ("Qz Three"));
        testutil::setParam (proc, qm::ID::cutoff, 1234.0f);
        browser.list.selectRow (rowOf ("Qz Three"));
        browser.deleteButton.onClick();
        browser.askOk.onClick();
        EXPECT_EQ (rowOf ("Qz Three"), -1);
        const auto gone = proc.presetInUse();
        EXPECT_EQ (gone.name, "Qz Three");
        EXPECT_TRUE (gone.edited && gone.file.empty());
        access.tick();
        EXPECT_EQ (access.presetButton().getButtonText(), "Qz Three *");
        EXPECT_NEAR (proc.param (qm::ID::cutoff), 1234.0f, 0.01f) << "the sound stays";
        (by > 0 ? access.next() : access.prev()).onClick();
        EXPECT_EQ (proc.presetInUse().name, by > 0 ? "Qz Two" : "Qz One");
        ASSERT_TRUE (browser.saveAs ("Qz Three")); // back for the other way
    }

    // Narrowed to the user's presets, no empty FACTORY title; to factory ones, no USER title.
    browser.searchBox.setText ("qz t", false);
    browser.searchBox.onTextChange();
    EXPECT_EQ (rows().size(), 3);
    EXPECT_EQ (rows()[0], "USER");
    browser.searchBox.setText ("Pure Sub", false);
    browser.searchBox.onTextChange();
    EXPECT_EQ (rows().size(), 2);
    EXPECT_EQ (rows()[0], "FACTORY");
}

// After an A/B switch the sound that comes back is marked as it left: unchanged A is not "*".
TEST_F (PresetBrowserTest, ABSwitchesBringTheirSoundsMarkBack)
{
    proc.setCurrentProgram (3);
    EXPECT_FALSE (proc.presetInUse().edited);
    proc.compareSound (1);
    EXPECT_FALSE (proc.presetInUse().edited) << "B starts as A is";
    testutil::setParam (proc, qm::ID::cutoff, 2222.0f);
    EXPECT_TRUE (proc.presetInUse().edited);
    proc.compareSound (0);
    EXPECT_FALSE (proc.presetInUse().edited) << "A is the program as loaded";
    proc.compareSound (1);
    EXPECT_TRUE (proc.presetInUse().edited);
    proc.copySound (0); // A into B, the active one: B is A again
    EXPECT_FALSE (proc.presetInUse().edited);
    testutil::setParam (proc, qm::ID::reso, 0.9f);
    proc.copySound (1); // B into A, which waits
    proc.compareSound (0);
    EXPECT_TRUE (proc.presetInUse().edited) << "A is now B's edited sound";
}

// Save as with a name one of the user's presets has asks first: Cancel writes nothing, "Save
// another" makes a second file. A typed name is kept as a state can hold it (a pasted control
// character dropped), and the preset in use is saved in the instance's state so, which loads.
TEST_F (PresetBrowserTest, SaveAsAsksBeforeASecondPresetOfANameAndCleansTheName)
{
    ASSERT_TRUE (browser.saveAs ("Twice"));
    EXPECT_FALSE (browser.saveAs ("Twice"));
    EXPECT_TRUE (browser.askingToSaveAgain());
    EXPECT_EQ (browser.askLabel.getText(), "\"Twice\" exists. Save another?");
    EXPECT_FALSE (browser.nameBox.isVisible());
    browser.askCancel.onClick();
    EXPECT_EQ (folder.presets().getNumberOfChildFiles (juce::File::findFiles, "*.qmpreset"), 1);
    EXPECT_FALSE (browser.saveAs ("Twice"));
    browser.askOk.onClick();
    EXPECT_TRUE (folder.presets().getChildFile ("Twice (2).qmpreset").existsAsFile()) << browser.status();

    ASSERT_TRUE (browser.saveAs (juce::String::fromUTF8 ("Bad\x01Name\x1b[2J")));
    EXPECT_EQ (proc.presetInUse().name, "BadName[2J");
    juce::MemoryBlock session;
    proc.getStateInformation (session);
    QuillmorProcessor again;
    EXPECT_EQ (again.restoreState (session.getData(), session.getSize()), "");
    EXPECT_EQ (again.presetInUse().name, "BadName[2J");
}

// With "keep riff" on (kept for the next window), the arrows bring sounds and leave the riff.
TEST_F (PresetBrowserTest, KeepRiffLeavesTheRiffWhileTheArrowsStep)
{
    browser.keepRiffToggle.setToggleState (true, juce::sendNotificationSync);
    proc.setCurrentProgram (2);
    const qm::Pattern riff = proc.riff().pattern;
    access.next().onClick();
    EXPECT_EQ (proc.getCurrentProgram(), 3);
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, riff));
    access.prev().onClick();
    access.prev().onClick();
    EXPECT_EQ (proc.getCurrentProgram(), 1);
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, riff));
    // Save with a factory program in use asks for a name; with a preset of one's own, saves it.
    browser.saveButton.onClick();
    EXPECT_TRUE (browser.nameBox.isVisible());
    browser.nameBox.setText ("Kept");
    browser.nameBox.onReturnKey();
    testutil::setParam (proc, qm::ID::reso, 0.9f);
    browser.saveButton.onClick();
    EXPECT_FALSE (browser.nameBox.isVisible());
    QuillmorProcessor other;
    juce::MemoryBlock state;
    ASSERT_TRUE (folder.presets().getChildFile ("Kept.qmpreset").loadFileAsData (state));
    ASSERT_EQ (other.loadPreset (state, false), "");
    EXPECT_FLOAT_EQ (other.param (qm::ID::reso), 0.9f) << "Save wrote the changed sound";

    // A preset of one's own loaded from the list with Keep riff on: its sound, this riff.
    testutil::setParam (proc, qm::ID::reso, 0.2f);
    proc.riff().dice();
    proc.runTimerTick();
    const qm::Pattern diced = proc.riff().pattern;
    const int32_t dicedSeed = proc.riff().seed();
    browser.refresh();
    ASSERT_GE (rowOf ("Kept"), 0) << rows().joinIntoString ("|");
    click (rowOf ("Kept"));
    EXPECT_FLOAT_EQ (proc.param (qm::ID::reso), 0.9f) << "the preset's sound";
    EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, diced)) << "the riff kept";
    EXPECT_EQ (proc.riff().seed(), dicedSeed);

    // The next window has the toggle as it was left.
    proc.editorBeingDeleted (editor.get());
    editor.reset(); // its settings are written as it closes
    editor.reset (static_cast<QuillmorEditor*> (proc.createEditor()));
    EditorTestAccess again { *editor };
    again.stopTimer();
    EXPECT_TRUE (again.presets().keepRiff());
}
