#pragma once
// The monophonic voice: glide, wavetable with unison, warp and fold, oscillator 2, sub, noise,
// the envelopes, the wobble and the ladder filter. Its per-sample step is inline here, so it
// inlines into the engine's render loop.
#include "engine/CoefficientRamp.h"
#include "engine/EngineDsp.h"
#include "engine/EngineSettings.h"
#include "engine/Stretch.h"
#include "engine/WaveTables.h"
#include <cstdint>

namespace qm
{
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
    static VoiceLevels targets (const EngineSettings& s);
};

// The levels as they stand during a stretch: kept in registers, not reread from the voice.
struct LevelsNow
{
    VoiceLevels levels;
    bool moving = false;
};

// Everything the voice needs that depends only on the settings and the rate, worked out once per
// engine call.
template <class M>
struct VoiceBlock
{
    float lfoInc[8];
    float ampAttackA, ampDecayA, ampReleaseA, filterMul, filterMulAccent, accentMul;
    // the same over half a ramp of M::kModStep samples, and as powers of two for shorter ramps
    float filterMulHalf, filterMulAccentHalf, accentMulHalf;
    float filterLog2Mul, filterLog2MulAccent, accentLog2Mul;
    int voices;
    float uniRatio[4], uniNorm;
    float wtMul, warpK, warpHi, foldMul;
    bool warpOn, foldOn, osc2On, noiseOn;
    // The higher qualities fold (and Ultra runs oscillator 2) at their own rate: the voice also
    // hands over the wave before its fold and oscillator 2's phases, and the rest of the drive
    // without them (set by the engine, never in Standard).
    bool foldLater = false, osc2Later = false;
    float osc2Mul, osc2DetA, osc2DetB, osc2SawDet;
    float subMul;
    VoiceLevels levels; // the settings the voice's levels glide to
    float levelGlide;   // per sample, of the distance to them
    float resK, invResK, invOnePlusResK, maxCutoff, invRate, kneeG, minG, maxG;
    bool lfoNeeded;  // something listens to the wobble
    bool growlMoves; // the output chain's growl follows the wobble
    float ampHeardA;    // per sample, of the distance from the heard envelope to the envelope
    float gainBlendMul; // per sample, of what is left of a note start's gain glide
    float envBlendMul;  // the same for the filter envelope's and the accent's part of the cutoff
};

// The ladder filter's input for one sample, and the gains its output and the dry sub get. With
// the fold or oscillator 2 left to the higher rate, also the wave before its fold and its gain
// into the ladder, oscillator 2's phases before this sample's step, its steps and its gain, and
// the rest of the drive.
struct LadderInput
{
    float drive, g, k, wet, dry;
    float wave, waveGain, rest;
    float osc2PhaseA, osc2PhaseB, osc2IncA, osc2IncB, osc2Gain;
    float osc2Drive; // oscillator 2's part of the drive at this rate, for a rate that adds it back
    float driveSig, driveGain; // the drive's two factors (drive is their product)
};

// The ladder filter: four saturating one-poles with global feedback, and its state. The render
// loop steps a copy of it held in registers over a stretch; the voice keeps it between stretches.
struct Ladder
{
    float y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    float ty1 = 0, ty2 = 0, ty3 = 0, ty4 = 0; // tanh of the stage states, reused next sample

    // One step: its last stage's output. At Factor times the rate the same cutoff takes the
    // coefficient from Voice::ladderCoefficientAt.
    template <class M>
    [[gnu::always_inline]] inline float step (float drive, float g, float k)
    {
        const Step s = begin<M> (drive, g, k);
        stage2<M> (s);
        stage3<M> (s);
        return finish<M> (s);
    }
    // The same step stage by stage, so that a render loop can put other work between the stages:
    // the chain through them sets the pace, and what waits beside it in the core's queues is
    // what runs meanwhile.
    struct Step
    {
        float g, r2, r3, r4;
    };
    template <class M>
    [[gnu::always_inline]] inline Step begin (float drive, float g, float k);
    // The first stage for the feedback's difference x = drive - k y4, formed by the caller.
    template <class M>
    [[gnu::always_inline]] inline Step beginAt (float x, float g);
    template <class M>
    [[gnu::always_inline]] inline void stage2 (const Step& s);
    template <class M>
    [[gnu::always_inline]] inline void stage3 (const Step& s);
    template <class M>
    [[gnu::always_inline]] inline float finish (const Step& s);
    // The step for one sample's input: the voice's output.
    template <class M>
    [[gnu::always_inline]] inline float sample (const LadderInput& in)
    {
        return in.dry + in.wet * step<M> (in.drive, in.g, in.k);
    }
    void clear() { *this = Ladder {}; }
};

class Voice
{
public:
    // --- the note ---
    float targetPitch = 0.0f, pitch = 0.0f, glideCoef = 1.0f;
    float glideLog2Keep = -126.0f; // log2 (1 - glideCoef): the share of the distance a sample keeps
    int ampStage = 0;
    float ampLevel = 0.0f, filterEnv = 0.0f, accentEnv = 0.0f, velocity = 0.0f;
    // The envelope as heard: ampLevel through a one-pole, so that no change of stage (the
    // attack's end, a release, a start from silence) puts a corner in the sound. A corner's
    // curvature grows with the rate, and so does the tick it makes; a rounding this short leaves
    // the attack's punch where it was.
    static constexpr float kAmpHeardSeconds = 0.0002f;
    float ampHeard = 0.0f;
    bool accentOn = false, gateOn = false, active = false;
    int lfoDivOverride = -1;
    float pitchBend = 0.0f; // semitones
    // A note's gain gliding from the last note's. Each blend (what is left of the old value) falls
    // along an S, a second one-pole following the first (`…Lead`): it leaves the old value with
    // no corner, which a one-pole's sudden slope at the start made (a tick at every change of
    // velocity or accent over a sounding voice, its curvature growing with the rate).
    float gainFrom = 0.0f, gainBlend = 0.0f, gainBlendLead = 0.0f;
    // The envelopes' and the accent's part of the cutoff (in octaves) gliding from the last note's:
    // over a sounding voice they start over, and the jump stepped the filter's coefficient, its
    // feedback limit and the pass-band make-up in one sample (a click on accented slides).
    float envFrom = 0.0f, envBlend = 0.0f, envBlendLead = 0.0f;
    float lfoPhase = 0.0f, lfoValue = 0.0f;
    // What this sample asks of the growl (set by the step, read by the engine for the output chain).
    GrowlMove growlMove;

    // A (new) sample rate: the filter and the ramps start from rest.
    void prepare (float sampleRate);
    template <class M>
    void prepareBlock (VoiceBlock<M>& b, const EngineSettings& s, double beatsPerSample, bool growlOn) const;
    // Before a rendered call: the levels start at their settings the first time, the pitch's
    // derived values are worked out again. `growlHeld`: the growl sounds at a fixed vowel, which
    // the output chain sets itself; the voice moves it no more.
    template <class M>
    void beginCall (const VoiceBlock<M>& b, bool growlHeld);
    // An idle call: nothing sounds, so the levels stand at their settings.
    void settleLevels (const EngineSettings& s);

    void startNote (const EngineSettings& s, float notePitch, float noteVelocity, bool accent, bool legato);
    void releaseNote();
    // Quiet at once (the synth was muted).
    void silence();
    // From silence, what runs freely starts as in a fresh instance at this sample count.
    void syncFreeRunning (uint64_t at);
    // A state gone to infinity or NaN starts over.
    void sanitise();

    // One sample of a blend's S: the lead falls as a one-pole, the blend follows it; both end
    // together once the blend is under `done`.
    static void stepBlend (float& blend, float& lead, float mul, float done)
    {
        blend = lead + mul * (blend - lead);
        lead *= mul;
        if (blend <= done)
            blend = lead = 0.0f;
    }

    // The filter envelope's and the accent's part of the cutoff, in octaves.
    float envOctaves (const EngineSettings& s, float fEnv, float aEnv) const
    {
        const float A = accentOn ? s.accentAmt : 0.0f;
        return 6.0f * s.envAmt * fEnv * (1.0f + A) + 2.0f * A * aEnv;
    }

    // The note's gain from velocity and accent, without the amplitude envelope.
    float noteGainNow (const EngineSettings& s) const
    {
        const float A = accentOn ? s.accentAmt : 0.0f;
        return (1.0f + 0.5f * A * accentEnv) * (0.55f + 0.45f * velocity);
    }

    LevelsNow levelsForStretch() const { return { levelsNow, levelsGliding }; }
    void keepLevels (const LevelsNow& l)
    {
        levelsNow = l.levels;
        levelsGliding = l.moving;
    }

    // One sample: the ladder's input, and the clean signal the output chain's low keep takes.
    template <class M>
    [[gnu::always_inline]] inline void sample (const VoiceBlock<M>& b, const EngineSettings& set, const TableSet& tables, LevelsNow& L,
                                               LadderInput& input, float& cleanOut);
    // The same sample in four parts, in this order, for a render loop that puts the ladder's
    // stages between them. What one part hands the next:
    struct SampleParts
    {
        float f, s, w, unfolded, o2, sub, noise, g, k;
    };
    template <class M>
    [[gnu::always_inline]] inline void sampleWave (const VoiceBlock<M>& b, const EngineSettings& set, const TableSet& tables, LevelsNow& L,
                                                   SampleParts& v);
    template <class M>
    [[gnu::always_inline]] inline void sampleOsc2SubNoise (const VoiceBlock<M>& b, const EngineSettings& set, const LevelsNow& L,
                                                           LadderInput& input, SampleParts& v);
    template <class M>
    [[gnu::always_inline]] inline void sampleModulation (const VoiceBlock<M>& b, const EngineSettings& set, SampleParts& v);
    template <class M>
    [[gnu::always_inline]] inline void sampleLadderInput (const VoiceBlock<M>& b, const EngineSettings& set, const LevelsNow& L,
                                                          const SampleParts& v, LadderInput& input, float& cleanOut);
    // The ladder for that sample: the voice's output.
    template <class M>
    [[gnu::always_inline]] inline float ladderSample (const LadderInput& in) { return ladder.sample<M> (in); }
    // One step of the ladder alone (see Ladder::step).
    template <class M>
    [[gnu::always_inline]] inline float ladderStep (float drive, float g, float k) { return ladder.step<M> (drive, g, k); }
    // The coefficient for a cutoff at Factor times the rate, from its coefficient at the base
    // rate: 1 - (1 - g)^(1 / Factor), in a form that keeps its precision for low cutoffs.
    template <int Factor>
    static float ladderCoefficientAt (float g)
    {
        static_assert (Factor == 1 || Factor == 2 || Factor == 4);
        if constexpr (Factor >= 2)
            g = g / (1.0f + std::sqrt (1.0f - g));
        if constexpr (Factor == 4)
            g = g / (1.0f + std::sqrt (1.0f - g));
        return g;
    }
    // The ladder's state: while one quality fades into another the ladder runs twice, once on a
    // copy of its own; Standard's render loop steps a copy of it over each stretch.
    using LadderState = Ladder;
    LadderState ladderState() const { return ladder; }
    void setLadderState (const LadderState& l) { ladder = l; }

private:
    template <class M>
    [[gnu::always_inline]] inline void modCoefficients (const VoiceBlock<M>& b, const EngineSettings& s, float wob, float fEnv, float aEnv, float kTrack, float& g,
                          float& feedback) const;
    // Inlined everywhere, so the fused path's own rounding covers them wherever they are called.
    template <class M>
    [[gnu::always_inline]] inline float wobbleAt (const EngineSettings& s, float phase) const;
    // The piece of the wobble a phase in the lower or upper half lies on, continued past its end.
    template <class M>
    [[gnu::always_inline]] inline float wobbleOnPiece (const EngineSettings& s, float phase, bool upperHalf) const;
    template <class M>
    void startModRamp (const VoiceBlock<M>& b, const EngineSettings& s, int lfoDivIndex);

    float sampleRate = 48000.0f;
    VoiceLevels levelsNow;
    bool levelsNowSet = false, levelsGliding = false;
    // oscillators
    float uniPhase[4] = { 0, 0, 0, 0 };
    float osc2PhaseA = 0.0f, osc2PhaseB = 0.0f, subPhase = 0.0f;
    uint32_t noiseState = 30583;
    float cachedP = 1.0e30f, cachedF = 0.0f, cachedInc = 0.0f, cachedKeyTrack = 0.0f;
    int cachedTable = 0;
    // filter
    Ladder ladder;
    float cleanState = 0.0f, cleanCoef = 0.0f;
    // modulated coefficients, ramped between exact values (see startModRamp)
    int modLeft = 0; // samples before the next exact value; 0 forces one
    CoefficientRamp modG, modK; // cutoff coefficient and feedback limit, before range and limit apply
    CoefficientRamp modWob; // the wobble's value, for the growl
    bool modGrowl = false; // the growl's coefficients ramp with them
};

template <class M>
void Voice::prepareBlock (VoiceBlock<M>& b, const EngineSettings& s, double beatsPerSample, bool growlOn) const
{
    using namespace dsp;
    const float sr = sampleRate;
    b.invRate = 1.0f / sr;
    for (int d = 0; d < 8; ++d)
        b.lfoInc[d] = (float) (beatsPerSample / kDivBeats[d]);

    b.ampAttackA = onePole (sr, std::max (std::max (s.ampA, 0.0005f), 1e-5f));
    b.ampHeardA = onePole (sr, kAmpHeardSeconds);
    b.ampDecayA = onePole (sr, std::max (0.25f * std::max (s.ampD, 0.005f), 1e-5f));
    b.ampReleaseA = onePole (sr, std::max (0.25f * std::max (s.ampR, 0.003f), 1e-5f));
    b.filterMul = std::exp (-1.0f / (sr * std::max (std::max (s.fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.filterMulAccent = std::exp (-1.0f / (sr * std::max (std::max (0.6f * s.fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.accentMul = std::exp (-1.0f / (sr * 0.12f));
    const float half = 0.5f * (float) M::kModStep;
    b.filterMulHalf = std::pow (b.filterMul, half);
    b.filterMulAccentHalf = std::pow (b.filterMulAccent, half);
    b.accentMulHalf = std::pow (b.accentMul, half);
    b.filterLog2Mul = std::log2 (b.filterMul);
    b.filterLog2MulAccent = std::log2 (b.filterMulAccent);
    b.accentLog2Mul = std::log2 (b.accentMul);

    b.voices = std::min (std::max (s.unison, 1), 4);
    for (int v = 0; v < 4; ++v)
        b.uniRatio[v] = 1.0f;
    if (s.unison >= 2)
        for (int v = 0; v < b.voices; ++v)
            b.uniRatio[v] = std::exp2 ((2.0f * (float) v / (float) (b.voices - 1) - 1.0f) * s.uniDetune * 0.25f / 12.0f);
    b.uniNorm = 1.0f / std::sqrt ((float) b.voices);

    const int oct = std::min (std::max (s.wtOct, -8), 8);
    b.wtMul = std::exp2 ((float) oct) / sr;
    b.warpOn = s.warp > 0.001f;
    b.warpK = 0.5f - 0.45f * clampf (s.warp, 0.0f, 1.0f);
    b.warpHi = 1.0f / (1.0f - b.warpK);
    b.foldOn = s.fold > 0.001f;
    b.foldMul = (kPi / 2.0f) * (1.0f + 5.0f * s.fold);

    b.levels = VoiceLevels::targets (s);
    const VoiceLevels& now = levelsNowSet ? levelsNow : b.levels;
    b.osc2On = std::max (s.osc2Level, now.osc2 / 0.8f) > 0.001f; // on while it glides down
    const int semi = std::min (std::max (s.osc2Semi, -48), 48);
    b.osc2Mul = std::exp2 ((float) semi / 12.0f) / sr;
    const float e = s.osc2Detune * 0.4f / 12.0f;
    b.osc2DetA = std::exp2 (e);
    b.osc2DetB = std::exp2 (-e);
    b.osc2SawDet = std::exp2 (s.osc2Detune * 0.1f / 12.0f);
    b.subMul = std::exp2 ((float) (s.subOct == -1 ? -1 : -2)) / sr;
    b.noiseOn = std::max (s.noise, now.noise / 0.3f) > 0.001f;

    b.resK = 4.2f * clampf (s.reso, 0.0f, 1.0f);
    // Above this coefficient the ladder's loop gain at half the rate, k (g / (2 - g))^4, would pass
    // kNyquistLoop; there the feedback is held back (see sample).
    {
        const float h = b.resK > kNyquistLoop ? std::sqrt (std::sqrt (kNyquistLoop / b.resK)) : 1.0f;
        b.kneeG = 2.0f * h / (1.0f + h);
    }
    b.maxCutoff = 0.35f * sr;
    b.invOnePlusResK = 1.0f / (1.0f + b.resK);
    // The cutoff's range, 20 Hz to maxCutoff, as coefficients.
    b.minG = 1.0f - M::exp (-kTwoPi * 20.0f * b.invRate);
    b.maxG = 1.0f - M::exp (-kTwoPi * b.maxCutoff * b.invRate);
    b.invResK = b.resK > 0.0f ? 1.0f / b.resK : 0.0f;

    b.growlMoves = growlOn && s.wobbleGrowl != 0.0f;
    b.lfoNeeded = s.wobbleCut != 0.0f || b.growlMoves;
    b.levelGlide = onePole (sr, 0.005f);
    b.gainBlendMul = std::exp (-1.0f / (sr * 0.0006f)); // 99 % of the way in 4 ms
    b.envBlendMul = std::exp (-1.0f / (sr * 0.000325f)); // 99.9 % in 3 ms: the accent's punch stays
}

template <class M>
void Voice::beginCall (const VoiceBlock<M>& b, bool growlHeld)
{
    if (growlHeld)
        modGrowl = false;
    if (! levelsNowSet)
    {
        levelsNow = b.levels;
        levelsNowSet = true;
    }
    levelsGliding = ! (levelsNow == b.levels);
    cachedP = 1.0e30f; // the settings may have changed
}

// The cutoff coefficient before it is held to the cutoff's range, and the feedback: both smooth
// in the envelopes and the wobble, so that they ramp well. The range is applied every sample (see
// sample); the feedback eases into the Nyquist limit, never above it (a plain minimum met it at a
// corner, a tick wherever an accent or the envelope took the cutoff past the knee).
template <class M>
void Voice::modCoefficients (const VoiceBlock<M>& b, const EngineSettings& s, float wob, float fEnv, float aEnv, float kTrack, float& g,
                             float& feedback) const
{
    using namespace dsp;
    float envPart = envOctaves (s, fEnv, aEnv);
    if (envBlend > 0.0f)
        envPart += envBlend * (envFrom - envPart);
    const float m = 3.5f * s.wobbleCut * wob + envPart + kTrack;
    const float fc = s.cutoff * M::exp2 (clampf (m, -60.0f, 60.0f));
    g = 1.0f - M::exp (-kTwoPi * fc * b.invRate);
    // Up to half the knee the limit is 16 times the feedback or more, where the ease gives the
    // feedback itself: most of the time, and no need to work it out.
    if (g <= 0.5f * b.kneeG)
    {
        feedback = b.resK;
        return;
    }
    // Near the top of the range the feedback is limited so the loop cannot ring at half the rate,
    // for the coefficient the ladder will use. Below half the knee the limit is far above any
    // feedback; it is held there, where it would overflow.
    const float limit = nyquistFeedbackLimit (std::max (std::min (g, b.maxG), 0.5f * b.kneeG));
    feedback = b.resK * smoothMinOfOne (limit * b.invResK, 0.5f);
}

template <class M>
float Voice::wobbleAt (const EngineSettings& s, float phase) const
{
    using namespace dsp;
    switch (s.lfoShape)
    {
        case 1: return 1.0f - 4.0f * std::fabs (phase - 0.5f);
        case 2: return 1.0f - 2.0f * phase;
        case 3: return phase < 0.5f ? 1.0f : -1.0f;
        default: return -M::cos (kTwoPi * phase);
    }
}

template <class M>
float Voice::wobbleOnPiece (const EngineSettings& s, float phase, bool upperHalf) const
{
    using namespace dsp;
    switch (s.lfoShape)
    {
        case 1: return upperHalf ? 3.0f - 4.0f * phase : 4.0f * phase - 1.0f;
        case 2: return 1.0f - 2.0f * phase;
        case 3: return upperHalf ? -1.0f : 1.0f;
        default: return -M::cos (kTwoPi * phase);
    }
}

// The envelopes and the wobble move slowly against the rate, and their coefficients cost two
// exponentials each: they are worked out exactly now, half a ramp and a whole ramp on, and
// follow the quadratic through the three in between. A ramp ends where the wobble jumps or
// turns (the saw's and the square's edges, the triangle's tips), so that it stays exact there.
template <class M>
void Voice::startModRamp (const VoiceBlock<M>& b, const EngineSettings& s, int lfoDivIndex)
{
    using namespace dsp;
    constexpr int n = M::kModStep;
    // The value is only worked out when something listens; the phase always moves.
    const float wob = b.lfoNeeded ? wobbleAt<M> (s, lfoPhase) : 0.0f;
    if (b.lfoNeeded)
        lfoValue = wob;
    float g, k;
    modCoefficients (b, s, wob, filterEnv, accentEnv, cachedKeyTrack, g, k);
    modGrowl = b.growlMoves;
    if (modGrowl)
        growlMove = { GrowlMove::exact, s.vowel + 0.5f * s.wobbleGrowl * wob };
    if (n == 1 || envBlend > 0.0f)
    {
        // While the envelopes glide from the last note's: exactly at every sample, so the glide
        // moves on here and costs the other samples nothing.
        if (envBlend > 0.0f)
            stepBlend (envBlend, envBlendLead, b.envBlendMul, 1e-3f);
        modLeft = 0;
        modG.hold (g);
        modK.hold (k);
    }
    else
    {
        const float inc = b.lfoInc[lfoDivIndex];
        const bool upperHalf = lfoPhase >= 0.5f;
        int len = n;
        if (b.lfoNeeded && s.lfoShape != 0 && inc > 0.0f)
        {
            const float edge = s.lfoShape != 2 && ! upperHalf ? 0.5f : 1.0f;
            // Samples until the phase reaches the edge; a hundredth early rather than one late.
            const float toEdge = (edge - lfoPhase) / inc - 0.01f;
            if (toEdge < (float) n)
                len = toEdge > 1.0f ? (int) std::ceil (toEdge) : 1;
        }
        modLeft = len - 1;
        float wobAt[2] = { wob, wob }, gAt[2] = { g, g }, kAt[2] = { k, k };
        if (len > 1)
        {
            const float half = 0.5f * (float) len;
            const bool full = len == n;
            const float fMul = full ? (accentOn ? b.filterMulAccentHalf : b.filterMulHalf)
                                    : M::exp2 (half * (accentOn ? b.filterLog2MulAccent : b.filterLog2Mul));
            const float aMul = full ? b.accentMulHalf : M::exp2 (half * b.accentLog2Mul);
            // A glide moves the key tracking: the pitch closes on its target by a fixed factor per sample.
            const bool gliding = pitch != targetPitch;
            const float glideLeft = gliding ? M::exp2 (half * glideLog2Keep) : 1.0f;
            for (int i = 0; i < 2; ++i)
            {
                // i = 0: half way, i = 1: the end, both on the piece of the wobble the ramp starts on
                wobAt[i] = b.lfoNeeded ? wobbleOnPiece<M> (s, lfoPhase + inc * half * (float) (i + 1), upperHalf) : 0.0f;
                const float fEnv = i == 0 ? filterEnv * fMul : filterEnv * fMul * fMul;
                const float aEnv = i == 0 ? accentEnv * aMul : accentEnv * aMul * aMul;
                float kTrack = cachedKeyTrack;
                if (gliding)
                {
                    const float left = i == 0 ? glideLeft : glideLeft * glideLeft;
                    const float p = clampf (targetPitch + (pitch - targetPitch) * left + pitchBend, kMinPitch, kMaxPitch);
                    kTrack = s.keyTrack * (p - 36.0f) / 12.0f;
                }
                modCoefficients (b, s, wobAt[i], fEnv, aEnv, kTrack, gAt[i], kAt[i]);
            }
        }
        modG.start (g, gAt[0], gAt[1], len);
        modK.start (k, kAt[0], kAt[1], len);
        modWob.start (wob, wobAt[0], wobAt[1], len);
    }
}

template <class M>
void Voice::sample (const VoiceBlock<M>& b, const EngineSettings& set, const TableSet& tables, LevelsNow& now, LadderInput& input,
                    float& cleanOut)
{
    SampleParts v;
    sampleWave<M> (b, set, tables, now, v);
    sampleOsc2SubNoise<M> (b, set, now, input, v);
    sampleModulation<M> (b, set, v);
    sampleLadderInput<M> (b, set, now, v, input, cleanOut);
}

// Glide, the levels' glide and the wavetable.
template <class M>
void Voice::sampleWave (const VoiceBlock<M>& b, const EngineSettings& set, const TableSet& tables, LevelsNow& now, SampleParts& v)
{
    using namespace dsp;
    VoiceLevels& L = now.levels;
    if (now.moving)
    {
        // Levels and drive glide to their settings, so that automation never steps.
        const VoiceLevels& T = b.levels;
        glideStep (L.wt, T.wt, b.levelGlide, 1e-5f);
        glideStep (L.osc2, T.osc2, b.levelGlide, 1e-5f);
        glideStep (L.sub, T.sub, b.levelGlide, 1e-5f);
        glideStep (L.noise, T.noise, b.levelGlide, 1e-5f);
        glideStep (L.driveIn, T.driveIn, b.levelGlide, 1e-5f);
        glideStep (L.filterOut, T.filterOut, b.levelGlide, 1e-5f);
        now.moving = ! (L == T);
    }
    // Glide and frequency
    pitch += rounded ((targetPitch - pitch) * glideCoef);
    const float p = clampf (pitch + pitchBend, kMinPitch, kMaxPitch);
    if (p != cachedP)
    {
        // Everything that follows from the pitch alone; a held pitch reuses it.
        cachedP = p;
        // Exact: an approximate exponential here would make the phases drift.
        cachedF = 440.0f * M::exp2Exact ((p - 69.0f) / 12.0f);
        cachedInc = cachedF * b.wtMul;
        const float h = 0.5f / std::max (cachedInc * (1.0f + 2.0f * set.warp), 1e-7f);
        cachedTable = h >= 256 ? 0 : h >= 128 ? 1 : h >= 64 ? 2 : h >= 32 ? 3 : h >= 16 ? 4 : h >= 8 ? 5 : h >= 4 ? 6 : h >= 2 ? 7 : 8;
        cachedKeyTrack = set.keyTrack * (p - 36.0f) / 12.0f;
    }
    v.f = cachedF;

    // Wavetable oscillator
    const float inc = cachedInc;
    const float* T = tables.table (cachedTable);
    float sum = 0.0f;
    for (int u = 0; u < b.voices; ++u)
    {
        float ph = wrapPhase (uniPhase[u] + rounded (inc * b.uniRatio[u]));
        uniPhase[u] = ph;
        float psi = ph;
        if (b.warpOn)
            psi = ph < b.warpK ? 0.5f * ph / b.warpK : 0.5f + rounded (0.5f * (ph - b.warpK) * b.warpHi);
        sum += readTable (T, psi);
    }
    float w = b.voices > 1 ? sum * b.uniNorm : sum;
    v.unfolded = w;
    if (b.foldOn)
        w = M::sin (w * b.foldMul);
    v.w = w;
    v.s = w * L.wt;
}

// Oscillator 2, the sub and the noise.
template <class M>
void Voice::sampleOsc2SubNoise (const VoiceBlock<M>& b, const EngineSettings& set, const LevelsNow& now, LadderInput& input, SampleParts& v)
{
    using namespace dsp;
    const VoiceLevels& L = now.levels;
    const float f = v.f;
    float s = v.s;
    // Oscillator 2
    float o2 = 0.0f;
    if (b.osc2On)
    {
        const float inc2 = rounded (f * b.osc2Mul);
        if (b.osc2Later)
        {
            input.osc2PhaseA = osc2PhaseA;
            input.osc2PhaseB = osc2PhaseB;
        }
        if (set.osc2Shape == 2)
        {
            const float dA = rounded (inc2 * b.osc2DetA), dB = rounded (inc2 * b.osc2DetB);
            input.osc2IncA = dA;
            input.osc2IncB = dB;
            osc2PhaseA = wrapPhase (osc2PhaseA + dA);
            osc2PhaseB = wrapPhase (osc2PhaseB + dB);
            o2 = 0.6f * ((2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, dA)) + (2.0f * osc2PhaseB - 1.0f - blep (osc2PhaseB, dB)));
        }
        else if (set.osc2Shape == 1)
        {
            input.osc2IncA = inc2;
            osc2PhaseA = wrapPhase (osc2PhaseA + inc2);
            float half = osc2PhaseA + 0.5f;
            half = half >= 1.0f ? half - 1.0f : half;
            o2 = (osc2PhaseA < 0.5f ? 1.0f : -1.0f) + blep (osc2PhaseA, inc2) - blep (half, inc2);
        }
        else
        {
            const float d = rounded (inc2 * b.osc2SawDet);
            input.osc2IncA = d;
            osc2PhaseA = wrapPhase (osc2PhaseA + d);
            o2 = 2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, d);
        }
        s += L.osc2 * o2;
    }
    else
    {
        // Silent, its phases run on as if it sounded: when its level comes up from 0 it starts
        // where the note has brought it, not where the block that turned it on happens to start.
        const float inc2 = rounded (f * b.osc2Mul);
        if (set.osc2Shape == 2)
        {
            osc2PhaseA = wrapPhase (osc2PhaseA + rounded (inc2 * b.osc2DetA));
            osc2PhaseB = wrapPhase (osc2PhaseB + rounded (inc2 * b.osc2DetB));
        }
        else
            osc2PhaseA = wrapPhase (osc2PhaseA + (set.osc2Shape == 1 ? inc2 : rounded (inc2 * b.osc2SawDet)));
    }
    v.o2 = o2;

    // Sub
    subPhase = wrapPhase (subPhase + rounded (f * b.subMul));
    v.sub = set.subShape == 1 ? 1.0f - 4.0f * std::fabs (subPhase - 0.5f) : M::sin (kTwoPi * subPhase);

    // Noise
    v.noise = 0.0f;
    if (b.noiseOn)
    {
        uint32_t x = noiseState;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState = x;
        const float u = (float) (x >> 8) * (1.0f / 16777216.0f);
        v.noise = 2.0f * u - 1.0f;
        s += L.noise * (2.0f * u - 1.0f);
    }
    v.s = s;
}

// The envelopes, the wobble and the ladder's coefficients.
template <class M>
void Voice::sampleModulation (const VoiceBlock<M>& b, const EngineSettings& set, SampleParts& v)
{
    using namespace dsp;
    // Amplitude envelope (its stages end on thresholds: rounded alike on both render paths)
    switch (ampStage)
    {
        case 1:
            ampLevel += rounded ((1.25f - ampLevel) * b.ampAttackA);
            if (ampLevel >= 1.0f)
            {
                ampLevel = 1.0f;
                ampStage = 2;
            }
            break;
        case 2: ampLevel += rounded ((set.ampS - ampLevel) * b.ampDecayA); break;
        case 3:
            ampLevel -= rounded (ampLevel * b.ampReleaseA);
            if (ampLevel < 1e-4f)
            {
                ampLevel = ampHeard = 0.0f;
                ampStage = 0;
                active = false;
            }
            break;
        default: break;
    }
    ampHeard += rounded ((ampLevel - ampHeard) * b.ampHeardA);
    filterEnv *= accentOn ? b.filterMulAccent : b.filterMul;
    accentEnv *= b.accentMul;

    // Wobble
    int d = lfoDivOverride >= 0 ? lfoDivOverride : set.lfoDiv;
    d = d < 0 ? 0 : (d > 7 ? 7 : d);
    lfoPhase = wrapPhase (lfoPhase + b.lfoInc[d]);

    // Cutoff, feedback and wobble: exact at the start of each ramp, on its quadratic between.
    if (modLeft > 0)
    {
        --modLeft;
        modG.advance();
        modK.advance();
        if (modGrowl)
        {
            // The growl's formants move over kinks of the vowel table: followed every sample.
            lfoValue = modWob.advance();
            growlMove = { GrowlMove::follow, set.vowel + 0.5f * set.wobbleGrowl * lfoValue };
        }
    }
    else
        startModRamp<M> (b, set, d);
    v.g = clampf (modG.now, b.minG, b.maxG);
    // The limit belongs to the coefficient in use: at the top of the range, to maxG's.
    v.k = clampf (modK.now, 0.0f, b.resK);
}

// What the ladder takes and the clean signal for the output chain's low keep.
template <class M>
void Voice::sampleLadderInput (const VoiceBlock<M>& b, const EngineSettings& set, const LevelsNow& now, const SampleParts& v,
                               LadderInput& input, float& cleanOut)
{
    const VoiceLevels& L = now.levels;
    const float s = v.s, k = v.k;
    // The output is raised by what a limited feedback no longer takes from the pass band.
    const float bandGain = (1.0f + k) * b.invOnePlusResK;

    cleanState += cleanCoef * (s - cleanState);

    float noteGain = noteGainNow (set);
    if (gainBlend > 0.0f)
    {
        noteGain += gainBlend * (gainFrom - noteGain);
        stepBlend (gainBlend, gainBlendLead, b.gainBlendMul, 1e-4f);
    }

    const float level = noteGain * ampHeard;
    const float subPart = L.sub * v.sub;
    input.drive = s * L.driveIn;
    input.driveSig = s;
    input.driveGain = L.driveIn;
    input.g = v.g;
    input.k = k;
    input.dry = level * subPart;
    input.wet = level * L.filterOut * bandGain;
    cleanOut = level * (subPart + 0.6f * cleanState);
    if (b.foldLater || b.osc2Later)
    {
        float rest = L.noise * v.noise;
        if (b.foldLater)
        {
            input.wave = v.unfolded;
            input.waveGain = L.wt * L.driveIn;
        }
        else
            rest += v.w * L.wt;
        if (b.osc2Later)
        {
            input.osc2Gain = L.osc2 * L.driveIn;
            input.osc2Drive = L.osc2 * v.o2 * L.driveIn;
        }
        else
            rest += L.osc2 * v.o2;
        input.rest = rest * L.driveIn;
    }
}

template <class M>
Ladder::Step Ladder::begin (float drive, float g, float k)
{
    // Four saturating one-poles with global feedback. The tanh of each
    // stage's new value is kept, since it is the next sample's tanh of the old value.
    // Each stage's part that does not wait for the stage before is formed first, and the
    // coefficient rides in the tanh's numerator, so only an add follows each tanh on the path
    // through the four stages.
    return beginAt<M> (drive - k * y4, g);
}

template <class M>
Ladder::Step Ladder::beginAt (float x, float g)
{
    Step s;
    s.g = g;
    const float r1 = y1 - g * ty1;
    s.r2 = y2 - g * ty2, s.r3 = y3 - g * ty3, s.r4 = y4 - g * ty4;
    float t, gt;
    M::tanhAndScaled (x, g, t, gt);
    y1 = r1 + gt;
    return s;
}

template <class M>
void Ladder::stage2 (const Step& s)
{
    float gt;
    M::tanhAndScaled (y1, s.g, ty1, gt);
    y2 = s.r2 + gt;
}

template <class M>
void Ladder::stage3 (const Step& s)
{
    float gt;
    M::tanhAndScaled (y2, s.g, ty2, gt);
    y3 = s.r3 + gt;
}

template <class M>
float Ladder::finish (const Step& s)
{
    float gt;
    M::tanhAndScaled (y3, s.g, ty3, gt);
    y4 = s.r4 + gt;
    ty4 = M::tanh (y4);
    return y4;
}

} // namespace qm
