#include "engine/BassEngine.h"
#include "engine/EngineDsp.h"
#include "engine/FastMath.h"
#include "engine/OutputChain.h"
#include "engine/RiffClock.h"
#include "engine/Voice.h"
#include <cstring>

// The engine composes the riff clock (RiffClock.h, RiffClock.cpp), the voice (Voice.h, Voice.cpp) and the
// output chain (OutputChain.h, OutputChain.cpp); here are its preparation and the render loop.
namespace qm
{
using namespace dsp;

BassEngine::BassEngine()
{
    path = cpuHasFusedPath() ? RenderPath::fused : RenderPath::baseline;
    pattern = clearedPattern();
    prepare (48000.0);
}

void BassEngine::prepare (double newSampleRate)
{
    if (! (newSampleRate >= 1000.0 && newSampleRate <= 1536000.0))
        newSampleRate = newSampleRate > 1536000.0 ? 1536000.0 : 48000.0;
    sampleRate = (float) newSampleRate;
    y1 = y2 = y3 = y4 = 0.0f;
    ty1 = ty2 = ty3 = ty4 = 0.0f;
    modLeft = 0;
    noiseState = 30583;
    cleanCoef = 1.0f - std::exp (-kTwoPi * std::min (0.45f * sampleRate, 140.0f) / sampleRate);

    int len = 1;
    const int want = std::max (1, (int) std::floor (0.03 * newSampleRate));
    while (len < want)
        len <<= 1;
    delay.assign ((size_t) len, 0.0f);
    delayMask = len - 1;
    delayWrite = 0;
    delayZeroRun = len;
    keepH1 = keepH2 = keepL1 = keepL2 = 0.0f;
    subsonic = HighPassState {};
    updateCrushPeriod();
    widthSplit = 0.0f;

    heldNotes.clear();
    latchedNote = -1;
    lastStep = -1;
    gateOffBeat = -1.0;
    freeBeatPos = 0.0;
    setBeat (beatPos);
    outGainNow = -1.0f;
    mixNowSet = false;
    levelsNowSet = false;
    widthWasOn = false;
    widthLineIn = 1.0f;
    renderedBefore = false;
}

BassEngine::VoiceLevels BassEngine::levelTargets() const
{
    VoiceLevels v;
    v.wt = wtLevel;
    v.osc2 = 0.8f * osc2Level;
    v.sub = 0.9f * subLevel;
    v.noise = noise * 0.3f;
    v.driveIn = 1.0f + 4.0f * drive;
    const float resK = 4.2f * dsp::clampf (reso, 0.0f, 1.0f);
    v.filterOut = (1.0f + 0.15f * resK) / (1.0f + 1.5f * drive);
    return v;
}

template <class M>
void BassEngine::prepareBlock (Block<M>& b) const
{
    const float sr = sampleRate;
    b.invRate = 1.0f / sr;
    b.beatsPerSample = beatsPerSample();
    for (int d = 0; d < 8; ++d)
        b.lfoInc[d] = (float) (b.beatsPerSample / kDivBeats[d]);

    b.ampAttackA = onePole (sr, std::max (std::max (ampA, 0.0005f), 1e-5f));
    b.ampDecayA = onePole (sr, std::max (0.25f * std::max (ampD, 0.005f), 1e-5f));
    b.ampReleaseA = onePole (sr, std::max (0.25f * std::max (ampR, 0.003f), 1e-5f));
    b.filterMul = std::exp (-1.0f / (sr * std::max (std::max (fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.filterMulAccent = std::exp (-1.0f / (sr * std::max (std::max (0.6f * fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.accentMul = std::exp (-1.0f / (sr * 0.12f));
    const float half = 0.5f * (float) M::kModStep;
    b.filterMulHalf = std::pow (b.filterMul, half);
    b.filterMulAccentHalf = std::pow (b.filterMulAccent, half);
    b.accentMulHalf = std::pow (b.accentMul, half);
    b.filterLog2Mul = std::log2 (b.filterMul);
    b.filterLog2MulAccent = std::log2 (b.filterMulAccent);
    b.accentLog2Mul = std::log2 (b.accentMul);

    b.voices = std::min (std::max (unison, 1), 4);
    for (int v = 0; v < 4; ++v)
        b.uniRatio[v] = 1.0f;
    if (unison >= 2)
        for (int v = 0; v < b.voices; ++v)
            b.uniRatio[v] = std::exp2 ((2.0f * (float) v / (float) (b.voices - 1) - 1.0f) * uniDetune * 0.25f / 12.0f);
    b.uniNorm = 1.0f / std::sqrt ((float) b.voices);

    const int oct = std::min (std::max (wtOct, -8), 8);
    b.wtMul = std::exp2 ((float) oct) / sr;
    b.warpOn = warp > 0.001f;
    b.warpK = 0.5f - 0.45f * clampf (warp, 0.0f, 1.0f);
    b.warpHi = 1.0f / (1.0f - b.warpK);
    b.foldOn = fold > 0.001f;
    b.foldMul = (kPi / 2.0f) * (1.0f + 5.0f * fold);

    b.levels = levelTargets();
    const VoiceLevels& now = levelsNowSet ? levelsNow : b.levels;
    b.osc2On = std::max (osc2Level, now.osc2 / 0.8f) > 0.001f; // on while it glides down
    const int semi = std::min (std::max (osc2Semi, -48), 48);
    b.osc2Mul = std::exp2 ((float) semi / 12.0f) / sr;
    const float e = osc2Detune * 0.4f / 12.0f;
    b.osc2DetA = std::exp2 (e);
    b.osc2DetB = std::exp2 (-e);
    b.osc2SawDet = std::exp2 (osc2Detune * 0.1f / 12.0f);
    b.subMul = std::exp2 ((float) (subOct == -1 ? -1 : -2)) / sr;
    b.noiseOn = std::max (noise, now.noise / 0.3f) > 0.001f;

    b.resK = 4.2f * clampf (reso, 0.0f, 1.0f);
    // Above this coefficient the ladder's loop gain at half the rate, k (g / (2 - g))^4, would pass
    // kNyquistLoop; there the feedback is held back (see voiceSample).
    {
        const float h = b.resK > kNyquistLoop ? std::sqrt (std::sqrt (kNyquistLoop / b.resK)) : 1.0f;
        b.kneeG = 2.0f * h / (1.0f + h);
    }
    b.maxCutoff = 0.35f * sr;
    b.invOnePlusResK = 1.0f / (1.0f + b.resK);
    // The cutoff's range, 20 Hz to maxCutoff, as coefficients.
    b.minG = 1.0f - M::exp (-kTwoPi * 20.0f * b.invRate);
    b.maxG = 1.0f - M::exp (-kTwoPi * b.maxCutoff * b.invRate);
    b.kLimitAtMaxG = nyquistFeedbackLimit (b.maxG);

    // A stage stays on while its mix glides down to nothing.
    b.mixTarget = mixTargets();
    b.growlOn = std::max (growlMix, mixNow.growl) > 0.001f;
    b.growlStatic = wobbleGrowl == 0.0f;
    b.lfoNeeded = wobbleCut != 0.0f || (b.growlOn && ! b.growlStatic);
    b.keepOn = std::max (subKeep, mixNow.keep) > 0.001f;
    b.widthOn = std::max (width, mixNow.width) > 0.001f;
    b.keepA = 1.0f - std::exp (-kTwoPi * 120.0f / sr);
    b.splitB = 2.0f * b.keepA;
    b.distD = distDrive;
    const float D = 1.0f + 12.0f * distDrive;
    b.distSoftNorm = 1.0f / std::tanh (std::min (D, 3.0f));
    b.crushLevels = std::exp2 (10.0f - 7.0f * distDrive);
    b.outGain = 0.6f * output;
    b.outGainGlide = onePole (sr, 0.005f);
    b.gainBlendMul = std::exp (-1.0f / (sr * 0.0006f)); // 99 % of the way in under 3 ms
    {
        // Butterworth: the sections' Q of a sixth-order high-pass.
        const double Q[kSubsonicSections] = { 0.51763809020504152, 0.70710678118654752, 1.9318516525781366 };
        const double w = kTwoPiD * (double) kSubsonicHz / (double) sr, cw = std::cos (w), sw = std::sin (w);
        b.hpGain = 1.0;
        for (int k = 0; k < kSubsonicSections; ++k)
        {
            const double alpha = sw / (2.0 * Q[k]), a0 = 1.0 + alpha;
            b.hpGain *= 0.5 * (1.0 + cw) / a0;
            b.hpA1[k] = -2.0 * cw / a0;
            b.hpA2[k] = (1.0 - alpha) / a0;
        }
    }
    b.widthInc = 0.35 / (double) sr;
    b.widthRotCos = (float) std::cos (kTwoPiD * b.widthInc);
    b.widthRotSin = (float) std::sin (kTwoPiD * b.widthInc);
}

void BassEngine::sanitise()
{
    // Ring-outs of the output chain end in exact zeros. Left alone they stall just above the
    // smallest normal float (the decrement itself flushes to zero), so the chain would never
    // count as silent; far below audibility they are set to zero.
    auto flush = [] (float& v) {
        if (std::fabs (v) < 1e-20f)
            v = 0.0f;
    };
    for (int f = 0; f < 2; ++f)
    {
        flush (growl.ic1[f]);
        flush (growl.ic2[f]);
    }
    flush (keepH1);
    flush (keepH2);
    flush (keepL1);
    flush (keepL2);
    flush (widthSplit);
    subsonic.forEach ([] (double& v) {
        if (std::fabs (v) < 1e-20)
            v = 0.0;
    });

    auto bad = [] (float v) { return ! std::isfinite (v); };
    if (bad (y1) || bad (y2) || bad (y3) || bad (y4) || bad (cleanState) || bad (pitch) || bad (ampLevel))
    {
        y1 = y2 = y3 = y4 = ty1 = ty2 = ty3 = ty4 = cleanState = 0.0f;
        pitch = targetPitch = 0.0f;
        ampLevel = 0.0f;
        ampStage = 0;
        voiceActive = false;
    }
    if (bad (growl.ic1[0]) || bad (growl.ic1[1]) || bad (growl.ic2[0]) || bad (growl.ic2[1]) || bad (keepH1) || bad (keepH2)
        || bad (keepL1) || bad (keepL2) || bad (widthSplit) || bad (crushHeld) || ! subsonicFinite())
    {
        growl = Growl {};
        subsonic = HighPassState {};
        keepH1 = keepH2 = keepL1 = keepL2 = widthSplit = crushHeld = 0.0f;
        std::fill (delay.begin(), delay.end(), 0.0f);
        delayZeroRun = delayMask + 1;
    }
}

template <class M>
void BassEngine::voiceStretch (const Block<M>& b, const TableSet& tables, Stretch& st)
{
    // The levels as locals for the stretch: kept in registers, not reread from the engine.
    VoiceLevels levels = levelsNow;
    bool moving = levelsGliding;
    for (int j = 0; j < st.length; ++j)
    {
        clockStep (b.beatsPerSample);
        growlMove.kind = GrowlMove::none;
        st.mainSig[j] = st.cleanSig[j] = 0.0f;
        if (voiceActive)
        {
            LadderInput ladder;
            voiceSample<M> (b, tables, levels, moving, ladder, st.cleanSig[j]);
            st.mainSig[j] = ladderSample<M> (ladder);
        }
        st.move[j] = growlMove.kind;
        st.vowelPos[j] = growlMove.vowelPos;
    }
    levelsNow = levels;
    levelsGliding = moving;
}

template <class M, bool FusedSubsonic>
void BassEngine::outputStretch (const Block<M>& b, const Stretch& st, float* __restrict left, float* __restrict right)
{
    OutputState o = outputState();
    float mid[Stretch::kLength];
    const bool widthGliding = o.mix.width != b.mixTarget.width;
    for (int j = 0; j < st.length; ++j)
    {
        if (st.move[j] == GrowlMove::follow)
            o.growl.follow<M> (st.vowelPos[j], sampleRate);
        else if (st.move[j] == GrowlMove::exact)
            o.growl.set<M> (st.vowelPos[j], sampleRate);
        mid[j] = outputFront<M> (b, o, st.mainSig[j], st.cleanSig[j]);
    }
    if constexpr (FusedSubsonic)
        subsonicPassFused (b, o.subsonic, mid, st.length);
    else
        subsonicPass<M> (b, o.subsonic, mid, st.length);
    // The back pass glides the width's mix: the same flag, now for that one mix.
    o.mixGliding = widthGliding;
    for (int j = 0; j < st.length; ++j)
        outputBack<M> (b, o, mid[j], left[j], right[j]);
    setOutputState (o);
}

template <class M, bool Fused>
void BassEngine::processImpl (float* left, float* right, int numSamples, const TableSet& tables)
{
    syncClockRate (beatsPerSample());
    clockSample = 0;
    // The live MIDI: whether the riff runs is the same for the whole call (keys, the transport
    // and the mode change only between calls), so it is settled here, once.
    if (midiOut.enabled)
        midiOut.startCall (riffRunning(), beatPos, pattern, riffRoot(), scale, gate, swingOffsetSteps (swing, styleSwing));
    if (numSamples > 0)
    {
        // Idle: nothing can start, nothing sounds, every state the chain feeds back is zero.
        // Write silence and move on only what keeps moving; no coefficient is needed.
        if (idleSkip && ! voiceActive && clockIdle() && outputQuiet())
        {
            updateCrushPeriod();
            idleSamplesSkipped += (uint64_t) numSamples;
            std::memset (left, 0, sizeof (float) * (size_t) numSamples);
            std::memset (right, 0, sizeof (float) * (size_t) numSamples);
            if (playMode != 3)
                lastStep = -1;
            advanceClock (numSamples);
            outGainNow = 0.6f * output; // nothing sounds: no glide is needed
            mixNow = mixTargets();
            mixNowSet = true;
            levelsNow = levelTargets();
            levelsNowSet = true;
            if (distType == 3)
            {
                crushCount += (uint64_t) numSamples;
                crushIndex = crushIndexAt (crushCount - 1);
            }
            if (width > 0.001f)
            {
                widthSamples += (uint64_t) numSamples;
                delayWrite = (delayWrite + numSamples) & delayMask;
            }
            lastCallSilent = true;
            renderedBefore = false; // the next sound starts as from a fresh instance
            if (! hostPlaying)
                freeBeatPos = beatPos;
            return;
        }
        lastCallSilent = false;

        Block<M> b;
        prepareBlock (b);
        if (outGainNow < 0.0f)
            outGainNow = b.outGain; // the first sound starts at the setting
        if (! mixNowSet)
        {
            mixNow = mixTargets();
            mixNowSet = true;
        }
        if (! levelsNowSet)
        {
            levelsNow = b.levels;
            levelsNowSet = true;
        }
        levelsGliding = ! (levelsNow == b.levels);
        if (b.widthOn && ! widthWasOn)
        {
            // Nothing stale in the line; switched on while sounding, what goes in fades in, so
            // the delayed side does not start with a step.
            if (delayZeroRun <= delayMask)
                std::fill (delay.begin(), delay.end(), 0.0f);
            delayZeroRun = delayMask + 1;
            widthSplit = 0.0f;
            if (renderedBefore)
                widthLineIn = 0.0f;
        }
        widthWasOn = b.widthOn;
        renderedBefore = true;
        cachedP = 1.0e30f; // the settings may have changed
        if (b.widthOn)
        {
            // Exact at the last multiple of kWidthExactEvery, then turned as the samples would have
            // turned it: the phase at each sample never depends on where a block starts.
            const uint64_t base = widthSamples & ~(uint64_t) (kWidthExactEvery - 1);
            widthPhaseAt (b, base, widthSin, widthCos);
            for (uint64_t k = base; k < widthSamples; ++k)
                turnWidthPhase (b, widthSin, widthCos);
        }
        if (b.growlOn && b.growlStatic)
        {
            growl.set<M> (vowel, sampleRate);
            modGrowl = false;
        }
        updateCrushPeriod();

        // The voice and the output chain run one after the other over stretches of samples: the
        // filter's long chain of dependent operations then overlaps the voice's other work of the
        // next samples instead of waiting behind the output chain.
        Stretch st;
        for (int start = 0; start < numSamples; start += Stretch::kLength)
        {
            st.length = std::min (Stretch::kLength, numSamples - start);
            if constexpr (Fused)
            {
                voiceStretchFused (b, tables, st);
                outputStretchFused (b, st, left + start, right + start);
            }
            else
            {
                voiceStretch<M> (b, tables, st);
                outputStretch<M> (b, st, left + start, right + start);
            }
        }
        sanitise();
        if (! std::isfinite (left[numSamples - 1]) || ! std::isfinite (right[numSamples - 1]))
            for (int k = 0; k < numSamples; ++k)
                left[k] = right[k] = 0.0f;
    }
    if (! hostPlaying)
        freeBeatPos = beatPos;
    if (midiOut.enabled)
        midiOut.endCall (beatPos);
}

void BassEngine::processClockOnly (int numSamples)
{
    syncClockRate (beatsPerSample());
    clockSample = 0;
    if (midiOut.enabled)
        midiOut.startCall (riffRunning(), beatPos, pattern, riffRoot(), scale, gate, swingOffsetSteps (swing, styleSwing));
    const double bps = beatsPerSample();
    for (int j = 0; j < numSamples; ++j)
        clockStep (bps);
    // The voice made no sound: it is quiet when the synth is heard again.
    voiceActive = false;
    ampStage = 0;
    ampLevel = 0.0f;
    lastCallSilent = true;
    renderedBefore = false;
    if (! hostPlaying)
        freeBeatPos = beatPos;
    if (midiOut.enabled)
        midiOut.endCall (beatPos);
}

void BassEngine::process (float* left, float* right, int numSamples, const TableSet& tables)
{
    if (path == RenderPath::fused)
        processImpl<FastMath, true> (left, right, numSamples, tables);
    else
        processImpl<FastMath, false> (left, right, numSamples, tables);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same stretches, every call in them inlined and compiled for AVX2 with multiplies and adds
// fused (this file allows the compiler to contract; the baseline target has no instruction for it).
#define QM_FUSED __attribute__ ((target ("avx2,fma"), flatten))
bool BassEngine::cpuHasFusedPath()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
#define QM_FUSED
bool BassEngine::cpuHasFusedPath() { return false; }
#endif

QM_FUSED void BassEngine::voiceStretchFused (const Block<FastMath>& b, const TableSet& tables, Stretch& st)
{
    voiceStretch<FastMath> (b, tables, st);
}

__attribute__ ((target ("avx2"), flatten)) void BassEngine::outputStretchFused (const Block<FastMath>& b, const Stretch& st, float* __restrict left,
                                              float* __restrict right)
{
    outputStretch<FastMath, true> (b, st, left, right);
}

// Its own function, since the rest of the output chain is not fused: each section's recursion
// then waits on one fused multiply-add instead of a multiply and a subtraction.
__attribute__ ((noinline)) QM_FUSED void BassEngine::subsonicPassFused (const Block<FastMath>& b, HighPassState& h, float* x, int n)
{
    subsonicPass<FastMath> (b, h, x, n);
}

bool BassEngine::setRenderPath (RenderPath p)
{
    if (p == RenderPath::fused && ! cpuHasFusedPath())
        return false;
    path = p;
    return true;
}

void BassEngine::processReference (float* left, float* right, int numSamples, const TableSet& tables)
{
    processImpl<ExactMath, false> (left, right, numSamples, tables);
}
} // namespace qm
