#pragma once
#include "plugin/OfflineRender.h"
#include "plugin/PluginProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace qmui
{
// "DRAG AUDIO": the current riff as a WAV file to drag into a host or a file manager. A press
// renders it on a background thread (a fresh processor from the current state, as
// `quillmor render --state` renders it: the session's rate and tempo, 24-bit, the set number of
// loops and the tail), with the progress on the button; once done, drag it, or click to show
// the file. The audio thread is never involved. Right-click sets the number of loops.
class AudioDragButton : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    explicit AudioDragButton (QuillmorProcessor&);
    ~AudioDragButton() override; // stops a render in progress and waits for it

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // What a press would render now, and the name of its file (by what it holds: style, key,
    // seed, tempo and loops; a counter when another render has that name).
    OfflineRenderSpec currentSpec() const;
    juce::String nameFor (const OfflineRenderSpec& spec) const;

    // Renders the current state unless its file is there already; false if a render is running.
    bool startRender();
    bool isRendering() const { return running.load(); }
    // The file of the last render that finished (empty while none has), and why the last failed.
    juce::File readyFile() const;
    juce::String lastError() const;
    void waitForRender(); // tests and the destructor

    int loops = 2;
    static constexpr int kLoopChoices[] = { 1, 2, 4, 8 };
    juce::File folder; // where the files go: ~/Music/Quillmor by default

    // Where a finished render is said: the file's name and folder, or why it failed.
    std::function<void (const juce::String&)> onNotice;
    void announceResult(); // the timer does it; tests call it after waitForRender
    // Seams, replaced in tests: hand files to the desktop, show a file.
    std::function<void (const juce::StringArray&, juce::Component*)> startExternalDrag;
    std::function<void (const juce::File&)> reveal;

private:
    void timerCallback() override;
    static juce::String keyFor (const juce::MemoryBlock& state, const OfflineRenderSpec& spec);
    QuillmorProcessor& processor;
    std::map<juce::String, juce::File> rendered; // message thread: what this button rendered, by state and options
    std::thread worker;
    std::atomic<bool> running { false }, cancel { false };
    std::atomic<float> progress { 0.0f };
    mutable std::mutex lock; // guards the two below, written by the worker
    juce::File ready;
    juce::String error, readyKey;
    bool announced = true;
    bool dragStarted = false, hover = false;
};
} // namespace qmui
