#pragma once
#include <mutex>
#include "engine/BassEngine.h"
#include "engine/WaveSession.h"
#include "generator/RiffSession.h"
#include "plugin/HostTransport.h"
#include "plugin/LiveMidiOut.h"
#include "plugin/Parameters.h"
#include "plugin/SoundCompare.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <array>
#include <atomic>
#include <string>
#include <vector>

// What the audio thread publishes once per block for the editor to show. Read-only outside the
// processor.
struct QuillmorShown
{
    std::atomic<int32_t> step { -1 }, root { -1 }; // the step that plays and the key it plays on
    std::atomic<float> amp { 0.0f }, outputPeak { 0.0f }, cpuLoad { 0.0f };
    // Whether the transport that drives "Auto (host)" ran, and the tempo the riff ran at (what
    // DRAG AUDIO renders at).
    std::atomic<bool> transportRunning { false };
    std::atomic<double> tempo { 120.0 };
    std::atomic<double> sampleRate { 48000.0 }; // the rate the host prepared us at
};

// The framework's processor: its interface, the audio callback, and the parts it composes: the
// riff session, the wave session, the transport, the live MIDI out and the engine.
class QuillmorProcessor : public juce::AudioProcessor,
                          private juce::Timer,
                          private qm::RiffSessionOwner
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
    // A user preset: the state with its name inside.
    juce::MemoryBlock presetState (const std::string& name);
    // Loads a preset's state (read from `file`, if from one) as one step of history; returns why
    // not. `keepRiff`: only the sound (the synth's parameters and the wave); the riff, its
    // settings, seed, slots and locks stay.
    std::string loadPreset (const juce::MemoryBlock& state, bool keepRiff, const std::string& file = {});
    // A factory program, as one step of history; `keepRiff` as above. Without it, the same as the
    // host's program change.
    void loadProgram (int index, bool keepRiff);
    // The preset the sound came from: a factory program, or a user preset (its name, and its file
    // when it was loaded from or saved to one), and whether the sound changed since.
    struct PresetInUse
    {
        bool user = false;
        int program = 0;
        std::string name, file;
        bool edited = false;
    };
    PresetInUse presetInUse() const;
    // The sound was just saved as this user preset: it is the one in use, unchanged.
    void presetSaved (const std::string& name, const std::string& file);
    // The user preset in use was renamed: its new name and file; the sound may still differ.
    void presetRenamed (const std::string& name, const std::string& file);
    // The user preset in use was deleted: the sound is kept, under its name, as not saved.
    void presetDeleted();
    // A/B compare: the sound (the synth's parameters and the wave) in use is slot A (0) or B (1);
    // switching keeps it and brings the other; copying A to B (from 0) or B to A (from 1).
    int activeSound() const { return compare.active(); }
    void compareSound (int slot);
    void copySound (int from);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // --- the parts (message thread unless marked) ---
    qm::RiffSession& riff() { return riffSession; }
    const qm::RiffSession& riff() const { return riffSession; }
    qm::WaveSession& wave() { return waveSession; }
    const qm::WaveSession& wave() const { return waveSession; }
    HostTransport& transport() { return hostTransport; }
    const QuillmorShown& shown() const { return published; }
    // Tests and benchmarks of the editor stand in for the audio thread here.
    QuillmorShown& publishedForTest() { return published; }
    juce::AudioProcessorValueTreeState& parameterTree() { return apvts; }
    const juce::AudioProcessorValueTreeState& parameterTree() const { return apvts; }
    juce::MidiKeyboardState& keyboard() { return keyboardState; } // any thread
    // The engine as it stands (tests and benchmarks read it between blocks).
    const qm::BassEngine& engine() const { return bass; }
    bool setRenderPath (qm::BassEngine::RenderPath path) { return bass.setRenderPath (path); }

    // Parameter value by ID, in real units.
    float param (const char* id) const;
    // Sets a parameter by real value, notifying the host.
    void setParam (const char* id, float realValue);
    // Whether a generator setting moved since the last tick; the request is taken (the
    // command-line tool makes the riff itself).
    bool takeRegenRequest() { return regenRequested.exchange (false); }

    // "MIDI out only": the riff is sent as MIDI and the synth is muted, its voice not even run.
    // Kept in the state (only when set).
    bool midiOutOnly() const { return midiOnly.load (std::memory_order_relaxed); }
    void setMidiOutOnly (bool on);

    // The quality: 0 Standard, 1 HQ (the bending stages at 2x the rate), 2 Ultra (at 4x). An
    // instance's setting: kept in its state (only when not Standard), not in presets.
    static constexpr int kNumQualities = 3;
    static const char* qualityName (int quality);
    int quality() const { return qualityMode.load (std::memory_order_relaxed); }
    void setQuality (int quality);
    // The host compensates the higher qualities' delay (their limiter looks ahead).
    void reportLatency();

    // The riff as a MIDI file in the user's music folder, under "Quillmor".
    juce::File exportMidi();
    // The written file, or no file (File()) when it could not be written.
    juce::File exportMidiTo (const juce::File& folder);
    // How late odd steps sound now, in steps: the export places notes where the engine plays them.
    double swingSteps() const;
    // Tells the host that data outside the parameters changed, so it saves the session.
    void notifyNonParameterStateChanged();

    // Runs the 50 ms tick by hand (tests and the command-line tool have no message loop).
    void runTimerTick() { timerCallback(); }
    // The same at a given time on the millisecond counter (tests of what counts as one change).
    void runTimerTick (juce::uint32 nowMs) { settingsTick (nowMs); }

private:
    // What the riff session asks of the processor.
    qm::GenParams generatorSettings() const override;
    void captureSound (qm::RiffSnapshot& into) const override;
    void applyGeneratorSettings (const float* gen) override;
    void restoreSound (const qm::RiffSnapshot& s) override;
    void riffStateChanged() override { notifyNonParameterStateChanged(); }

    // The state, naming the user preset in use (none: empty) and whether its sound changed since.
    juce::ValueTree stateTree (const juce::String& presetName, bool edited);
    SoundRecord currentSound() const;
    void applySound (const SoundRecord& r);
    static void writeWaitingSound (juce::ValueTree& state, const SoundRecord& sound);
    bool readWaitingSound (const juce::ValueTree& loaded, SoundRecord& sound) const;
    std::string restore (const void* data, size_t sizeInBytes, bool asStep, const std::string& presetFile);
    void parameterMoved (bool riffSetting, bool soundSetting);
    void timerCallback() override;
    void settingsTick (juce::uint32 nowMs);
    void applyProgram (int index, bool soundOnly);
    void copySettingsToEngine();
    float readParam (qm::Param p) const;
    void renderStretch (float* left, float* right, int start, int end, const qm::TableSet& set);
    void catchUp (double hostBeat, int samples, const qm::TableSet& set);
    void handleMidi (const juce::uint8* data, int numBytes);

    // Sized at construction too, so a host that renders before preparing still gets sound.
    static constexpr int kMinScratch = 1024;
    static constexpr int kKeyboardEventBytes = 4096;
    static const char* const listenedIds[qm::RiffSnapshot::kGenSettings];

    // One listener a parameter, which knows what its parameter is part of: a change (on any
    // thread, the audio thread included when a host automates) sets flags, with no search by name.
    struct ParameterWatch : juce::AudioProcessorValueTreeState::Listener
    {
        QuillmorProcessor* owner = nullptr;
        bool riffSetting = false, soundSetting = false;
        void parameterChanged (const juce::String&, float) override { owner->parameterMoved (riffSetting, soundSetting); }
    };
    std::array<ParameterWatch, qm::kNumParams> watches;

    juce::AudioProcessorValueTreeState apvts;
    std::array<std::atomic<float>*, qm::kNumParams> raw {};
    std::array<juce::NormalisableRange<float>, qm::kNumParams> ranges {};
    qm::WaveSession waveSession;
    qm::RiffSession riffSession { *this };
    HostTransport hostTransport;
    LiveMidiOut liveMidi;
    qm::BassEngine bass;
    QuillmorShown published;
    SoundCompare compare;
    juce::MidiKeyboardState keyboardState;
    juce::MidiBuffer keyboardEvents; // the on-screen keyboard's events for the current block
    std::vector<float> scratchRight = std::vector<float> ((size_t) kMinScratch, 0.0f);
    std::vector<float> catchUpLeft, catchUpRight; // as long as the highest quality's latency
    std::atomic<bool> regenRequested { false };
    std::atomic<bool> soundChanged { false }; // a parameter moved since the last tick
    std::atomic<bool> midiOnly { false };
    std::atomic<int> qualityMode { 0 };
    double sampleRate = 48000.0;
    int32_t currentProgram = 0;
    // The user preset in use (no name: the factory program `currentProgram`), and whether a sound
    // parameter or the wave changed since it was loaded (any thread sets it).
    // Set on the message thread and read where a host saves the state, which some hosts do from
    // another thread: behind a lock of its own (never taken by the audio thread).
    struct UserPreset
    {
        std::string name, file;
    };
    UserPreset userPreset() const;
    // The name cleaned as a state can hold it; no name clears the file too.
    void setUserPreset (const std::string& name, const std::string& file);
    mutable std::mutex userPresetLock;
    UserPreset userPresetValue;
    std::atomic<bool> presetEdited { false };
    // Whether the A/B sound that waits differs from the preset in use (message thread): a switch
    // brings its mark back with it. Unknown after a load: it differs.
    std::atomic<bool> waitingSoundEdited { true };
    float peakHold = 0.0f, loadAvg = 0.0f;
    float outputDb = 0.0f, outputGain = 1.0f; // the output gain, recomputed only when its dB value moves
    // The last MIDI file written and what it holds, so that an unchanged riff reuses its file.
    juce::File lastMidiFile;
    juce::MemoryBlock lastMidiContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillmorProcessor)
};
