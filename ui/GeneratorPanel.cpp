/*
 * Lays out and runs the riff controls: styles, dice, mutate, undo and redo, the seed, the slots
 * and the song settings. The buttons, the seed field and the slots act on the processor's riff
 * session and then call changed(), which refreshes the panel and tells its owner through
 * onChanged. The panel reads the riff back from the session instead of keeping a copy, so
 * refresh() also picks up changes made elsewhere. The title strip carries a status line, which a
 * notice covers for up to four seconds.
 */
#include "ui/GeneratorPanel.h"
#include "generator/Styles.h"
#include "ui/Palette.h"
#include <cstring>

namespace qmui
{
namespace
{
    // Indexed by MIDI note modulo 12, so C has to come first.
    const char* const kNoteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

void SlotButton::clicked (const juce::ModifierKeys& mods)
{
    // Left and right clicks share one callback; the flag is true for a click that asks for a menu.
    if (onPress)
        onPress (mods.isPopupMenu());
}

void SlotButton::paintOverChildren (juce::Graphics& g)
{
    if (! holdsCurrentRiff)
        return;
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    // The shorter side sets the diameter, so the ring stays a circle: a button of 20 by 24 gets
    // one 19 wide.
    const float d = std::min (r.getWidth(), r.getHeight());
    g.setColour (kLime);
    g.drawEllipse (r.withSizeKeepingCentre (d, d), 1.6f);
}

GeneratorPanel::GeneratorPanel (QuillmorProcessor& p)
    : styleGrid (p), midiDrag (p), controls (p.parameterTree(), *this), processor (p)
{
    addAndMakeVisible (styleGrid);
    addAndMakeVisible (midiDrag);
    midiDrag.onNotice = [this] (const juce::String& text) { showNotice (text); };
    buildRiffButtons();
    buildSeedField();
    buildSlots();
    using namespace qm::ID;
    songSection = { {}, kLime, { controls.combo (key, "Key"), controls.combo (scale, "Scale"), controls.combo (harmony, "Harmony"),
                                 controls.combo (bars, "Length"), controls.combo (playMode, "Play") }, {}, -1 };
    // Runs last, because it fills in the seed field and the slot buttons made above.
    refresh();
}

void GeneratorPanel::buildRiffButtons()
{
    auto& riff = processor.riff();
    // Each action is wrapped so that changed() follows it. The actions hold a reference to the
    // riff session, which must outlive these buttons.
    auto button = [this] (juce::TextButton& b, const char* tip, std::function<void()> act) {
        b.setTooltip (tip);
        b.onClick = [this, act] {
            act();
            changed();
        };
        addAndMakeVisible (b);
    };
    diceButton.setColour (juce::TextButton::buttonOnColourId, kLime);
    mutateButton.setColour (juce::TextButton::buttonOnColourId, kPink);
    button (diceButton, "Generate a new riff in this style", [&riff] { riff.dice(); });
    button (mutateButton, "Re-roll about 30% of the notes", [&riff] { riff.mutate(); });
    button (undoButton, "Undo the last change: the riff, the wave, a knob, a program (Ctrl+Z)",
            [&riff] { riff.undo(); });
    button (redoButton, "Redo (Ctrl+Shift+Z)", [&riff] { riff.redo(); });
}

void GeneratorPanel::buildSeedField()
{
    seedField.setTooltip ("The riff's seed: click to type one and make its riff");
    seedField.setEditable (true, true, false);
    seedField.setJustificationType (juce::Justification::centred);
    seedField.setColour (juce::Label::textColourId, kInk);
    seedField.setColour (juce::Label::backgroundColourId, kPanel2);
    seedField.setColour (juce::Label::outlineColourId, kDim);
    seedField.setFont (font (12.0f, false));
    seedField.onTextChange = [this] {
        const juce::String typed = seedField.getText();
        if (! processor.riff().setSeed (typed.toStdString()))
        {
            // Text that is not a seed changes nothing, and is refused in the tool's words.
            showNotice ("bad seed '" + typed + "'; " + qm::RiffSession::kSeedRange);
            // Puts the session's seed back. dontSendNotification keeps this from calling
            // onTextChange again.
            seedField.setText (juce::String (processor.riff().seed()), juce::dontSendNotification);
        }
        changed();
    };
    addAndMakeVisible (seedField);
}

void GeneratorPanel::buildSlots()
{
    for (int i = 0; i < qm::RiffSession::kNumSlots; ++i)
    {
        auto* b = slotButtons.add (new SlotButton());
        b->setButtonText (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
        b->setTooltip ("Riff slot " + b->getButtonText() + ": click to store the riff here, or to recall it; right-click for more");
        b->setColour (juce::TextButton::buttonOnColourId, kCyan);
        // The index is captured by value, so each button keeps its own slot number.
        b->onPress = [this, i] (bool menu) { slotPressed (i, menu); };
        addAndMakeVisible (b);
    }
}

void GeneratorPanel::resized()
{
    // Each removeFrom call cuts its strip off the rectangle, so the order of the calls is the
    // layout from top to bottom.
    auto g = getLocalBounds().reduced (10);
    g.removeFromTop (18); // the panel's title line
    styleGrid.setBounds (g.removeFromTop (132));
    g.removeFromTop (8);
    // The riff's row, left to right: each control's width and the gap after it.
    auto row = g.removeFromTop (34);
    // Widths and gaps add up to 418 pixels; the slot buttons share what is left of the row.
    const struct { juce::Component* c; int width, gap; } riffRow[] = {
        { &diceButton, 66, 3 }, { &seedField, 76, 4 },    { &undoButton, 28, 2 },
        { &redoButton, 28, 5 }, { &mutateButton, 72, 5 }, { &midiDrag, 124, 5 },
    };
    for (const auto& cell : riffRow)
    {
        cell.c->setBounds (row.removeFromLeft (cell.width));
        row.removeFromLeft (cell.gap);
    }
    seedField.setBounds (seedField.getBounds().reduced (0, 4)); // a text line, not a button
    // Divides by the number of buttons, so buildSlots must have run. The division rounds down: 110
    // pixels for 4 buttons would give 27 each, with 2 unused at the right.
    const int slotWidth = row.getWidth() / slotButtons.size();
    for (auto* b : slotButtons)
        b->setBounds (row.removeFromLeft (slotWidth).reduced (1, 5));
    g.removeFromTop (4);
    layoutSection (songSection, g);
}

void GeneratorPanel::paint (juce::Graphics& g)
{
    const auto* styleRaw = processor.parameterTree().getRawParameterValue (qm::ID::style);
    // The clamp keeps the index inside the style names, and a parameter that isn't found counts as
    // style 0.
    const int style = juce::jlimit (0, qm::kNumStyles - 1, styleRaw != nullptr ? (int) styleRaw->load() : 0);
    const auto area = getLocalBounds();
    drawPanel (g, area, juce::String (juce::CharPointer_UTF8 ("GENERATOR  \xc2\xb7  ")) + qm::styleNames()[style], styleColour (style));
    g.setColour (kText);
    g.setFont (font (11.0f, false));
    // The max calls keep the size from going negative in a tiny panel: a height of 20 leaves 8 for
    // the text, a height of 10 leaves 0.
    g.drawText (statusLine(), juce::Rectangle<float> (14.0f, 6.0f, (float) std::max (0, area.getWidth() - 28),
                                                      (float) std::min (std::max (0, area.getHeight() - 12), 14)),
                juce::Justification::centredRight, true);
}

void GeneratorPanel::showNotice (const juce::String& text)
{
    notice = text;
    // No timer is started here. Once the time is past, the next repaint of the title strip shows
    // the status again.
    noticeUntil = juce::Time::getMillisecondCounter() + 4000;
    repaint();
}

juce::String GeneratorPanel::statusLine() const
{
    if (notice.isNotEmpty() && juce::Time::getMillisecondCounter() < noticeUntil)
        return notice;
    const juce::String line = riffStatus();
    return processor.midiOutOnly() ? juce::String (juce::CharPointer_UTF8 ("MIDI out only \xc2\xb7 ")) + line : line;
}

juce::String GeneratorPanel::riffStatus() const
{
    // Rounded rather than cut, so a stored 2.9999 still reads as mode 3.
    if (juce::roundToInt (processor.param (qm::ID::playMode)) == 3)
        return "Keys only: the keys play as they are, no riff";
    auto& transport = processor.transport();
    // Only mode 2 waits for a transport; the other modes go straight to the root below. Relaxed
    // loads are enough, as these values are just shown and guard no other data.
    if (juce::roundToInt (processor.param (qm::ID::playMode)) == 2 && ! processor.shown().transportRunning.load (std::memory_order_relaxed))
    {
        if (! transport.hasOwnTransport())
            return "Auto: waiting for the host to play";
        // Pressed, but no block has run since: the audio device is not running.
        return transport.ownPlaying() ? juce::String ("Auto: waiting for the audio device")
                                      : juce::String (juce::CharPointer_UTF8 ("Auto: press \xe2\x96\xb6 to play the riff"));
    }
    const int root = processor.shown().root.load (std::memory_order_relaxed);
    // A negative root means no note to name. Otherwise 45 gives 45 % 12 = 9, an A, and 45 / 12 - 1
    // = 2, so "playing in A2".
    return root >= 0 ? "playing in " + juce::String (kNoteNames[root % 12]) + juce::String (root / 12 - 1)
                     : juce::String ("hold a key to play the riff");
}

void GeneratorPanel::changed()
{
    // The panel is refreshed first, so the owner's handler finds it up to date.
    refresh();
    if (onChanged)
        onChanged();
}

void GeneratorPanel::refresh()
{
    auto& riff = processor.riff();
    repaint (juce::Rectangle<int> (0, 0, getWidth(), 24)); // the title and the status line
    // A seed being typed is left alone, or a refresh would wipe it. No notification is sent, since
    // that would set the seed the session already has.
    if (! seedField.isBeingEdited() && seedField.getText() != juce::String (riff.seed()))
        seedField.setText (juce::String (riff.seed()), juce::dontSendNotification);
    undoButton.setEnabled (riff.canUndo());
    redoButton.setEnabled (riff.canRedo());
    for (int i = 0; i < slotButtons.size(); ++i)
    {
        const auto& slot = riff.slot (i);
        auto* b = slotButtons[i];
        b->setToggleState (slot.used, juce::dontSendNotification);
        // The slot the riff came from stays marked until the riff changes.
        const bool current = slot.used && slot.seed == riff.seed() && std::memcmp (&slot.pattern, &riff.pattern, sizeof (qm::Pattern)) == 0;
        // Two slots with the same seed and pattern both get the ring. An unused slot never does,
        // whatever its contents.
        if (b->holdsCurrentRiff != current)
        {
            b->holdsCurrentRiff = current;
            b->repaint();
        }
    }
}

void GeneratorPanel::slotPressed (int index, bool menu)
{
    auto& riff = processor.riff();
    const bool used = riff.slot (index).used;
    if (! menu)
    {
        // A plain click never overwrites a used slot; that takes "Store the riff here" from the
        // menu, or a copy from another slot.
        if (used)
            riff.recallSlot (index);
        else
            riff.storeSlot (index);
        changed();
        return;
    }
    // Copy targets count from 100 to stay clear of the IDs 1 to 3 below: slot C is 102, and 102 -
    // 100 gives index 2 again. The slot itself is left out.
    juce::PopupMenu copyTo;
    for (int j = 0; j < qm::RiffSession::kNumSlots; ++j)
        if (j != index)
            copyTo.addItem (100 + j, juce::String::charToString ((juce::juce_wchar) ('A' + j)), used);
    juce::PopupMenu m;
    m.addItem (1, "Store the riff here");
    m.addItem (2, "Recall", used);
    m.addItem (3, "Clear", used);
    m.addSubMenu ("Copy to", copyTo, used);
    // The choice arrives after this method has returned, so the panel may be gone by then. A
    // result of 0 means the menu was dismissed, and nothing changes.
    juce::Component::SafePointer<GeneratorPanel> safe (this);
    m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
    m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (slotButtons[index]), [safe, index] (int result) {
        if (safe == nullptr || result == 0)
            return;
        auto& r = safe->processor.riff();
        if (result == 1)
            r.storeSlot (index);
        else if (result == 2)
            r.recallSlot (index);
        else if (result == 3)
            r.clearSlot (index);
        else if (result >= 100)
            r.copySlot (index, result - 100);
        safe->changed();
    });
}
} // namespace qmui
