#pragma once
#include "plugin/PluginProcessor.h"
#include "ui/Look.h"
#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in window: every parameter, the program list and the riff actions.
class QuillmorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit QuillmorEditor (QuillmorProcessor&);
    ~QuillmorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void refreshPrograms();

    QuillmorProcessor& processor;
    qmui::Look look; // declared first: it outlives every control that uses it
    juce::GenericAudioProcessorEditor generic;
    juce::TextButton dice { "DICE" }, mutate { "Mutate" }, exportButton { "Export MIDI" };
    juce::ComboBox programs;
    juce::Label status;
    int lastVersion = -1;
};
