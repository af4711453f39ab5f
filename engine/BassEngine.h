#pragma once
#include "engine/CoefficientRamp.h"
#include "engine/RiffMidiOut.h"
#include "engine/WaveTables.h"
#include "generator/Pattern.h"
#include <cmath>
#include <cstdint>
#include <vector>

namespace qm
{
struct FastMath;

// Keys held down, oldest first; duplicates allowed. Fixed capacity so the audio
// thread never allocates: when full, the oldest key makes room.
struct HeldNotes
{
    static constexpr int kCapacity = 128;
    int notes[kCapacity];
    int count = 0;

    bool empty() const { return count == 0; }
    int last() const { return notes[count - 1]; }
    void clear() { count = 0; }
    void push (int n);
    void removeAll (int n);
};

// Growl formant filter: two state-variable band-passes.
struct Growl
{
    float ic1[2] = { 0, 0 }, ic2[2] = { 0, 0 };
    float a1[2] = { 0, 0 }, a2[2] = { 0, 0 }, a3[2] = { 0, 0 };
    static constexpr float kDamp[2] = { 1.0f / 6.0f, 1.0f / 8.0f };

    // Exact coefficients for a vowel position.
    template <class M>
    void set (float vowelPos, float sampleRate);
    // The coefficients for a position near the last set's, without its tangents.
    template <class M>
    void follow (float vowelPos, float sampleRate);

private:
    static void formantAngles (float vowelPos, float sampleRate, float angle[2]);
    float baseAngle[2] = { 0, 0 }, baseTan[2] = { 0, 0 }; // the last set's prewarped frequencies
};

// The monophonic bass voice with its riff clock. Audio thread only, apart from
// prepare(), which the host calls while no block runs.
class BassEngine
{
public:
    BassEngine();
    BassEngine (const BassEngine&) = delete;
    BassEngine& operator= (const BassEngine&) = delete;

    // --- settings, copied in once per block ---
    float styleSwing = 0.0f;
    float sampleRate = 48000.0f;
    float wtLevel = 0.8f;
    int wtOct = 0;
    float warp = 0.0f, fold = 0.0f;
    int unison = 1;
    float uniDetune = 0.2f;
    int osc2Shape = 0;
    float osc2Level = 0.0f;
    int osc2Semi = 0;
    float osc2Detune = 0.15f;
    float subLevel = 0.6f;
    int subOct = -1, subShape = 0;
    float noise = 0.0f;
    float cutoff = 900.0f, reso = 0.35f, envAmt = 0.5f, fDecay = 0.25f, accentAmt = 0.5f, keyTrack = 0.3f, drive = 0.2f;
    float ampA = 0.002f, ampD = 0.3f, ampS = 0.8f, ampR = 0.08f, glide = 0.06f;
    int lfoDiv = 3, lfoShape = 0;
    float wobbleCut = 0.0f, wobbleGrowl = 0.0f, growlMix = 0.0f, vowel = 0.3f;
    int distType = 0;
    float distDrive = 0.2f, distMix = 0.5f, subKeep = 0.6f, width = 0.3f;
    float output = 1.0f; // linear gain
    int playMode = 0, key = 0, scale = 0;
    float gate = 0.8f, swing = 0.0f, rootOct = 1.0f;

    // --- riff and clock ---
    Pattern pattern;
    double bpm = 120.0;
    bool hostPlaying = false;
    double beatPos = 0.0, freeBeatPos = 0.0, gateOffBeat = -1.0;
    // Moves the clock to a position (a host jump, a riff restart). Between such moves the position
    // is an origin plus a count of samples, so each sample's position, and with it every step
    // and gate decision, is the same however the host cuts the stream into blocks.
    void setBeat (double position);
    int64_t lastStep = -1;
    int curStep = 0;
    // The riff as live MIDI, sent as the clock reaches each note (off unless enabled); its events
    // are collected per process() call.
    RiffMidiOut midiOut;
    // Whether the riff is running now: the host plays in "Auto (host)", or a key is held or latched.
    bool riffRunning() const;
    int riffRoot() const; // the root it runs on (valid while it runs)
    HeldNotes heldNotes;
    int latchedNote = -1;
    float pitchBend = 0.0f;

    // --- note control ---
    float targetPitch = 0.0f, pitch = 0.0f, glideCoef = 1.0f;
    float glideLog2Keep = -126.0f; // log2 (1 - glideCoef): the share of the distance a sample keeps
    int ampStage = 0;
    float ampLevel = 0.0f, filterEnv = 0.0f, accentEnv = 0.0f, velocity = 0.0f;
    bool accentOn = false, gateOn = false, voiceActive = false;
    int lfoDivOverride = -1;
    // The note's gain from velocity and accent, without the amplitude envelope.
    float noteGainNow() const
    {
        const float A = accentOn ? accentAmt : 0.0f;
        return (1.0f + 0.5f * A * accentEnv) * (0.55f + 0.45f * velocity);
    }
    float gainFrom = 0.0f, gainBlend = 0.0f; // a note's gain gliding from the last note's
    float lfoPhase = 0.0f, lfoValue = 0.0f;

    // Skip the per-sample work while nothing can sound (tests turn it off to compare).
    bool idleSkip = true;
    uint64_t idleSamplesSkipped = 0;
    bool lastCallSilent = false; // the last process() call wrote only zeros

    // audio thread: the block's musical position and whether the host plays, with bpm already
    // set. A note's gate keeps its remaining time across stops and jumps; in "Auto (host)" a stop
    // ends it. Starts and jumps set the free-running modulations from the position.
    void setTransport (double newBeatPos, bool playing);

    // Engine preparation and clock reset for a (new) sample rate. Allocates.
    void prepare (double newSampleRate);

    // audio thread: only the riff clock for numSamples, with its live MIDI; no sound is made
    // ("MIDI out only"). Notes it starts leave the voice as the clock sets it.
    void processClockOnly (int numSamples);

    // audio thread: renders numSamples into left and right, running the riff clock per sample.
    void process (float* left, float* right, int numSamples, const TableSet& tables);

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

    void startNote (float notePitch, float noteVelocity, bool accent, bool legato);
    void releaseNote();

    // MIDI handling of the block (channel ignored).
    void noteOn (int note, int velocity127);
    void noteOff (int note);
    void allNotesOff();
    void pitchWheel (int value14);

    // The root the riff runs on for display, or -1.
    int shownRoot() const;
    int shownStep() const;


private:
    RenderPath path = RenderPath::baseline;
    template <class M, bool Fused>
    void processImpl (float* left, float* right, int numSamples, const TableSet& tables);
    template <class M>
    struct Block;
    // A stretch of samples: what the voice hands the output chain.
    struct Stretch;
    struct HighPassState;
    struct OutputState;
    struct VoiceLevels;
    OutputState outputState() const;
    void setOutputState (const OutputState& o);
    template <class M>
    void voiceStretch (const Block<M>& b, const TableSet& tables, Stretch& st);
    template <class M, bool FusedSubsonic = false>
    void outputStretch (const Block<M>& b, const Stretch& st, float* __restrict left, float* __restrict right);
    void voiceStretchFused (const Block<FastMath>& b, const TableSet& tables, Stretch& st);
    void outputStretchFused (const Block<FastMath>& b, const Stretch& st, float* __restrict left, float* __restrict right);
    template <class M>
    void prepareBlock (Block<M>& b) const;
    bool clockStep (double beatsPerSample);
    void advanceClock (int64_t samples);
    void syncClockRate (double beatsPerSample);
    double beatsPerSample() const;
    void updateCrushPeriod();
    void syncFreeRunning (double atBeat);
    bool clockIdle() const;
    bool outputQuiet() const;
    template <class M>
    void modCoefficients (const Block<M>& b, float wob, float fEnv, float aEnv, float kTrack, float& g, float& kLimit) const;
    template <class M>
    float wobbleAt (float phase) const;
    // The piece of the wobble a phase in the lower or upper half lies on, continued past its end.
    template <class M>
    float wobbleOnPiece (float phase, bool upperHalf) const;
    template <class M>
    void startModRamp (const Block<M>& b, int lfoDivIndex);
    // The ladder filter's input for one sample, and the gains its output and the dry sub get.
    struct LadderInput
    {
        float drive, g, k, wet, dry;
    };
    template <class M>
    [[gnu::always_inline]] inline void voiceSample (const Block<M>& b, const TableSet& tables, VoiceLevels& L, bool& levelsMoving,
                                                    LadderInput& ladder, float& cleanOut);
    template <class M>
    [[gnu::always_inline]] inline float ladderSample (const LadderInput& in);
    // The output chain in three passes over a stretch: growl, distortion and low keep per sample;
    // the sub-sonic high-pass over the whole stretch (its recursions then overlap the other
    // passes' work); width, gain and limiter per sample.
    template <class M>
    [[gnu::always_inline]] inline float outputFront (const Block<M>& b, OutputState& o, float x, float cl);
    template <class M>
    [[gnu::always_inline]] static inline void subsonicPass (const Block<M>& b, HighPassState& h, float* x, int n);
    static void subsonicPassFused (const Block<FastMath>& b, HighPassState& h, float* x, int n);
    template <class M>
    [[gnu::always_inline]] inline void outputBack (const Block<M>& b, OutputState& o, float x, float& outL, float& outR);
    void sanitise();
    // The width modulation's phase is set exactly every kWidthExactEvery samples of its count and
    // turned by a fixed angle in between.
    static constexpr int kWidthExactEvery = 64;
    template <class M>
    [[gnu::noinline]] static void widthPhaseAt (const Block<M>& b, uint64_t count, float& sn, float& cs);
    template <class M>
    static void turnWidthPhase (const Block<M>& b, float& sn, float& cs);

    int clockSample = 0; // the sample of the current process() call that the clock is at
    // the clock's position: beatPos = clockOrigin + clockTicks * clockBps
    double clockOrigin = 0.0, clockBps = 0.0;
    int64_t clockTicks = 0;
    // the output gain as it glides to the setting, so that automation never steps; < 0: not yet set
    float outGainNow = -1.0f;
    // The output chain's mixes as they glide to their settings, for the same reason.
    struct Mixes
    {
        float growl = 0.0f, dist = 0.0f, keep = 0.0f, width = 0.0f;
        bool operator== (const Mixes& o) const { return growl == o.growl && dist == o.dist && keep == o.keep && width == o.width; }
    };
    Mixes mixNow;
    bool mixNowSet = false;
    Mixes mixTargets() const { return { growlMix, distMix, subKeep, width }; }
    // The voice's levels and the ladder's drive as they glide to their settings. At rest each is
    // its setting. (The cutoff needs no glide: the ladder's output is its state, which does not
    // jump when the coefficient does, and the coefficient ramps between exact points.)
    struct VoiceLevels
    {
        float wt = 0.0f, osc2 = 0.0f, sub = 0.0f, noise = 0.0f, driveIn = 0.0f, filterOut = 0.0f;
        bool operator== (const VoiceLevels& o) const
        {
            return wt == o.wt && osc2 == o.osc2 && sub == o.sub && noise == o.noise && driveIn == o.driveIn && filterOut == o.filterOut;
        }
    };
    VoiceLevels levelsNow;
    bool levelsNowSet = false, levelsGliding = false;
    VoiceLevels levelTargets() const;
    // The width's delay line holds nothing stale: it is cleared when the width comes on again.
    bool widthWasOn = false;
    float widthLineIn = 1.0f; // gain into the line, gliding up from 0 after the width comes on
    bool renderedBefore = false; // the last call rendered (was not skipped as idle)
    // oscillators
    float uniPhase[4] = { 0, 0, 0, 0 };
    float osc2PhaseA = 0.0f, osc2PhaseB = 0.0f, subPhase = 0.0f;
    uint32_t noiseState = 30583;
    float cachedP = 1.0e30f, cachedF = 0.0f, cachedInc = 0.0f, cachedKeyTrack = 0.0f;
    int cachedTable = 0;
    // filter
    float y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    float ty1 = 0, ty2 = 0, ty3 = 0, ty4 = 0; // tanh of the stage states, reused next sample
    float cleanState = 0.0f, cleanCoef = 0.0f;
    // modulated coefficients, ramped between exact values (see startModRamp)
    int modLeft = 0; // samples before the next exact value; 0 forces one
    CoefficientRamp modG, modK; // cutoff coefficient and feedback limit, before range and limit apply
    CoefficientRamp modWob; // the wobble's value, for the growl
    bool modGrowl = false; // the growl's coefficients ramp with them
    // What a voice sample asks of the growl's coefficients; the output chain, run after the
    // voice over a stretch of samples, applies it at the same sample.
    struct GrowlMove
    {
        enum Kind : uint8_t { none, follow, exact } kind = none;
        float vowelPos = 0.0f;
    } growlMove;
    // output chain
    Growl growl;
    // The crush holds a sample for crushPeriod samples at 48 kHz, the same time at any rate: a
    // new value is taken wherever the hold's index, counted in time, moves on.
    uint64_t crushCount = 0, crushIndex = ~(uint64_t) 0;
    int crushPeriod = 1;
    uint64_t crushDen = 48000; // crushPeriod * the rate in Hz
    uint64_t crushIndexAt (uint64_t count) const
    {
        return (count / crushDen) * 48000u + ((count % crushDen) * 48000u) / crushDen;
    }
    float crushHeld = 0.0f;
    float keepH1 = 0, keepH2 = 0, keepL1 = 0, keepL2 = 0;
    float widthSplit = 0.0f;
    // DC and sub-sonic high-pass before the width and the limiter: three second-order sections
    // (sixth-order Butterworth at 25 Hz: -0.2 dB at C1, 32.7 Hz, and -22 dB at 16 Hz), in
    // double, since at a few hertz single precision rounds badly.
    static constexpr int kSubsonicSections = 3;
    static constexpr float kSubsonicHz = 25.0f;
    // Each section is b0 (1 - 2/z + 1/z^2) / (1 + a1/z + a2/z^2): its zeros as two differences,
    // then its poles; the sections' gains are applied once, as one product, at the end. (Taking
    // all six zeros first and all poles after rounds a thousand times worse.)
    struct HighPassState
    {
        double d[2 * kSubsonicSections] = {}; // each section's first and second difference's last input
        double y1[kSubsonicSections] = {}, y2[kSubsonicSections] = {};
        template <class F>
        void forEach (F&& f)
        {
            for (double& v : d)
                f (v);
            for (int k = 0; k < kSubsonicSections; ++k)
            {
                f (y1[k]);
                f (y2[k]);
            }
        }
        bool silent() const
        {
            bool zero = true;
            for (double v : d)
                zero = zero && v == 0.0;
            for (int k = 0; k < kSubsonicSections; ++k)
                zero = zero && y1[k] == 0.0 && y2[k] == 0.0;
            return zero;
        }
    } subsonic;
    bool subsonicFinite()
    {
        double sum = 0.0;
        subsonic.forEach ([&sum] (double& v) { sum += v; });
        return std::isfinite (sum);
    }
    std::vector<float> delay;
    int delayMask = 0, delayWrite = 0;
    int delayZeroRun = 0; // consecutive zeros written; the line is silent once it reaches its length
    uint64_t widthSamples = 0; // modulation phase as a sample count, so idle stretches can skip it exactly
    float widthSin = 0.0f, widthCos = 1.0f; // sin and cos of the modulation phase, turned per sample
};
} // namespace qm
