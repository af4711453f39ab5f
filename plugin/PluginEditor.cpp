#include "plugin/PluginEditor.h"

QuillmorEditor::QuillmorEditor (QuillmorProcessor& p) : juce::AudioProcessorEditor (p), processor (p), generic (p)
{
    setLookAndFeel (&look);
    dice.setColour (juce::TextButton::buttonOnColourId, qmui::kLime);
    mutate.setColour (juce::TextButton::buttonOnColourId, qmui::kPink);
    exportButton.setColour (juce::TextButton::buttonOnColourId, qmui::kCyan);
    addAndMakeVisible (generic);
    dice.setTooltip ("Generate a new riff in this style");
    mutate.setTooltip ("Re-roll about 30% of the notes");
    dice.onClick = [this] { processor.generateNewRiff(); };
    mutate.onClick = [this] { processor.rerollRiff(); };
    exportButton.onClick = [this] { status.setText (processor.exportMidi().getFullPathName(), juce::dontSendNotification); };
    for (auto* b : { &dice, &mutate, &exportButton })
        addAndMakeVisible (*b);
    refreshPrograms();
    programs.onChange = [this] {
        const int index = programs.getSelectedItemIndex();
        if (index >= 0 && index != processor.getCurrentProgram())
            processor.setCurrentProgram (index);
    };
    addAndMakeVisible (programs);
    addAndMakeVisible (status);
    setResizable (true, true);
    setSize (640, 720);
    startTimer (33);
}

QuillmorEditor::~QuillmorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void QuillmorEditor::refreshPrograms()
{
    programs.clear (juce::dontSendNotification);
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        programs.addItem (processor.getProgramName (i), i + 1);
    programs.setSelectedItemIndex (processor.getCurrentProgram(), juce::dontSendNotification);
}

void QuillmorEditor::paint (juce::Graphics& g) { g.fillAll (qmui::kBg); }

void QuillmorEditor::resized()
{
    auto r = getLocalBounds().reduced (6);
    auto top = r.removeFromTop (28);
    programs.setBounds (top.removeFromLeft (220));
    top.removeFromLeft (6);
    dice.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (6);
    mutate.setBounds (top.removeFromLeft (80));
    top.removeFromLeft (6);
    exportButton.setBounds (top.removeFromLeft (110));
    status.setBounds (r.removeFromBottom (22));
    generic.setBounds (r);
}

void QuillmorEditor::timerCallback()
{
    const int v = processor.patternVersion.load();
    if (v != lastVersion)
    {
        lastVersion = v;
        programs.setSelectedItemIndex (processor.getCurrentProgram(), juce::dontSendNotification);
        const auto step = processor.shownStep.load();
        status.setText ("Riff " + juce::String (v) + (step >= 0 ? ", step " + juce::String (step) : juce::String()),
                        juce::dontSendNotification);
    }
}
