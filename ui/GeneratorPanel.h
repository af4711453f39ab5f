#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/MidiDragButton.h"
#include "ui/ParameterControls.h"
#include "ui/StyleGrid.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace qmui
{
// A riff slot's button: a click stores into an empty slot or recalls a full one; the context
// menu offers store, recall, clear and copy.
struct SlotButton : juce::TextButton
{
    std::function<void (bool menu)> onPress;
    bool holdsCurrentRiff = false; // the riff playing is this slot's: a ring marks it
    using juce::TextButton::clicked;
    void clicked (const juce::ModifierKeys& mods) override;
    void paintOverChildren (juce::Graphics& g) override;
};

// The generator: the styles, DICE with the seed, undo and redo, Mutate, the MIDI drag, the
// eight riff slots, the key, scale, chords, length and play mode, and a status line that says
// what plays or why nothing does.
class GeneratorPanel : public juce::Component
{
public:
    explicit GeneratorPanel (QuillmorProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    // The editor's tick: seed, slots and history buttons, and the status line.
    void refresh();
    // Something changed the riff or the sound (a button here, undo, redo): the editor repaints.
    std::function<void()> onChanged;

    juce::String statusLine() const;
    // A word in the status line for a few seconds (a refused seed), before what it says again.
    void showNotice (const juce::String& text);

    StyleGrid styleGrid;
    juce::TextButton diceButton { "DICE" }, mutateButton { "Mutate" };
    juce::Label seedField; // the riff's seed: shown, and typed to make its riff
    juce::TextButton undoButton { juce::CharPointer_UTF8 ("\xe2\x86\xb6") }, redoButton { juce::CharPointer_UTF8 ("\xe2\x86\xb7") };
    MidiDragButton midiDrag;
    juce::OwnedArray<SlotButton> slotButtons;
    ParameterControls controls;
    Section songSection;

private:
    void buildRiffButtons();
    void buildSeedField();
    void buildSlots();
    void slotPressed (int index, bool menu);
    void changed();
    juce::String riffStatus() const;

    QuillmorProcessor& processor;
    juce::String notice;
    juce::uint32 noticeUntil = 0;
};
} // namespace qmui
