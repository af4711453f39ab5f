/*
 * Lays out and paints the bar across the top of the window, and turns its clicks into work. The
 * preset, step and zoom buttons pass their clicks to callbacks set by the bar's owner, while
 * quality, play and tempo act on the processor directly. State flows back the other way: refresh()
 * and syncTransport() read the processor and rewrite the button texts, so a button shows what the
 * processor reports and not what was last clicked. The title, CPU readout and meter have no
 * components; paint() draws them in the gaps that resized() leaves, so the two must change
 * together.
 */
#include "ui/HeaderBar.h"
#include "ui/Palette.h"

namespace qmui
{
namespace
{
    // paint() and refresh() place the readout from this constant, while resized() works from the
    // real bounds. The two line up when the bar is 1200 wide.
    constexpr float kWidth = 1200.0f;
}

HeaderBar::HeaderBar (QuillmorProcessor& p, juce::PropertiesFile& s) : audioDrag (p), processor (p), settings (s)
{
    buildPresetButtons();
    buildTransport();
    zoomButton.setTooltip ("The window's size");
    zoomButton.onClick = [this] {
        // Tested at each click because the owner may set the callback after construction, and
        // calling an empty std::function throws.
        if (onZoomClicked)
            onZoomClicked();
    };
    qualityButton.setTooltip ("Quality: HQ and Ultra run the filter, the wave's fold, growl and distortion at 2x and 4x "
                              "the rate (Ultra oscillator 2 too), "
                              "for less aliasing on high notes and hard drive, and hold the true peak under 0 dBTP "
                              "(1 ms of look-ahead, which the host compensates), at more CPU");
    qualityButton.setColour (juce::TextButton::textColourOffId, kInk);
    qualityButton.onClick = [this] { showQualityMenu(); };
    for (auto* c : std::initializer_list<juce::Component*> { &presetButton, &prevButton, &nextButton, &audioDrag, &qualityButton, &zoomButton })
        addAndMakeVisible (c);
}

void HeaderBar::buildPresetButtons()
{
    presetButton.setTooltip ("Presets: the factory programs and your own");
    presetButton.setColour (juce::TextButton::textColourOffId, kInk);
    presetButton.onClick = [this] {
        if (onPresetClicked)
            onPresetClicked();
    };
    prevButton.setTooltip ("The preset before");
    nextButton.setTooltip ("The next preset");
    prevButton.onClick = [this] {
        if (onStep)
            onStep (-1);
    };
    nextButton.onClick = [this] {
        if (onStep)
            onStep (1);
    };
    // Fills in the preset and quality names now, so the buttons have text before the first tick.
    refresh();
}

void HeaderBar::buildTransport()
{
    auto& transport = processor.transport();
    playButton.setClickingTogglesState (true);
    playButton.setColour (juce::TextButton::buttonOnColourId, kLime);
    playButton.setTooltip ("Play or stop the riff in \"Auto (host)\": the Standalone's own transport");
    // The toggle has already flipped when this runs, so getToggleState() is the state the user
    // asks for. The lambda keeps a reference to the processor's transport, so the processor must
    // outlive the bar.
    playButton.onClick = [this, &transport] {
        transport.setOwnTransport (playButton.getToggleState(), tempoSlider.getValue());
        syncTransport();
    };
    tempoSlider.setRange (HostTransport::kMinOwnTempo, HostTransport::kMaxOwnTempo, 0.1);
    tempoSlider.setTextValueSuffix (" BPM");
    tempoSlider.setNumDecimalPlacesToDisplay (1);
    tempoSlider.setColour (juce::Slider::trackColourId, kDim);
    tempoSlider.setColour (juce::Slider::textBoxTextColourId, kInk);
    tempoSlider.setTooltip ("The Standalone's tempo, 40 to 240 BPM: drag, click to type, double-click for 120");
    for (auto* child : tempoSlider.getChildren()) // its number, made before the tooltip was set
        if (auto* number = dynamic_cast<juce::Label*> (child))
            number->setTooltip (tempoSlider.getTooltip());
    tempoSlider.setTextBoxIsEditable (true);
    tempoSlider.setDoubleClickReturnValue (true, 120.0);
    // Passes the current play state along, so that a new tempo neither starts nor stops the riff.
    tempoSlider.onValueChange = [this, &transport] {
        transport.setOwnTransport (transport.ownPlaying(), tempoSlider.getValue());
        settings.setValue ("standaloneTempo", tempoSlider.getValue());
    };
    // Added hidden; only a transport of our own makes them visible below.
    addChildComponent (playButton);
    addChildComponent (tempoSlider);
    if (transport.hasOwnTransport())
    {
        // The slider limits a stored tempo to its range. No notification is sent, so onValueChange
        // does not run and the next line has to hand the tempo to the transport itself.
        tempoSlider.setValue (settings.getDoubleValue ("standaloneTempo", transport.ownTempo()), juce::dontSendNotification);
        transport.setOwnTransport (transport.ownPlaying(), tempoSlider.getValue());
        playButton.setVisible (true);
        tempoSlider.setVisible (true);
    }
    syncTransport();
}

void HeaderBar::resized()
{
    // Each removeFrom call takes its strip from what is left, so the order of the calls is the
    // layout. At 1200 wide the right side ends with play at 798 to 832, and the left side with the
    // audio drag at 624 to 774. That leaves 24 pixels to spare for wider buttons. Play and tempo
    // keep their space even when hidden.
    auto header = getLocalBounds().withTrimmedLeft (12).withTrimmedRight (12);
    header.removeFromLeft (300); // the title, painted
    // CPU readout and meter, painted; the quality at the readout's left.
    qualityButton.setBounds (header.removeFromRight (150).removeFromLeft (60).withY (8).withHeight (17));
    zoomButton.setBounds (header.removeFromRight (58).withY (13).withHeight (header.getHeight() - 26));
    header.removeFromRight (24);
    tempoSlider.setBounds (header.removeFromRight (120).withY (13).withHeight (header.getHeight() - 26));
    header.removeFromRight (4);
    playButton.setBounds (header.removeFromRight (34).withY (13).withHeight (header.getHeight() - 26));
    const int buttonY = 11, buttonH = header.getHeight() - 22;
    prevButton.setBounds (header.removeFromLeft (30).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (4);
    presetButton.setBounds (header.removeFromLeft (230).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (4);
    nextButton.setBounds (header.removeFromLeft (30).withY (buttonY).withHeight (buttonH));
    header.removeFromLeft (14);
    audioDrag.setBounds (header.removeFromLeft (150).withY (buttonY).withHeight (buttonH));
}

void HeaderBar::showQualityMenu()
{
    // Indexed by quality, so the order must match the processor's. A quality added there without a
    // text here would leave a null pointer in the table.
    static const char* const costs[QuillmorProcessor::kNumQualities] = { "Standard: the lightest on the CPU",
                                                                         "HQ: 2x oversampled, about twice the CPU",
                                                                         "Ultra: 4x oversampled, for rendering" };
    juce::PopupMenu m;
    // IDs start at 1 because a popup menu returns 0 when it is dismissed.
    for (int q = 0; q < QuillmorProcessor::kNumQualities; ++q)
        m.addItem (q + 1, costs[q], true, processor.quality() == q);
    // The menu answers later, when the bar may already be gone; the safe pointer is null then.
    juce::Component::SafePointer<HeaderBar> safe (this);
    m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&qualityButton), [safe] (int chosen) {
        if (safe != nullptr)
            safe->chooseQuality (chosen);
    });
}

void HeaderBar::chooseQuality (int menuResult)
{
    // Dismissing the menu gives 0 and changes nothing; item 3 becomes quality 2.
    if (menuResult < 1 || menuResult > QuillmorProcessor::kNumQualities)
        return;
    processor.setQuality (menuResult - 1);
    refresh();
}

void HeaderBar::paint (juce::Graphics& g)
{
    const float W = kWidth;
    g.setGradientFill (juce::ColourGradient (kLime, 14.0f, 0.0f, kPink, 190.0f, 0.0f, false));
    g.setFont (font (30.0f, true));
    g.drawText ("QUILLMOR", juce::Rectangle<float> (14.0f, 9.0f, 200.0f, 34.0f), juce::Justification::centredLeft, true);

    g.setColour (kText);
    g.setFont (font (11.0f, false));
    g.drawText ("all-in-one bass generator", juce::Rectangle<float> (190.0f, 21.0f, 140.0f, 14.0f),
                juce::Justification::centredLeft, true);

    const auto& shown = processor.shown();
    // The load is a fraction: 0.125 reads "CPU 12.50%". Relaxed order is enough, as load and peak
    // are shown independently of each other.
    const float load = shown.cpuLoad.load (std::memory_order_relaxed);
    g.setFont (font (10.0f, false));
    g.drawText ("CPU " + juce::String ((double) load * 100.0, 2) + "%", juce::Rectangle<float> (W - 140.0f, 12.0f, 126.0f, 12.0f),
                juce::Justification::centredRight, true);

    // Limited to 0..1 so that the bar stays inside its 120 pixel track: 0.5 fills 60 pixels, and
    // 1.5 fills it all. The gradient spans the whole track, so a colour marks a level whatever the
    // length of the fill.
    const float peak = juce::jlimit (0.0f, 1.0f, shown.outputPeak.load (std::memory_order_relaxed));
    g.setColour (kDim);
    g.fillRoundedRectangle (W - 134.0f, 28.0f, 120.0f, 6.0f, 3.0f);
    g.setGradientFill (juce::ColourGradient (kLime, W - 134.0f, 0.0f, kPink, W - 14.0f, 0.0f, false));
    g.fillRoundedRectangle (W - 134.0f, 28.0f, 120.0f * peak, 6.0f, 3.0f);
}

void HeaderBar::refresh()
{
    // Repaints just the readout and meter, x 1050 to 1190 and y 8 to 38. If paint() moves them,
    // this rectangle must follow.
    repaint (juce::Rectangle<int> ((int) kWidth - 150, 8, 140, 30).getIntersection (getLocalBounds()));
    const auto inUse = processor.presetInUse();
    const auto text = juce::String::fromUTF8 (inUse.name.c_str()) + (inUse.edited ? " *" : "");
    if (presetButton.getButtonText() != text)
        presetButton.setButtonText (text);
    const juce::String quality = QuillmorProcessor::qualityName (processor.quality());
    if (qualityButton.getButtonText() != quality)
        qualityButton.setButtonText (quality);
}

// A zoom of 1.25 shows as "125 %".
void HeaderBar::showZoom (float zoom) { zoomButton.setButtonText (juce::String (juce::roundToInt (zoom * 100.0f)) + " %"); }

void HeaderBar::syncTransport()
{
    // Asks the transport instead of trusting the click. Without a notification, setting the toggle
    // does not run onClick and so does not call the transport again.
    const bool playing = processor.transport().ownPlaying();
    playButton.setToggleState (playing, juce::dontSendNotification);
    // A square while playing, a triangle while stopped: the sign shows what a click will do.
    playButton.setButtonText (juce::CharPointer_UTF8 (playing ? "\xe2\x96\xa0" : "\xe2\x96\xb6"));
}
} // namespace qmui
