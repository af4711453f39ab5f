#pragma once
// The bass engine: the riff clock, the voice and the output chain, composed, and the render loop
// that runs them. Audio thread only, apart from prepare(), which the host calls while no block runs.
#include "engine/EngineSettings.h"
#include "engine/OutputChain.h"
#include "engine/Oversampler.h"
#include "engine/RiffClock.h"
#include "engine/Voice.h"
#include "engine/WaveTables.h"
#include <algorithm>
#include <cstdint>

namespace qm
{
struct FastMath;
struct FastMathFused;

class BassEngine
{
public:
    BassEngine();
    BassEngine (const BassEngine&) = delete;
    BassEngine& operator= (const BassEngine&) = delete;

    // Copied in by the processor once per block.
    EngineSettings settings;
    // The parts. The clock starts and ends the voice's notes; the voice feeds the output chain.
    RiffClock clock;
    Voice voice;
    OutputChain outputChain;

    // Skip the per-sample work while nothing can sound (tests turn it off to compare).
    bool idleSkip = true;
    uint64_t idleSamplesSkipped = 0;
    bool lastCallSilent = false; // the last process() call wrote only zeros

    // Engine preparation and clock reset for a (new) sample rate. Allocates.
    void prepare (double newSampleRate);
    float sampleRate() const { return rate; }

    // The block's musical position and whether the host plays, with clock.bpm already set. A
    // note's gate keeps its remaining time across stops and jumps; in "Auto (host)" a stop ends
    // it. Starts and jumps set the free-running modulations from the position.
    void setTransport (double newBeatPos, bool playing);

    // MIDI handling of the block (channel ignored).
    void noteOn (int note, int velocity127);
    void noteOff (int note);
    void allNotesOff();
    void pitchWheel (int value14);

    // audio thread: renders numSamples into left and right, running the riff clock per sample.
    void process (float* left, float* right, int numSamples, const TableSet& tables);
    // audio thread: only the riff clock for numSamples, with its live MIDI; no sound is made
    // ("MIDI out only"). Notes it starts leave the voice silent.
    void processClockOnly (int numSamples);

    // The render loop is built twice: for every x86-64 CPU, and for x86-64-v3 (AVX2 and fused
    // multiply-add), which the constructor picks where the CPU has it. Both render the same
    // sound to within rounding; each is repeatable on its own.
    enum class RenderPath { baseline, fused };
    RenderPath renderPath() const { return path; }
    static bool cpuHasFusedPath();
    // Picks a path (tests compare them); false, and no change, where the CPU lacks it.
    bool setRenderPath (RenderPath p);
    // The same chain on the C maths library; the reference for the fast path.
    void processReference (float* left, float* right, int numSamples, const TableSet& tables);

    // The samples the output is delayed by: the higher qualities' limiter looks ahead, and their
    // rate's filters delay by a whole number of samples more (see Region).
    static constexpr int kRateDelay[3] = { 0, 4, 5 };
    static int latencyAt (double sampleRate, int quality)
    {
        return quality > 0 ? TruePeakLimiter::latencyAt (sampleRate) + kRateDelay[std::min (quality, 2)] : 0;
    }
    int latencySamples() const { return quality > 0 ? outputChain.truePeak().latency() + kRateDelay[quality] : 0; }

    // Whether the riff is running now, and the root and step shown for it (or -1).
    bool riffRunning() const { return clock.running (settings); }
    int shownRoot() const { return clock.shownRoot (settings); }
    int shownStep() const { return clock.shownStep (settings); }

private:
    RenderPath path = RenderPath::baseline;
    float rate = 48000.0f;
    bool renderedBefore = false; // the last call rendered (was not skipped as idle)

    template <class M, bool Fused>
    void processImpl (float* left, float* right, int numSamples, const TableSet& tables);
    // The clock and the voice over a stretch of samples, and the output chain over it after.
    template <class M, bool Fused>
    void voiceStretch (const VoiceBlock<M>& b, const TableSet& tables, Stretch& st);
    void voiceStretchFused (const VoiceBlock<FastMathFused>& b, const TableSet& tables, Stretch& st);
    void outputStretchFused (const OutputBlock& b, const Stretch& st, float* __restrict left, float* __restrict right);
    // --- the higher qualities ---
    // The quality rendering now (settings.quality, held to 0..2). A change while sounding fades
    // from the old quality's ladder and front to the new one's over kFadeLength samples, and
    // between Standard's limiter and the higher qualities' (which delays the output).
    int quality = 0;
    static constexpr int kFadeLength = 64;
    // Between Standard's undelayed output and the higher qualities' delayed one: two copies a
    // millisecond apart, crossfaded over 6 ms so the fade itself adds no step.
    int delayFadeLength = 288;
    // The ladder's input and the dry sub up to the higher rate, the front's output back down.
    // With the wavetable folded, its wave goes up before the fold (waveUp) and driveUp takes the
    // rest of the drive.
    // Oscillator 2, made at the higher rate, waits in osc2Delay as long as the upsampling delays
    // what goes up with it.
    // The filters up and down delay what passes them by a fraction of a sample more than whole
    // ones (2.8 at 2x, 3.6 at 4x, and a little more through the ladder at that rate): the front's
    // output waits one sample more at its rate, so that both qualities come out about kRateDelay
    // late (within a third of a sample on the factory programs), and the clean signal the low
    // keep takes waits exactly that, so that its lows stay with the rest.
    struct Region
    {
        Resampler driveUp, dryUp, frontDown, waveUp;
        bool waveRunning = false; // waveUp has followed the wave up to now
        static constexpr int kOsc2DelayMax = 8;
        float osc2Delay[kOsc2DelayMax] = {};
        bool osc2Running = false;
        static constexpr int kCleanKept = 8; // the last clean samples, newest last
        float cleanKept[kCleanKept] = {};
        float highKept = 0.0f; // the last front output at the higher rate
        static constexpr int kDryKept = 4;
        float dryKept[kDryKept] = {}; // the sub's last samples at the higher rate, newest last
        bool delaysSilent() const;
    } region;
    static_assert (kRateDelay[2] <= Region::kCleanKept);
    // This call's higher qualities fold the wave (by foldMul), and Ultra makes oscillator 2, at
    // their own rate.
    bool foldLater = false, osc2Later = false;
    float foldMul = 0.0f;
    template <int Factor>
    float driveUpIn (const LadderInput& x) const;
    template <class M, int Factor>
    void osc2AtRate (const LadderInput* in, int n, float* high);
    struct Fade
    {
        int from = 0, left = 0, done = 0;
        bool primeNew = false;
        Voice::LadderState ladder;
        OutputChain::FrontState front;
        Region region;
        // From Standard up, the output crossfades after the true-peak limiter's delay has filled.
        int lead = 0;
    } fade;
    bool regionQuiet = true; // every state of `region` is zero
    void startQuality();
    // The voice over a stretch, its ladder's inputs kept for the quality's own ladder.
    template <class M>
    void voiceInputs (const VoiceBlock<M>& b, const TableSet& tables, Stretch& st, LadderInput* in, bool* active);
    // The ladder and the front at a quality, into the front's output at the base rate.
    template <class M, int Factor>
    void runRegion (const OutputBlock& ob, const Stretch& st, const LadderInput* in, const bool* active, float* mid, float* keepMix,
                    float* clean);
    template <class M>
    void runRegionAt (int q, const OutputBlock& ob, const Stretch& st, const LadderInput* in, const bool* active, float* mid,
                      float* keepMix, float* clean);
    template <int Factor>
    void delayClean (const float* in, int n, float* out);
    template <class M>
    void qualityStretch (const VoiceBlock<M>& vb, const OutputBlock& ob, const TableSet& tables, Stretch& st, float* left, float* right);
    void qualityStretchFused (const VoiceBlock<FastMathFused>& vb, const OutputBlock& ob, const TableSet& tables, Stretch& st, float* left,
                              float* right);
    void swapFade();
    void limitAt (int q, float* left, float* right, int n);
    [[gnu::always_inline]] inline void clockSample (NoteEvent& ev, int& quiet, int samplesLeft);
    // The clock's note events reach the voice.
    void apply (const NoteEvent& ev);
    void syncFreeRunning (double atBeat);
};
} // namespace qm
