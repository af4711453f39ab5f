#pragma once
#include "engine/BassEngine.h"
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include "generator/Generator.h"
#include "generator/Pattern.h"
#include "plugin/Parameters.h"
#include "plugin/RiffHistory.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <array>
#include <atomic>
#include <string>
#include <vector>

class QuillmorProcessor : public juce::AudioProcessor,
                          private juce::AudioProcessorValueTreeState::Listener,
                          private juce::Timer
{
public:
    QuillmorProcessor();
    ~QuillmorProcessor() override;

    const juce::String getName() const override { return "Quillmor"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    // Bypassed: silence, and every note the live MIDI started ends.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // What the current settings ring for after the last note ends (the release, then the output
    // chain's delay and filters), so that a host's bounce never cuts it short.
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; } // the riff as live MIDI
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // The restore behind setStateInformation: a refused block changes nothing and the reason is
    // returned (empty when the state was taken).
    std::string restoreState (const void* data, size_t sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // --- message thread operations ---
    void publishPattern();
    qm::GenParams genParams() const;
    qm::GenParams genParams (int32_t riffSeed) const; // the same with a given seed; any thread
    void regenerate();           // pattern = generate (genParams()), published
    void regenerate (const qm::GenParams& p); // the same from given settings; locked steps kept
    void generateNewRiff();      // "DICE": a new seed, a new riff
    // A typed seed: its riff, as DICE makes one (locks kept), one step of history. False, and
    // nothing changes, unless it is a whole number from 1 to kMaxSeed.
    bool setSeed (const juce::String& text);
    static constexpr int32_t kMaxSeed = 2147483647;
    void rerollRiff();           // "Mutate": re-roll about 30% of the steps
    void rebuildWave();
    void setBarsMode (bool harmonics);
    void applyWavePreset (int index); // the preset buttons: writes only the form in force
    void smoothWave();
    void randomiseWave();
    // History: every change to the riff or the wave is a step (an edit gesture records itself
    // with recordHistory), and so is every parameter change (a gesture, or host automation, is
    // one step while it keeps moving) and program change. Undo and redo restore the riff, its
    // seed, the wave, every parameter and the program exactly, and tell the host once. Message
    // thread; not saved in the state.
    RiffSnapshot snapshot() const;
    void recordHistory();
    bool undo();
    bool redo();
    bool canUndo() const { return history.canUndo(); }
    // Eight riff slots (A to H): a stored riff with its seed and generator settings. Recalling
    // one is one step of history. Saved in the state, each only when used.
    struct RiffSlot
    {
        bool used = false;
        qm::Pattern pattern;
        int32_t seed = 1;
        float gen[RiffSnapshot::kGenSettings] = {};
    };
    static constexpr int kNumSlots = 8;
    std::array<RiffSlot, kNumSlots> slots;
    void storeSlot (int index);
    bool recallSlot (int index);
    void clearSlot (int index);
    void copySlot (int from, int to);
    // Step locks: a locked step keeps its note exactly (on, pitch, length, accent, slide) through
    // DICE, Mutate and every new riff. Saved in the state when any is set.
    bool isLocked (int step) const { return step >= 0 && step < qm::kMaxSteps && ((stepLocks >> step) & 1u) != 0; }
    void toggleLock (int step);
    uint64_t stepLocks = 0; // message thread; publishPattern hands it to the audio thread
    bool canRedo() const { return history.canRedo(); }
    // The riff as a MIDI file in the user's music folder, under "Quillmor".
    juce::File exportMidi();
    // The written file, or no file (File()) when it could not be written.
    juce::File exportMidiTo (const juce::File& folder);
    RiffHistory history;
    void keepLockedSteps (const qm::Pattern& before);
    void restoreSnapshot (const RiffSnapshot& s);
    static float exactNormalised (const juce::RangedAudioParameter& p, float value);
    void setGeneratorSettings (const float* gen);
    // The last file written and what it holds, so that an unchanged riff reuses its file.
    juce::File lastMidiFile;
    juce::MemoryBlock lastMidiContent;
    // How late odd steps sound now, in steps: the export places notes where the engine plays them.
    double swingSteps() const;
    // Tells the host that data outside the parameters changed, so it saves the session.
    void notifyNonParameterStateChanged();

    // --- data (see the member notes in the design) ---
    qm::WaveData wave;                 // shape, barsData, barsMode
    float wavePreview[qm::kPreviewSize] = {};
    qm::Pattern pattern;
    int32_t seed = 1;
    juce::AudioProcessorValueTreeState apvts;
    juce::MidiKeyboardState keyboardState;
    std::atomic<int32_t> shownStep { -1 }, shownRoot { -1 };
    std::atomic<float> shownAmp { 0.0f }, outputPeak { 0.0f }, cpuLoad { 0.0f };
    std::atomic<int32_t> patternVersion { 0 };
    qm::BassEngine engine;
    qm::Wavetable tables;
    juce::SpinLock patternLock;
    qm::Pattern pendingPattern;
    qm::GenParams pendingGen;  // the settings and seed the pending riff was made with
    uint64_t pendingLocks = 0; // and the step locks in force
    bool patternReady = false;
    std::atomic<bool> waveChanged { false }, regenRequested { false };
    std::atomic<bool> soundChanged { false }; // a parameter moved since the last tick
    double sampleRate = 48000.0;
    int32_t currentProgram = 0;

    // Parameter value by ID, in real units (message thread convenience).
    float param (const char* id) const;
    // Sets a parameter by real value, notifying the host.
    void setParam (const char* id, float realValue);

    // The Standalone has no host transport: it keeps one of its own (play/stop and a tempo in its
    // window), which "Auto (host)" follows when no host position comes. Plug-in formats never use
    // it; in them a missing position means the host did not move.
    bool hasOwnTransport() const { return ownTransport; }
    void enableOwnTransport() { ownTransport = true; }
    static constexpr double kMinOwnTempo = 40.0, kMaxOwnTempo = 240.0;
    // message thread: a stopped transport that plays again starts from the first step
    void setOwnTransport (bool playing, double bpm);
    std::atomic<bool> ownPlaying { false };
    std::atomic<double> ownTempo { 120.0 };
    // "MIDI out only": the riff is sent as MIDI and the synth is muted, its voice not even run.
    // Kept in the state (only when set); message thread sets it.
    std::atomic<bool> midiOutOnly { false };
    void setMidiOutOnly (bool on);

    // Whether the transport that drives "Auto (host)" ran in the last block (the editor's status),
    // and the tempo the riff ran at (what DRAG AUDIO renders at).
    std::atomic<bool> transportRunning { false };
    std::atomic<double> shownTempo { 120.0 };

    // Runs the 50 ms tick by hand (tests and the command-line tool have no message loop).
    void runTimerTick() { timerCallback(); }
    // The same at a given time on the millisecond counter (tests of what counts as one change).
    void runTimerTick (juce::uint32 nowMs) { settingsTick (nowMs); }
    // Setting changes that regenerate within this long of the last one are one history step: a
    // knob turned or a setting automated by the host is one change, not one per tick.
    static constexpr juce::uint32 kSettingsGestureMs = 600;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;
    void settingsTick (juce::uint32 nowMs);
    bool lastStepWasSettings = false; // the newest history step came from settings, at this time:
    juce::uint32 lastSettingsStepMs = 0;
    void copySettingsToEngine();
    float readParam (qm::Param p) const;
    void renderStretch (float* left, float* right, int start, int end, const qm::TableSet& set);
    void handleMidi (const juce::uint8* data, int numBytes);
    // Audio thread: takes a riff handed over by the message thread, then regenerates when a
    // generator setting differs from the ones the playing riff was made with, so that the riff
    // changes at the block where the host's change arrives, never at a time a timer decides.
    void takeRiffChanges();
    qm::GenParams playingGen;   // what the playing riff was made with (audio thread)
    uint64_t playingLocks = 0;  // the step locks it keeps (audio thread)

    // The live MIDI of the block, gathered from each engine call at its offset; fixed storage.
    struct OutNote
    {
        int sample;
        juce::uint8 bytes[3];
    };
    static constexpr int kMaxOutNotes = 512;
    std::array<OutNote, kMaxOutNotes> outNotes {};
    int outNoteCount = 0;
    void gatherMidiOut (int offset);
    void writeMidiOut (juce::MidiBuffer& midi);

    // Sized at construction too, so a host that renders before preparing still gets sound.
    static constexpr int kMinScratch = 1024;
    static constexpr int kKeyboardEventBytes = 4096;

    static const char* const listenedIds[9];
    std::array<std::atomic<float>*, qm::kNumParams> raw {};
    std::array<juce::NormalisableRange<float>, qm::kNumParams> ranges {};
    std::vector<float> scratchRight = std::vector<float> ((size_t) kMinScratch, 0.0f);
    juce::MidiBuffer keyboardEvents; // the on-screen keyboard's events for the current block
    qm::TableBuilder tableBuilder;
    float peakHold = 0.0f, loadAvg = 0.0f;
    double hostTempo = 120.0; // the host's transport as last reported (audio thread)
    bool hostPlaying = false;
    bool ownTransport = false;
    float outputDb = 0.0f, outputGain = 1.0f; // the output gain, recomputed only when its dB value moves

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmorProcessor)
};
