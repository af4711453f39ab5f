#include "plugin/PluginEditor.h"
#include "ui/Palette.h"

using namespace qmui;

namespace
{
const char* const kPresetNames[] = { "Sine", "Tri", "Saw", "Sqr", "Pulse", "Growl", "Vox", "2xSaw" };
const char* const kPageNames[] = { "OSCILLATORS", "FILTER & AMP", "WOBBLE & FX" };
const char* const kNoteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

QuillmorEditor::QuillmorEditor (QuillmorProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      waveCanvas (p),
      patternView (p),
      styleGrid (p),
      midiDrag (p),
      audioDrag (p),
      keyboard (p.keyboard(), juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setLookAndFeel (&look);
    for (auto* c : std::initializer_list<juce::Component*> { &waveCanvas, &patternView, &styleGrid, &midiDrag, &audioDrag })
        content.addAndMakeVisible (c);

    // Programs: one item per named program, matched to the program index by position.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).isNotEmpty())
            programBox.addItem (processor.getProgramName (i), i + 1);
    programBox.setSelectedItemIndex (processor.getCurrentProgram(), juce::dontSendNotification);
    programBox.onChange = [this] {
        const int idx = programBox.getSelectedItemIndex();
        if (idx >= 0 && idx != processor.getCurrentProgram())
            processor.setCurrentProgram (idx);
    };
    prevButton.onClick = [this] {
        const int n = processor.getNumPrograms();
        if (n > 0)
            processor.setCurrentProgram ((processor.getCurrentProgram() - 1 + n) % n);
    };
    nextButton.onClick = [this] {
        const int n = processor.getNumPrograms();
        if (n > 0)
            processor.setCurrentProgram ((processor.getCurrentProgram() + 1) % n);
    };
    programBox.setTooltip ("Factory programs: style, wave and sound in one step");
    for (auto* c : std::initializer_list<juce::Component*> { &programBox, &prevButton, &nextButton })
        content.addAndMakeVisible (c);

    auto accent = [] (juce::TextButton& b, juce::Colour c) { b.setColour (juce::TextButton::buttonOnColourId, c); };
    accent (waveButton, kLime);
    accent (harmonicsButton, kLime);
    accent (smoothButton, kCyan);
    accent (randomButton, kCyan);
    accent (diceButton, kLime);
    accent (mutateButton, kPink);
    waveButton.onClick = [this] {
        processor.wave().setBarsMode (false);
        syncWaveButtons();
        waveCanvas.repaint();
    };
    harmonicsButton.onClick = [this] {
        processor.wave().setBarsMode (true);
        syncWaveButtons();
        waveCanvas.repaint();
    };
    smoothButton.onClick = [this] {
        processor.wave().smooth();
        waveCanvas.repaint();
    };
    randomButton.onClick = [this] {
        processor.wave().randomise();
        waveCanvas.repaint();
    };
    waveButton.setTooltip ("Draw one cycle of the wave by hand");
    harmonicsButton.setTooltip ("Draw the wave as the levels of 32 sine harmonics");
    smoothButton.setTooltip ("Smooth the wave");
    randomButton.setTooltip ("A random wave");
    for (int k = 0; k < qm::kNumWavePresets; ++k)
    {
        auto* b = presetButtons.add (new juce::TextButton (kPresetNames[k]));
        accent (*b, kPink);
        b->setTooltip (juce::String ("Load the ") + kPresetNames[k] + " wave");
        b->onClick = [this, k] {
            processor.wave().applyPreset (k);
            waveCanvas.repaint();
        };
        content.addAndMakeVisible (b);
    }
    seedField.setTooltip ("The riff's seed: click to type one and make its riff");
    seedField.setEditable (true, true, false);
    seedField.setJustificationType (juce::Justification::centred);
    seedField.setColour (juce::Label::textColourId, kInk);
    seedField.setColour (juce::Label::backgroundColourId, kPanel2);
    seedField.setColour (juce::Label::outlineColourId, kDim);
    seedField.setFont (qmui::font (12.0f, false));
    seedField.onTextChange = [this] {
        processor.riff().setSeed (seedField.getText().toStdString()); // text that is not a seed changes nothing
        syncSeedField();
        patternView.repaint();
        syncHistoryButtons();
    };
    content.addAndMakeVisible (seedField);
    syncSeedField();
    diceButton.setTooltip ("Generate a new riff in this style");
    mutateButton.setTooltip ("Re-roll about 30% of the notes");
    diceButton.onClick = [this] {
        processor.riff().dice();
        patternView.repaint();
        syncHistoryButtons();
    };
    undoButton.setTooltip ("Undo the last change: the riff, the wave, a knob, a program (Ctrl+Z)");
    redoButton.setTooltip ("Redo (Ctrl+Shift+Z)");
    undoButton.onClick = [this] {
        processor.riff().undo();
        patternView.repaint();
        waveCanvas.repaint();
        syncWaveButtons();
        syncHistoryButtons();
    };
    redoButton.onClick = [this] {
        processor.riff().redo();
        patternView.repaint();
        waveCanvas.repaint();
        syncWaveButtons();
        syncHistoryButtons();
    };
    syncHistoryButtons();
    for (int i = 0; i < qm::RiffSession::kNumSlots; ++i)
    {
        auto* b = slotButtons.add (new SlotButton());
        b->setButtonText (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
        b->setTooltip ("Riff slot " + b->getButtonText() + ": click to store the riff here, or to recall it; right-click for more");
        b->setColour (juce::TextButton::buttonOnColourId, kCyan);
        b->onPress = [this, i] (bool menu) { slotPressed (i, menu); };
        content.addAndMakeVisible (b);
    }
    syncSlotButtons();
    setWantsKeyboardFocus (true); // shortcuts work after a click anywhere in the window
    mutateButton.onClick = [this] {
        processor.riff().mutate();
        patternView.repaint();
        syncHistoryButtons();
    };
    for (auto* c : std::initializer_list<juce::Component*> { &waveButton, &harmonicsButton, &smoothButton,
                                                             &randomButton, &diceButton, &mutateButton, &undoButton, &redoButton })
        content.addAndMakeVisible (c);
    syncWaveButtons();

    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour (0xFFE9E2FF));
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, kBg);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, kLime);
    keyboard.setAvailableRange (24, 72);
    // Named as the root line names notes (24 is C1), and typed keys play from the lowest C shown.
    keyboard.setOctaveForMiddleC (4);
    keyboard.setTypingBase (TypingKeyboard::kLowestBase);
    content.addAndMakeVisible (keyboard);

    using namespace qm::ID;
    songSection = { {}, kLime, { combo (key, "Key"), combo (scale, "Scale"), combo (harmony, "Chords"),
                                 combo (bars, "Length"), combo (playMode, "Play") }, {}, -1 };
    grooveSection = { "GROOVE", kLime,
                      { knob (density, "Density", kLime), knob (octaves, "Octaves", kLime), knob (slides, "Slides", kLime),
                        knob (accents, "Accents", kLime), knob (complexity, "Complexity", kLime),
                        knob (swing, "Swing", kLime), knob (gate, "Gate", kLime), knob (rootOct, "Auto Oct", kLime) },
                      {}, -1 };
    addSection ("WAVE OSC", kLime, 0, { knob (wtLevel, "Level", kLime), knob (wtOct, "Octave", kLime),
                                        knob (warp, "Warp", kLime), knob (fold, "Fold", kLime),
                                        knob (unison, "Unison", kLime), knob (uniDetune, "Detune", kLime) });
    auto* detune2 = knob (osc2Detune, "Detune", kCyan);
    // The square is never detuned: the knob says so, so that turning it in vain is no mystery.
    detune2->slider->setTooltip ("Detunes the Saw and the Reese pair; the Square shape is not detuned");
    addSection ("OSC 2", kCyan, 0, { combo (osc2Shape, "Shape"), knob (osc2Level, "Level", kCyan),
                                     knob (osc2Semi, "Semi", kCyan), detune2 });
    addSection ("SUB", kOrange, 0, { knob (subLevel, "Level", kOrange), combo (subOct, "Octave"),
                                     combo (subShape, "Shape"), knob (noise, "Noise", kOrange) });
    addSection ("FILTER", kPink, 1, { knob (cutoff, "Cutoff", kPink), knob (reso, "Reso", kPink),
                                      knob (envAmt, "Env", kPink), knob (fDecay, "Decay", kPink),
                                      knob (accentAmt, "Accent", kPink), knob (keyTrack, "Key", kPink),
                                      knob (drive, "Drive", kPink) });
    addSection ("AMP", kCyan, 1, { knob (ampA, "Attack", kCyan), knob (ampD, "Decay", kCyan),
                                   knob (ampS, "Sustain", kCyan), knob (ampR, "Release", kCyan),
                                   knob (glide, "Glide", kCyan) });
    addSection ("WOBBLE", kLime, 2, { combo (lfoDiv, "Rate"), combo (lfoShape, "Shape"),
                                      knob (wobbleCut, "> Cutoff", kLime), knob (wobbleGrowl, "> Growl", kLime) });
    addSection ("GROWL", kPink, 2, { knob (growlMix, "Mix", kPink), knob (vowel, "Vowel", kPink) });
    addSection ("DIST", kOrange, 2, { combo (distType, "Type"), knob (distDrive, "Drive", kOrange),
                                      knob (distMix, "Mix", kOrange) });
    addSection ("OUT", kCyan, 2, { knob (subKeep, "Sub Keep", kCyan), knob (width, "Width", kCyan),
                                   knob (output, "Output", kCyan) });

    for (int i = 0; i < 3; ++i)
    {
        auto* tab = pageTabs.add (new juce::TextButton (kPageNames[i]));
        accent (*tab, kInk);
        tab->onClick = [this, i] { showPage (i); };
        content.addAndMakeVisible (tab);
    }

    playButton.setClickingTogglesState (true);
    playButton.setColour (juce::TextButton::buttonOnColourId, kLime);
    playButton.setTooltip ("Play or stop the riff in \"Auto (host)\": the Standalone's own transport");
    playButton.onClick = [this] {
        processor.transport().setOwnTransport (playButton.getToggleState(), tempoSlider.getValue());
        syncTransport();
    };
    tempoSlider.setRange (HostTransport::kMinOwnTempo, HostTransport::kMaxOwnTempo, 0.1);
    tempoSlider.setTextValueSuffix (" BPM");
    tempoSlider.setNumDecimalPlacesToDisplay (1);
    tempoSlider.setColour (juce::Slider::trackColourId, kDim);
    tempoSlider.setColour (juce::Slider::textBoxTextColourId, kInk);
    tempoSlider.setTooltip ("The Standalone's tempo");
    tempoSlider.onValueChange = [this] {
        processor.transport().setOwnTransport (processor.transport().ownPlaying(), tempoSlider.getValue());
        if (settings != nullptr)
            settings->setValue ("standaloneTempo", tempoSlider.getValue());
    };
    content.addChildComponent (playButton);
    content.addChildComponent (tempoSlider);
    zoomButton.setTooltip ("The window's size");
    zoomButton.onClick = [this] { showZoomMenu(); };
    content.addAndMakeVisible (zoomButton);
    addAndMakeVisible (content);

    settings = std::make_unique<juce::PropertiesFile> (settingsOptions());
    const float savedZoom = (float) settings->getDoubleValue ("editorZoom", 1.0);
    // Any size between the limits, by the corner or by the host, always at the layout's aspect.
    setResizable (true, true);
    setResizeLimits (juce::roundToInt (kWidth * kMinZoom), juce::roundToInt (kHeight * kMinZoom),
                     juce::roundToInt (kWidth * kMaxZoom), juce::roundToInt (kHeight * kMaxZoom));
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) kWidth / (double) kHeight);
    setZoom (std::isfinite (savedZoom) ? savedZoom : 1.0f, false);
    if (processor.transport().hasOwnTransport())
    {
        tempoSlider.setValue (settings->getDoubleValue ("standaloneTempo", processor.transport().ownTempo()), juce::dontSendNotification);
        processor.transport().setOwnTransport (processor.transport().ownPlaying(), tempoSlider.getValue());
        playButton.setVisible (true);
        tempoSlider.setVisible (true);
    }
    syncTransport();
    showPage (0);
    startTimer (kTimerMs);
}

juce::PropertiesFile::Options QuillmorEditor::settingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Quillmor";
    o.filenameSuffix = ".settings";
    o.folderName = ".config/Quillmor";
    o.osxLibrarySubFolder = "Application Support";
    o.millisecondsBeforeSaving = 500;
    return o;
}

float QuillmorEditor::largestZoomFor (juce::Rectangle<int> userArea)
{
    if (userArea.isEmpty())
        return kMaxZoom;
    constexpr int kFrameWidth = 16, kFrameHeight = 48; // borders, and a title bar
    const float z = std::min ((float) (userArea.getWidth() - kFrameWidth) / (float) kWidth,
                              (float) (userArea.getHeight() - kFrameHeight) / (float) kHeight);
    return juce::jlimit (kMinZoom, kMaxZoom, z);
}

float QuillmorEditor::largestZoom() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* d = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : nullptr;
    if (d == nullptr)
        d = displays.getPrimaryDisplay();
    return largestZoomFor (d != nullptr ? d->userArea : juce::Rectangle<int>());
}

void QuillmorEditor::setZoom (float z, bool remember)
{
    // Never past the screen: the menu, a saved zoom and the corner all stay within it.
    const float largest = largestZoom();
    setResizeLimits (juce::roundToInt (kWidth * kMinZoom), juce::roundToInt (kHeight * kMinZoom),
                     juce::roundToInt ((float) kWidth * largest), juce::roundToInt ((float) kHeight * largest));
    z = juce::jlimit (kMinZoom, largest, std::isfinite (z) ? z : 1.0f);
    setSize (juce::roundToInt ((float) kWidth * z), juce::roundToInt ((float) kHeight * z));
    if (remember && settings != nullptr)
        settings->setValue ("editorZoom", (double) zoomFactor);
}

void QuillmorEditor::showZoomMenu()
{
    juce::PopupMenu m;
    const float largest = largestZoom();
    for (int i = 0; i < (int) std::size (kZoomSteps); ++i)
        m.addItem (i + 1, juce::String (juce::roundToInt (kZoomSteps[i] * 100.0f)) + " %", kZoomSteps[i] <= largest + 1e-4f,
                   std::abs (kZoomSteps[i] - zoomFactor) < 0.005f);
    juce::Component::SafePointer<QuillmorEditor> safe (this);
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (zoomButton), [safe] (int result) {
        if (safe != nullptr && result > 0)
            safe->setZoom (kZoomSteps[result - 1]);
    });
}

QuillmorEditor::~QuillmorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

// --- controls ------------------------------------------------------------------

qmui::Ctl* QuillmorEditor::knob (const char* paramID, const char* label, juce::Colour colour)
{
    auto ctl = std::make_unique<Ctl>();
    ctl->slider = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    auto& s = *ctl->slider;
    s.setName (paramID);
    s.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 66, 14);
    s.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    s.setColour (juce::Slider::textBoxTextColourId, kInk);
    s.setColour (juce::Slider::rotarySliderFillColourId, colour);
    if (auto* param = processor.parameterTree().getParameter (paramID))
    {
        ctl->sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameterTree(), paramID, s);
        s.setDoubleClickReturnValue (true, param->convertFrom0to1 (param->getDefaultValue()));
        // Typed text that is not a value leaves the knob where it is.
        const bool vowel = std::strcmp (paramID, qm::ID::vowel) == 0;
        s.valueFromTextFunction = [read = s.valueFromTextFunction, &s, vowel] (const juce::String& text) {
            return qm::parse::isValueText (text, vowel) ? read (text) : s.getValue();
        };
    }
    content.addAndMakeVisible (s);
    return addLabel (std::move (ctl), label);
}

qmui::Ctl* QuillmorEditor::combo (const char* paramID, const char* label)
{
    auto ctl = std::make_unique<Ctl>();
    ctl->box = std::make_unique<juce::ComboBox> (paramID);
    auto* param = processor.parameterTree().getParameter (paramID);
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        ctl->box->addItemList (choice->choices, 1);
    if (param != nullptr)
        ctl->boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameterTree(), paramID, *ctl->box);
    content.addAndMakeVisible (*ctl->box);
    return addLabel (std::move (ctl), label);
}

qmui::Ctl* QuillmorEditor::addLabel (std::unique_ptr<qmui::Ctl> ctl, const char* label)
{
    ctl->label = std::make_unique<juce::Label> (juce::String(), label);
    ctl->label->setJustificationType (juce::Justification::centred);
    ctl->label->setFont (font (11.0f, true));
    content.addAndMakeVisible (*ctl->label);
    ctls.push_back (std::move (ctl));
    return ctls.back().get();
}

void QuillmorEditor::addSection (const juce::String& title, juce::Colour colour, int page, std::vector<qmui::Ctl*> controls)
{
    sections.push_back ({ title, colour, std::move (controls), {}, page });
}

void QuillmorEditor::syncWaveButtons()
{
    const bool bars = processor.wave().data().barsMode;
    waveButton.setToggleState (! bars, juce::dontSendNotification);
    harmonicsButton.setToggleState (bars, juce::dontSendNotification);
}

void QuillmorEditor::showPage (int page)
{
    currentPage = juce::jlimit (0, pageTabs.size() - 1, page);
    for (int i = 0; i < pageTabs.size(); ++i)
        pageTabs[i]->setToggleState (i == currentPage, juce::dontSendNotification);
    for (auto& s : sections)
        for (auto* c : s.ctls)
        {
            c->control()->setVisible (s.page == currentPage);
            c->label->setVisible (s.page == currentPage);
        }
    resized();
    repaint();
}

// --- layout --------------------------------------------------------------------

void QuillmorEditor::resized()
{
    // The window's size, whoever set it (the corner, the menu, the host), gives the zoom.
    const float z = std::min ((float) getWidth() / (float) kWidth, (float) getHeight() / (float) kHeight);
    zoomFactor = juce::jlimit (kMinZoom, kMaxZoom, z > 0.0f ? z : 1.0f);
    content.setTransform (juce::AffineTransform::scale (zoomFactor));
    content.setBounds (0, 0, kWidth, kHeight);
    zoomButton.setButtonText (juce::String (juce::roundToInt (zoomFactor * 100.0f)) + " %");
    if (settings != nullptr && std::abs (settings->getDoubleValue ("editorZoom", 1.0) - (double) zoomFactor) > 1e-4)
        settings->setValue ("editorZoom", (double) zoomFactor);
    layoutContent();
}

void QuillmorEditor::layoutContent()
{
    auto area = juce::Rectangle<int> (12, 0, kWidth - 24, kHeight);

    auto header = area.removeFromTop (52);
    header.removeFromLeft (300); // the title, painted
    header.removeFromRight (150); // CPU readout and meter, painted
    zoomButton.setBounds (header.removeFromRight (58).withY (13).withHeight (header.getHeight() - 26));
    header.removeFromRight (24);
    tempoSlider.setBounds (header.removeFromRight (120).withY (13).withHeight (header.getHeight() - 26));
    header.removeFromRight (4);
    playButton.setBounds (header.removeFromRight (34).withY (13).withHeight (header.getHeight() - 26));
    const int buttonY = 11, buttonH = header.getHeight() - 22;
    prevButton.setBounds (header.removeFromLeft (30).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (4);
    programBox.setBounds (header.removeFromLeft (230).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (4);
    nextButton.setBounds (header.removeFromLeft (30).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (14);
    audioDrag.setBounds (header.removeFromLeft (150).withY (buttonY).withHeight (buttonH));

    auto strip = area.removeFromBottom (54);
    keyboard.setBounds (strip.reduced (0, 4));
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 29.0f); // 29 white keys from C1 to C5

    auto topRow = area.removeFromTop (262);
    waveArea = topRow.removeFromLeft (520);
    topRow.removeFromLeft (10);
    generatorArea = topRow;

    auto w = waveArea.reduced (10);
    auto presetRow = w.removeFromBottom (26);
    w.removeFromBottom (5);
    auto modeRow = w.removeFromBottom (26);
    w.removeFromBottom (6);
    waveCanvas.setBounds (w);
    waveButton.setBounds (modeRow.removeFromLeft (80));
    modeRow.removeFromLeft (4);
    harmonicsButton.setBounds (modeRow.removeFromLeft (110));
    modeRow.removeFromLeft (12);
    randomButton.setBounds (modeRow.removeFromRight (80));
    modeRow.removeFromRight (4);
    smoothButton.setBounds (modeRow.removeFromRight (80));
    if (! presetButtons.isEmpty())
    {
        const int c = presetRow.getWidth() / presetButtons.size();
        for (auto* b : presetButtons)
            b->setBounds (presetRow.removeFromLeft (c).reduced (2, 0));
    }

    auto g = generatorArea.reduced (10);
    g.removeFromTop (18); // the panel's title line
    styleGrid.setBounds (g.removeFromTop (132));
    g.removeFromTop (8);
    auto row = g.removeFromTop (34);
    diceButton.setBounds (row.removeFromLeft (66));
    row.removeFromLeft (3);
    seedField.setBounds (row.removeFromLeft (76).reduced (0, 4));
    row.removeFromLeft (4);
    undoButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (2);
    redoButton.setBounds (row.removeFromLeft (28));
    row.removeFromLeft (5);
    mutateButton.setBounds (row.removeFromLeft (72));
    row.removeFromLeft (5);
    midiDrag.setBounds (row.removeFromLeft (124));
    row.removeFromLeft (5);
    if (! slotButtons.isEmpty())
    {
        const int slotWidth = row.getWidth() / slotButtons.size();
        for (auto* b : slotButtons)
            b->setBounds (row.removeFromLeft (slotWidth).reduced (1, 5));
    }
    g.removeFromTop (4);
    layoutSection (songSection, g);

    area.removeFromTop (10);
    patternArea = area.removeFromTop (178);
    patternView.setBounds (patternArea);

    area.removeFromTop (8);
    layoutSection (grooveSection, area.removeFromTop (92));

    area.removeFromTop (8);
    pageArea = area.withTrimmedBottom (6);

    auto tabs = juce::Rectangle<int> (pageArea.getX() + 10, pageArea.getY() + 6, 440, 26);
    for (auto* tab : pageTabs)
    {
        tab->setBounds (tabs.removeFromLeft (140));
        tabs.removeFromLeft (6);
    }

    auto s = juce::Rectangle<int> (pageArea.getX() + 4, pageArea.getY() + 36, std::max (0, pageArea.getWidth() - 8),
                                   std::max (0, pageArea.getHeight() - 38));
    std::vector<Section*> shown;
    int totalControls = 0;
    for (auto& sec : sections)
    {
        if (sec.page == currentPage)
        {
            shown.push_back (&sec);
            totalControls += (int) sec.ctls.size();
        }
        else
            sec.area = {};
    }
    const int n = (int) shown.size();
    const int available = s.getWidth() - 8 * std::max (0, n - 1);
    for (int i = 0; i < n; ++i)
    {
        int width = i < n - 1 && totalControls > 0 ? available * (int) shown[(size_t) i]->ctls.size() / totalControls : s.getWidth();
        width = std::min (width, s.getWidth());
        layoutSection (*shown[(size_t) i], s.removeFromLeft (width));
        s.removeFromLeft (8);
    }
}

void QuillmorEditor::layoutSection (qmui::Section& section, juce::Rectangle<int> r)
{
    section.area = r;
    if (section.ctls.empty())
        return;
    auto inner = r.reduced (8, 5);
    if (section.title.isNotEmpty())
        inner.removeFromTop (16);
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

// --- painting ------------------------------------------------------------------

void QuillmorEditor::drawPanel (juce::Graphics& g, juce::Rectangle<int> rect, const juce::String& title, juce::Colour colour)
{
    g.setColour (kPanel);
    g.fillRoundedRectangle (rect.toFloat(), 16.0f);
    if (title.isEmpty())
        return;
    g.setColour (colour);
    g.setFont (font (12.0f, true));
    g.drawText (title, juce::Rectangle<float> ((float) rect.getX() + 14.0f, (float) rect.getY() + 6.0f,
                                               (float) std::max (0, rect.getWidth() - 28),
                                               (float) std::min (std::max (0, rect.getHeight() - 12), 14)),
                juce::Justification::centredLeft, true);
}

void QuillmorEditor::paint (juce::Graphics& g) { g.fillAll (kBg); }

void QuillmorEditor::paintContent (juce::Graphics& g)
{
    const float W = (float) kWidth;
    g.fillAll (kBg);

    g.setGradientFill (juce::ColourGradient (kLime, 14.0f, 0.0f, kPink, 190.0f, 0.0f, false));
    g.setFont (font (30.0f, true));
    g.drawText ("QUILLMOR", juce::Rectangle<float> (14.0f, 9.0f, 200.0f, 34.0f), juce::Justification::centredLeft, true);

    g.setColour (kText);
    g.setFont (font (11.0f, false));
    g.drawText ("all-in-one bass generator", juce::Rectangle<float> (190.0f, 21.0f, 140.0f, 14.0f),
                juce::Justification::centredLeft, true);

    const float load = processor.shown().cpuLoad.load (std::memory_order_relaxed);
    g.setFont (font (10.0f, false));
    g.drawText ("CPU " + juce::String ((double) load * 100.0, 2) + "%", juce::Rectangle<float> (W - 140.0f, 12.0f, 126.0f, 12.0f),
                juce::Justification::centredRight, true);

    const float peak = juce::jlimit (0.0f, 1.0f, processor.shown().outputPeak.load (std::memory_order_relaxed));
    g.setColour (kDim);
    g.fillRoundedRectangle (W - 134.0f, 28.0f, 120.0f, 6.0f, 3.0f);
    g.setGradientFill (juce::ColourGradient (kLime, W - 134.0f, 0.0f, kPink, W - 14.0f, 0.0f, false));
    g.fillRoundedRectangle (W - 134.0f, 28.0f, 120.0f * peak, 6.0f, 3.0f);

    const auto* styleRaw = processor.parameterTree().getRawParameterValue (qm::ID::style);
    const int style = juce::jlimit (0, qm::kNumStyles - 1, styleRaw != nullptr ? (int) styleRaw->load() : 0);
    drawPanel (g, waveArea, {}, kInk);
    drawPanel (g, generatorArea, juce::String (juce::CharPointer_UTF8 ("GENERATOR  \xc2\xb7  ")) + qm::styleNames()[style],
               styleColour (style));
    drawPanel (g, grooveSection.area, grooveSection.title, grooveSection.colour);
    drawPanel (g, pageArea, {}, kInk);

    for (const auto& s : sections)
    {
        if (s.page != currentPage || s.area.getWidth() < 1 || s.area.getHeight() < 1)
            continue;
        g.setColour (kPanel2.withAlpha (0.55f));
        g.fillRoundedRectangle (s.area.toFloat(), 12.0f);
        g.setColour (s.colour);
        g.setFont (font (11.5f, true));
        g.drawText (s.title, juce::Rectangle<float> ((float) s.area.getX() + 12.0f, (float) s.area.getY() + 5.0f,
                                                     (float) std::max (0, s.area.getWidth() - 24),
                                                     (float) std::min (std::max (0, s.area.getHeight() - 10), 14)),
                    juce::Justification::centredLeft, true);
    }

    g.setColour (kText);
    g.setFont (font (11.0f, false));
    g.drawText (statusLine(), juce::Rectangle<float> ((float) generatorArea.getX() + 14.0f, (float) generatorArea.getY() + 6.0f,
                                                  (float) std::max (0, generatorArea.getWidth() - 28),
                                                  (float) std::min (std::max (0, generatorArea.getHeight() - 12), 14)),
                juce::Justification::centredRight, true);
}

juce::String QuillmorEditor::statusLine() const
{
    const juce::String line = riffStatus();
    return processor.midiOutOnly() ? juce::String (juce::CharPointer_UTF8 ("MIDI out only \xc2\xb7 ")) + line : line;
}

juce::String QuillmorEditor::riffStatus() const
{
    if (juce::roundToInt (processor.param (qm::ID::playMode)) == 3)
        return "Keys only: the keys play as they are, no riff";
    if (juce::roundToInt (processor.param (qm::ID::playMode)) == 2 && ! processor.shown().transportRunning.load (std::memory_order_relaxed))
    {
        if (! processor.transport().hasOwnTransport())
            return "Auto: waiting for the host to play";
        // Pressed, but no block has run since: the audio device is not running.
        return processor.transport().ownPlaying() ? juce::String ("Auto: waiting for the audio device")
                                           : juce::String (juce::CharPointer_UTF8 ("Auto: press \xe2\x96\xb6 to play the riff"));
    }
    const int root = processor.shown().root.load (std::memory_order_relaxed);
    return root >= 0 ? "playing in " + juce::String (kNoteNames[root % 12]) + juce::String (root / 12 - 1)
                     : juce::String ("hold a key to play the riff");
}

void QuillmorEditor::syncTransport()
{
    const bool playing = processor.transport().ownPlaying();
    playButton.setToggleState (playing, juce::dontSendNotification);
    playButton.setButtonText (juce::CharPointer_UTF8 (playing ? "\xe2\x96\xa0" : "\xe2\x96\xb6"));
}

// --- polling -------------------------------------------------------------------

void QuillmorEditor::timerCallback()
{
    waveCanvas.repaint();

    const int v = processor.riff().exchange().version();
    if (v != lastPatternVersion)
    {
        lastPatternVersion = v;
        patternView.repaint();
        styleGrid.repaint();
        content.repaint (generatorArea);
    }
    patternView.repaint();

    const auto bounds = content.getLocalBounds();
    content.repaint (juce::Rectangle<int> (kWidth - 150, 8, 140, 30).getIntersection (bounds));
    content.repaint (juce::Rectangle<int> (generatorArea.getX(), generatorArea.getY(), generatorArea.getWidth(), 24).getIntersection (bounds));

    if (programBox.getSelectedItemIndex() != processor.getCurrentProgram())
        programBox.setSelectedItemIndex (processor.getCurrentProgram(), juce::dontSendNotification);
    if (waveButton.getToggleState() == processor.wave().data().barsMode)
        syncWaveButtons();
    syncHistoryButtons();
    syncSlotButtons();
    syncSeedField();

    // The window is active but nothing in it has the keys (a click on the title bar, Esc in a
    // knob's text box): the editor takes them back, so that the computer keyboard keeps playing.
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused() && isShowing()
                                && juce::Component::getCurrentlyFocusedComponent() == nullptr)
        grabKeyboardFocus();
}

void QuillmorEditor::syncSeedField()
{
    if (! seedField.isBeingEdited() && seedField.getText() != juce::String (processor.riff().seed()))
        seedField.setText (juce::String (processor.riff().seed()), juce::dontSendNotification);
}

void QuillmorEditor::slotPressed (int index, bool menu)
{
    auto after = [this] {
        patternView.repaint();
        syncSlotButtons();
        syncHistoryButtons();
    };
    const bool used = processor.riff().slot (index).used;
    if (! menu)
    {
        if (used)
            processor.riff().recallSlot (index);
        else
            processor.riff().storeSlot (index);
        after();
        return;
    }
    juce::PopupMenu copyTo;
    for (int j = 0; j < qm::RiffSession::kNumSlots; ++j)
        if (j != index)
            copyTo.addItem (100 + j, juce::String::charToString ((juce::juce_wchar) ('A' + j)), used);
    juce::PopupMenu m;
    m.addItem (1, "Store the riff here");
    m.addItem (2, "Recall", used);
    m.addItem (3, "Clear", used);
    m.addSubMenu ("Copy to", copyTo, used);
    juce::Component::SafePointer<QuillmorEditor> safe (this);
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (slotButtons[index]), [safe, index, after] (int result) {
        if (safe == nullptr || result == 0)
            return;
        auto& p = safe->processor;
        if (result == 1)
            p.riff().storeSlot (index);
        else if (result == 2)
            p.riff().recallSlot (index);
        else if (result == 3)
            p.riff().clearSlot (index);
        else if (result >= 100)
            p.riff().copySlot (index, result - 100);
        after();
    });
}

void QuillmorEditor::syncSlotButtons()
{
    for (int i = 0; i < slotButtons.size(); ++i)
    {
        const auto& slot = processor.riff().slot (i);
        auto* b = slotButtons[i];
        b->setToggleState (slot.used, juce::dontSendNotification);
        // The slot the riff came from stays marked until the riff changes.
        const bool current = slot.used && slot.seed == processor.riff().seed()
                             && std::memcmp (&slot.pattern, &processor.riff().pattern, sizeof (qm::Pattern)) == 0;
        if (b->holdsCurrentRiff != current)
        {
            b->holdsCurrentRiff = current;
            b->repaint();
        }
    }
}

void QuillmorEditor::syncHistoryButtons()
{
    undoButton.setEnabled (processor.riff().canUndo());
    redoButton.setEnabled (processor.riff().canRedo());
}

void QuillmorEditor::TypingKeyboard::setTypingBase (int octave)
{
    typingBase = juce::jlimit (kLowestBase, kHighestBase, octave);
    setKeyPressBaseOctave (typingBase);
    repaint();
}

void QuillmorEditor::TypingKeyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                                    bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    juce::MidiKeyboardComponent::drawWhiteNote (note, g, area, isDown, isOver, lineColour, textColour);
    // The keys the computer keyboard plays: a lime bar along their top edge.
    const int first = 12 * typingBase;
    if (note >= first && note <= first + 16)
    {
        g.setColour (kLime);
        g.fillRect (area.withHeight (3.0f));
    }
}

bool QuillmorEditor::keyStateChanged (bool isKeyDown) { return keyboard.keyStateChanged (isKeyDown); }

bool QuillmorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
    if (! mods.isCommandDown() || mods.isAltDown())
    {
        // z and x move the typing keys an octave down and up, as hosts' typing keyboards do.
        if (! mods.isAnyModifierKeyDown() && (code == 'z' || code == 'x'))
        {
            processor.keyboard().allNotesOff (1); // a held key would end on another note
            keyboard.setTypingBase (keyboard.typingBase + (code == 'x' ? 1 : -1));
            return true;
        }
        return keyboard.keyPressed (key); // the computer keyboard plays wherever the focus is in the window
    }
    const bool redo = (code == 'z' && mods.isShiftDown()) || (code == 'y' && ! mods.isShiftDown());
    const bool undo = code == 'z' && ! mods.isShiftDown();
    if (! undo && ! redo)
        return false;
    (redo ? redoButton : undoButton).onClick();
    return true;
}
