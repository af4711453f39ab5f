#include "plugin/PluginEditor.h"
#include "ui/Palette.h"

// Defined in the Standalone only (plugin/StandaloneStateFile.cpp).
extern "C" void quillmorStandaloneEditorOpened() __attribute__ ((weak));

QuillmorEditor::QuillmorEditor (QuillmorProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      header (p, *settings),
      wavePanel (p),
      generator (p),
      patternArea (p),
      pages (p),
      keyboard (p.keyboard()),
      presets (p, *settings)
{
    setLookAndFeel (&look);
    // The Standalone's window is ours too: its title bar, Options menu and dialogs take our look.
    // (In a host the default belongs to the whole plug-in binary, shared by every instance: left alone.)
    if (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        if (quillmorStandaloneEditorOpened != nullptr)
            quillmorStandaloneEditorOpened();
    }
    for (auto* c : std::initializer_list<juce::Component*> { &header, &wavePanel, &generator, &patternArea, &pages, &keyboard })
        content.addAndMakeVisible (c);
    content.addChildComponent (presets);
    addAndMakeVisible (content);
    header.onZoomClicked = [this] { showZoomMenu(); };
    header.onPresetClicked = [this] { showPresets (! presets.isVisible()); };
    header.onStep = [this] (int by) { presets.stepBy (by); };
    presets.onClose = [this] { showPresets (false); };
    pressElsewhere.onPress = [this] (const juce::MouseEvent& e) {
        auto* c = e.eventComponent;
        if (presets.isVisible() && c != &presets && ! presets.isParentOf (c) && c != &header.presetButton)
            showPresets (false);
    };
    content.addMouseListener (&pressElsewhere, true);
    presets.onLoaded = [this] {
        header.refresh();
        refreshAfterChange();
    };
    generator.onChanged = [this] { refreshAfterChange(); };
    // What an export wrote, and where, is said in the status line.
    header.audioDrag.onNotice = [this] (const juce::String& text) { generator.showNotice (text); };
    pages.onSoundChanged = [this] { refreshAfterChange(); };
    setWantsKeyboardFocus (true); // shortcuts work after a click anywhere in the window

    // Read before the limits below resize the window, which would store the smallest zoom.
    const float savedZoom = (float) settings->getDoubleValue ("editorZoom", 1.0);
    // Any size between the limits, by the corner or by the host, always at the layout's aspect.
    setResizable (true, true);
    setResizeLimits (juce::roundToInt (kWidth * kMinZoom), juce::roundToInt (kHeight * kMinZoom),
                     juce::roundToInt (kWidth * kMaxZoom), juce::roundToInt (kHeight * kMaxZoom));
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) kWidth / (double) kHeight);
    setZoom (std::isfinite (savedZoom) ? savedZoom : 1.0f, false);
    startTimer (kTimerMs);
}

QuillmorEditor::~QuillmorEditor()
{
    stopTimer();
    content.removeMouseListener (&pressElsewhere);
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &look)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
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

// --- zoom ----------------------------------------------------------------------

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
    if (remember)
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
    m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (header.zoomButton), [safe] (int result) {
        if (safe != nullptr && result > 0)
            safe->setZoom (kZoomSteps[result - 1]);
    });
}

// --- layout --------------------------------------------------------------------

void QuillmorEditor::resized()
{
    // The window's size, whoever set it (the corner, the menu, the host), gives the zoom.
    const float z = std::min ((float) getWidth() / (float) kWidth, (float) getHeight() / (float) kHeight);
    zoomFactor = juce::jlimit (kMinZoom, kMaxZoom, z > 0.0f ? z : 1.0f);
    content.setTransform (juce::AffineTransform::scale (zoomFactor));
    content.setBounds (0, 0, kWidth, kHeight);
    header.showZoom (zoomFactor);
    if (std::abs (settings->getDoubleValue ("editorZoom", 1.0) - (double) zoomFactor) > 1e-4)
        settings->setValue ("editorZoom", (double) zoomFactor);

    auto area = juce::Rectangle<int> (0, 0, kWidth, kHeight);
    header.setBounds (area.removeFromTop (52));
    area = area.withTrimmedLeft (12).withTrimmedRight (12);
    keyboard.setBounds (area.removeFromBottom (54).reduced (0, 4));
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 29.0f); // 29 white keys from C1 to C5
    auto topRow = area.removeFromTop (262);
    wavePanel.setBounds (topRow.removeFromLeft (520));
    topRow.removeFromLeft (10);
    generator.setBounds (topRow);
    area.removeFromTop (10);
    patternArea.setBounds (area.removeFromTop (178 + 8 + 92)); // the riff, then the groove row
    area.removeFromTop (8);
    pages.setBounds (area.withTrimmedBottom (6));
    presets.setBounds (300, 48, 600, 640);
}

void QuillmorEditor::showPresets (bool show)
{
    presets.setVisible (show);
    if (! show)
        grabKeyboardFocus(); // the typing keys play again
}

void QuillmorEditor::paint (juce::Graphics& g) { g.fillAll (qmui::kBg); }

void QuillmorEditor::Backdrop::paint (juce::Graphics& g) { g.fillAll (qmui::kBg); }

// --- polling -------------------------------------------------------------------

void QuillmorEditor::timerCallback()
{
    wavePanel.refresh();
    const int v = processor.riff().exchange().version();
    if (v != lastPatternVersion)
    {
        lastPatternVersion = v;
        generator.repaint(); // its title names the style, and the style grid marks it
    }
    patternArea.patternView.repaint();
    header.refresh();
    generator.refresh();
    pages.refresh();
    presets.refresh();

    takeKeysIfTheWindowHasThem();
}

void QuillmorEditor::takeKeysIfTheWindowHasThem()
{
    // The window is active but nothing in the editor has the keys: at the start, after a click on
    // the title bar or the Standalone's Options button, after a dialog or menu closed, after Esc
    // in a knob's text box. The window (or a host's wrapper) or its button then holds them, and
    // keys never reach the editor: it takes them, so that the computer keyboard plays. Text
    // being typed elsewhere in the window keeps them.
    auto* peer = getPeer();
    if (peer == nullptr || ! peer->isFocused() || ! isShowing())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool outsideTheEditor = focused != nullptr && focused != this && ! isParentOf (focused);
    if (focused == nullptr
        || (outsideTheEditor && focused->getPeer() == peer && dynamic_cast<juce::TextEditor*> (focused) == nullptr))
        grabKeyboardFocus();
}

void QuillmorEditor::visibilityChanged()
{
    // Shown by the host or the Standalone: the keys play at once, where the host lets us have them.
    if (isShowing())
        takeKeysIfTheWindowHasThem();
}

void QuillmorEditor::refreshAfterChange()
{
    patternArea.patternView.repaint();
    wavePanel.refresh();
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
    (redo ? generator.redoButton : generator.undoButton).onClick();
    return true;
}
