#pragma once
// One sample of the voice: glide, wavetable with unison, warp and fold, oscillator 2, sub, noise,
// the envelopes, the wobble and the ladder filter. Included where the engine renders, so the
// per-sample code inlines into the render loop.
#include "engine/EngineDsp.h"

namespace qm
{
// The cutoff coefficient before it is held to the cutoff's range, and the feedback the Nyquist
// limit would allow: both smooth in the envelopes and the wobble, so that they ramp well. The
// range and the limit are applied every sample (see voiceSample).
template <class M>
void BassEngine::modCoefficients (const Block<M>& b, float wob, float fEnv, float aEnv, float kTrack, float& g,
                                  float& kLimit) const
{
    using namespace dsp;
    const float A = accentOn ? accentAmt : 0.0f;
    const float m = 3.5f * wobbleCut * wob + 6.0f * envAmt * fEnv * (1.0f + A) + 2.0f * A * aEnv + kTrack;
    const float fc = cutoff * M::exp2 (clampf (m, -60.0f, 60.0f));
    g = 1.0f - M::exp (-kTwoPi * fc * b.invRate);
    // Near the top of the range the feedback is limited so the loop cannot ring at half the rate.
    // Below half the knee the limit is far above any feedback; it is held there, where it would
    // overflow.
    kLimit = nyquistFeedbackLimit (std::max (g, 0.5f * b.kneeG));
}

template <class M>
float BassEngine::wobbleAt (float phase) const
{
    using namespace dsp;
    switch (lfoShape)
    {
        case 1: return 1.0f - 4.0f * std::fabs (phase - 0.5f);
        case 2: return 1.0f - 2.0f * phase;
        case 3: return phase < 0.5f ? 1.0f : -1.0f;
        default: return -M::cos (kTwoPi * phase);
    }
}

template <class M>
float BassEngine::wobbleOnPiece (float phase, bool upperHalf) const
{
    using namespace dsp;
    switch (lfoShape)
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
void BassEngine::startModRamp (const Block<M>& b, int lfoDivIndex)
{
    using namespace dsp;
    constexpr int n = M::kModStep;
    // The value is only worked out when something listens; the phase always moves.
    const float wob = b.lfoNeeded ? wobbleAt<M> (lfoPhase) : 0.0f;
    if (b.lfoNeeded)
        lfoValue = wob;
    float g, k;
    modCoefficients (b, wob, filterEnv, accentEnv, cachedKeyTrack, g, k);
    modGrowl = b.growlOn && ! b.growlStatic;
    if (modGrowl)
        growlMove = { GrowlMove::exact, vowel + 0.5f * wobbleGrowl * wob };
    if constexpr (n == 1)
    {
        modLeft = 0;
        modG.hold (g);
        modK.hold (k);
    }
    else
    {
        const float inc = b.lfoInc[lfoDivIndex];
        const bool upperHalf = lfoPhase >= 0.5f;
        int len = n;
        if (b.lfoNeeded && lfoShape != 0 && inc > 0.0f)
        {
            const float edge = lfoShape != 2 && ! upperHalf ? 0.5f : 1.0f;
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
                wobAt[i] = b.lfoNeeded ? wobbleOnPiece<M> (lfoPhase + inc * half * (float) (i + 1), upperHalf) : 0.0f;
                const float fEnv = i == 0 ? filterEnv * fMul : filterEnv * fMul * fMul;
                const float aEnv = i == 0 ? accentEnv * aMul : accentEnv * aMul * aMul;
                float kTrack = cachedKeyTrack;
                if (gliding)
                {
                    const float left = i == 0 ? glideLeft : glideLeft * glideLeft;
                    const float p = clampf (targetPitch + (pitch - targetPitch) * left + pitchBend, kMinPitch, kMaxPitch);
                    kTrack = keyTrack * (p - 36.0f) / 12.0f;
                }
                modCoefficients (b, wobAt[i], fEnv, aEnv, kTrack, gAt[i], kAt[i]);
            }
        }
        modG.start (g, gAt[0], gAt[1], len);
        modK.start (k, kAt[0], kAt[1], len);
        modWob.start (wob, wobAt[0], wobAt[1], len);
    }
}

template <class M>
void BassEngine::voiceSample (const Block<M>& b, const TableSet& tables, VoiceLevels& L, bool& levelsMoving, LadderInput& ladder,
                              float& cleanOut)
{
    using namespace dsp;
    if (levelsMoving)
    {
        // Levels and drive glide to their settings, so that automation never steps.
        const VoiceLevels& T = b.levels;
        glideStep (L.wt, T.wt, b.outGainGlide, 1e-5f);
        glideStep (L.osc2, T.osc2, b.outGainGlide, 1e-5f);
        glideStep (L.sub, T.sub, b.outGainGlide, 1e-5f);
        glideStep (L.noise, T.noise, b.outGainGlide, 1e-5f);
        glideStep (L.driveIn, T.driveIn, b.outGainGlide, 1e-5f);
        glideStep (L.filterOut, T.filterOut, b.outGainGlide, 1e-5f);
        levelsMoving = ! (L == T);
    }
    // Glide and frequency
    pitch += rounded ((targetPitch - pitch) * glideCoef);
    const float p = clampf (pitch + pitchBend, kMinPitch, kMaxPitch);
    if (p != cachedP)
    {
        // Everything that follows from the pitch alone; a held pitch reuses it.
        cachedP = p;
        // Exact: an approximate exponential here would make the phases drift.
        cachedF = 440.0f * std::exp2 ((p - 69.0f) / 12.0f);
        cachedInc = cachedF * b.wtMul;
        const float h = 0.5f / std::max (cachedInc * (1.0f + 2.0f * warp), 1e-7f);
        cachedTable = h >= 256 ? 0 : h >= 128 ? 1 : h >= 64 ? 2 : h >= 32 ? 3 : h >= 16 ? 4 : h >= 8 ? 5 : h >= 4 ? 6 : h >= 2 ? 7 : 8;
        cachedKeyTrack = keyTrack * (p - 36.0f) / 12.0f;
    }
    const float f = cachedF;

    // Wavetable oscillator
    const float inc = cachedInc;
    const float* T = tables.table (cachedTable);
    float sum = 0.0f;
    for (int v = 0; v < b.voices; ++v)
    {
        float ph = wrapPhase (uniPhase[v] + rounded (inc * b.uniRatio[v]));
        uniPhase[v] = ph;
        float psi = ph;
        if (b.warpOn)
            psi = ph < b.warpK ? 0.5f * ph / b.warpK : 0.5f + rounded (0.5f * (ph - b.warpK) * b.warpHi);
        sum += readTable (T, psi);
    }
    float w = b.voices > 1 ? sum * b.uniNorm : sum;
    if (b.foldOn)
        w = M::sin (w * b.foldMul);
    float s = w * L.wt;

    // Oscillator 2
    if (b.osc2On)
    {
        const float inc2 = rounded (f * b.osc2Mul);
        float o2;
        if (osc2Shape == 2)
        {
            const float dA = rounded (inc2 * b.osc2DetA), dB = rounded (inc2 * b.osc2DetB);
            osc2PhaseA = wrapPhase (osc2PhaseA + dA);
            osc2PhaseB = wrapPhase (osc2PhaseB + dB);
            o2 = 0.6f * ((2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, dA)) + (2.0f * osc2PhaseB - 1.0f - blep (osc2PhaseB, dB)));
        }
        else if (osc2Shape == 1)
        {
            osc2PhaseA = wrapPhase (osc2PhaseA + inc2);
            float half = osc2PhaseA + 0.5f;
            half = half >= 1.0f ? half - 1.0f : half;
            o2 = (osc2PhaseA < 0.5f ? 1.0f : -1.0f) + blep (osc2PhaseA, inc2) - blep (half, inc2);
        }
        else
        {
            const float d = rounded (inc2 * b.osc2SawDet);
            osc2PhaseA = wrapPhase (osc2PhaseA + d);
            o2 = 2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, d);
        }
        s += L.osc2 * o2;
    }

    // Sub
    subPhase = wrapPhase (subPhase + rounded (f * b.subMul));
    const float sub = subShape == 1 ? 1.0f - 4.0f * std::fabs (subPhase - 0.5f) : M::sin (kTwoPi * subPhase);

    // Noise
    if (b.noiseOn)
    {
        uint32_t x = noiseState;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState = x;
        const float u = (float) (x >> 8) * (1.0f / 16777216.0f);
        s += L.noise * (2.0f * u - 1.0f);
    }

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
        case 2: ampLevel += rounded ((ampS - ampLevel) * b.ampDecayA); break;
        case 3:
            ampLevel -= rounded (ampLevel * b.ampReleaseA);
            if (ampLevel < 1e-4f)
            {
                ampLevel = 0.0f;
                ampStage = 0;
                voiceActive = false;
            }
            break;
        default: break;
    }
    filterEnv *= accentOn ? b.filterMulAccent : b.filterMul;
    accentEnv *= b.accentMul;

    // Wobble
    int d = lfoDivOverride >= 0 ? lfoDivOverride : lfoDiv;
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
            growlMove = { GrowlMove::follow, vowel + 0.5f * wobbleGrowl * lfoValue };
        }
    }
    else
        startModRamp<M> (b, d);
    const float g = clampf (modG.now, b.minG, b.maxG);
    // The limit belongs to the coefficient in use: at the top of the range, to maxG's.
    const float k = std::min (b.resK, std::max (modK.now, b.kLimitAtMaxG));
    // The output is raised by what a limited feedback no longer takes from the pass band.
    const float bandGain = (1.0f + k) * b.invOnePlusResK;

    cleanState += cleanCoef * (s - cleanState);

    float noteGain = noteGainNow();
    if (gainBlend > 0.0f)
    {
        noteGain += gainBlend * (gainFrom - noteGain);
        gainBlend = gainBlend > 1e-4f ? gainBlend * b.gainBlendMul : 0.0f;
    }
    const float level = noteGain * ampLevel;
    const float subPart = L.sub * sub;
    ladder.drive = s * L.driveIn;
    ladder.g = g;
    ladder.k = k;
    ladder.dry = level * subPart;
    ladder.wet = level * L.filterOut * bandGain;
    cleanOut = level * (subPart + 0.6f * cleanState);
}

template <class M>
float BassEngine::ladderSample (const LadderInput& in)
{
    // Four saturating one-poles with global feedback. The tanh of each
    // stage's new value is kept, since it is the next sample's tanh of the old value.
    // Each stage's part that does not wait for the stage before is formed first, and the
    // coefficient rides in the tanh's numerator, so only an add follows each tanh on the path
    // through the four stages.
    const float g = in.g;
    const float r1 = y1 - g * ty1, r2 = y2 - g * ty2, r3 = y3 - g * ty3, r4 = y4 - g * ty4;
    const float x = in.drive - in.k * y4;
    float t, gt;
    M::tanhAndScaled (x, g, t, gt);
    y1 = r1 + gt;
    M::tanhAndScaled (y1, g, ty1, gt);
    y2 = r2 + gt;
    M::tanhAndScaled (y2, g, ty2, gt);
    y3 = r3 + gt;
    M::tanhAndScaled (y3, g, ty3, gt);
    y4 = r4 + gt;
    ty4 = M::tanh (y4);
    return in.dry + in.wet * y4;
}
} // namespace qm
