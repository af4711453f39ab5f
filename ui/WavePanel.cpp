/*
 * Builds and lays out the wave editor, turning button clicks into edits on the processor's wave. A
 * click runs its edit, then refresh() repaints the canvas and brings the two mode buttons in line
 * with barsMode. Those buttons only mirror the wave data, so a mode changed elsewhere shows at the
 * next refresh().
 */
#include "ui/WavePanel.h"
#include "ui/ParameterControls.h"
#include "ui/Palette.h"

namespace qmui
{
namespace
{
    // The index is the number given to applyPreset(), so keep the presets' order and at least
    // qm::kNumWavePresets names.
    const char* const kPresetNames[] = { "Sine", "Tri", "Saw", "Sqr", "Pulse", "Growl", "Vox", "2xSaw" };
}

WavePanel::WavePanel (QuillmorProcessor& p) : canvas (p), processor (p)
{
    auto& wave = processor.wave();
    // Each edit repaints the canvas; the wave session records it and tells the host.
    auto button = [this] (juce::TextButton& b, juce::Colour c, const juce::String& tip, std::function<void()> edit) {
        b.setColour (juce::TextButton::buttonOnColourId, c);
        b.setTooltip (tip);
        b.onClick = [this, edit] {
            edit();
            refresh();
        };
        addAndMakeVisible (b);
    };
    addAndMakeVisible (canvas);
    // The captured reference names the processor's own wave, so it outlives this constructor.
    button (waveButton, kLime, "Play and draw the hand-drawn wave (the harmonics are kept for later)", [&wave] { wave.setBarsMode (false); });
    button (harmonicsButton, kLime, "Play and draw 32 sine harmonics instead (the drawn wave is kept for later)", [&wave] { wave.setBarsMode (true); });
    button (smoothButton, kCyan, "Smooth the wave", [&wave] { wave.smooth(); });
    button (randomButton, kCyan, "A random wave", [&wave] { wave.randomise(); });
    for (int k = 0; k < qm::kNumWavePresets; ++k)
        button (*presetButtons.add (new juce::TextButton (kPresetNames[k])), kPink,
                juce::String ("Load the ") + kPresetNames[k] + " wave", [&wave, k] { wave.applyPreset (k); });
    syncModeButtons();
}

void WavePanel::resized()
{
    auto w = getLocalBounds().reduced (10);
    auto presetRow = w.removeFromBottom (26);
    w.removeFromBottom (5);
    auto modeRow = w.removeFromBottom (26);
    w.removeFromBottom (6);
    // The canvas gets what the rows leave: a 300 px high panel gives 280 - 63 = 217.
    canvas.setBounds (w);
    waveButton.setBounds (modeRow.removeFromLeft (80));
    modeRow.removeFromLeft (4);
    harmonicsButton.setBounds (modeRow.removeFromLeft (110));
    modeRow.removeFromLeft (12);
    randomButton.setBounds (modeRow.removeFromRight (80));
    modeRow.removeFromRight (4);
    smoothButton.setBounds (modeRow.removeFromRight (80));
    // Whole pixels: 485 across 8 buttons gives 60 each, with 5 left over at the right.
    const int c = presetRow.getWidth() / presetButtons.size();
    for (auto* b : presetButtons)
        b->setBounds (presetRow.removeFromLeft (c).reduced (2, 0));
}

void WavePanel::paint (juce::Graphics& g) { drawPanel (g, getLocalBounds(), {}, kInk); }

void WavePanel::refresh()
{
    canvas.repaint();
    // waveButton is lit when barsMode is false, so equal values mean the buttons are stale.
    if (waveButton.getToggleState() == processor.wave().data().barsMode)
        syncModeButtons();
}

void WavePanel::syncModeButtons()
{
    const bool bars = processor.wave().data().barsMode;
    // Sending a notification here would run onClick, and so the edit itself.
    waveButton.setToggleState (! bars, juce::dontSendNotification);
    harmonicsButton.setToggleState (bars, juce::dontSendNotification);
}
} // namespace qmui
