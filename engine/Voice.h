#pragma once
// One sample of the voice: glide, wavetable with unison, warp and fold, oscillator 2, sub, noise,
// the envelopes, the wobble and the ladder filter. Included where the engine renders, so the
// per-sample code inlines into the render loop.
#include "engine/EngineDsp.h"

namespace qm
{
template <class M>
void BassEngine::voiceSample (const Block<M>& b, const TableSet& tables, float& mainOut, float& cleanOut)
{
    using namespace dsp;
    // Glide and frequency
    pitch += (targetPitch - pitch) * glideCoef;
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
        float ph = wrapPhase (uniPhase[v] + inc * b.uniRatio[v]);
        uniPhase[v] = ph;
        float psi = ph;
        if (b.warpOn)
            psi = ph < b.warpK ? 0.5f * ph / b.warpK : 0.5f + 0.5f * (ph - b.warpK) * b.warpHi;
        sum += readTable (T, psi);
    }
    float w = b.voices > 1 ? sum * b.uniNorm : sum;
    if (b.foldOn)
        w = M::sin (w * b.foldMul);
    float s = w * wtLevel;

    // Oscillator 2
    if (b.osc2On)
    {
        const float inc2 = f * b.osc2Mul;
        float o2;
        if (osc2Shape == 2)
        {
            const float dA = inc2 * b.osc2DetA, dB = inc2 * b.osc2DetB;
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
            const float d = inc2 * b.osc2SawDet;
            osc2PhaseA = wrapPhase (osc2PhaseA + d);
            o2 = 2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, d);
        }
        s += b.osc2Gain * o2;
    }

    // Sub
    subPhase = wrapPhase (subPhase + f * b.subMul);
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
        s += noise * 0.3f * (2.0f * u - 1.0f);
    }

    // Amplitude envelope
    switch (ampStage)
    {
        case 1:
            ampLevel += (1.25f - ampLevel) * b.ampAttackA;
            if (ampLevel >= 1.0f)
            {
                ampLevel = 1.0f;
                ampStage = 2;
            }
            break;
        case 2: ampLevel += (ampS - ampLevel) * b.ampDecayA; break;
        case 3:
            ampLevel -= ampLevel * b.ampReleaseA;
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
    float wob = 0.0f;
    // The value is only worked out when something listens; the phase always moves.
    if (b.lfoNeeded)
    {
        switch (lfoShape)
        {
            case 1: wob = 1.0f - 4.0f * std::fabs (lfoPhase - 0.5f); break;
            case 2: wob = 1.0f - 2.0f * lfoPhase; break;
            case 3: wob = lfoPhase < 0.5f ? 1.0f : -1.0f; break;
            default: wob = -M::cos (kTwoPi * lfoPhase); break;
        }
        lfoValue = wob;
    }

    // Cutoff
    const float A = accentOn ? accentAmt : 0.0f;
    const float m = 3.5f * wobbleCut * wob + 6.0f * envAmt * filterEnv * (1.0f + A) + 2.0f * A * accentEnv + cachedKeyTrack;
    float fc = cutoff * M::exp2 (clampf (m, -60.0f, 60.0f));
    fc = fc < 20.0f ? 20.0f : std::min (fc, b.maxCutoff);
    const float g = 1.0f - M::exp (-kTwoPi * fc * b.invRate);

    // Ladder: four saturating one-poles with global feedback. The tanh of each
    // stage's new value is kept, since it is the next sample's tanh of the old value.
    // Each stage's part that does not wait for the stage before is formed first, so only
    // one multiply and one add follow each tanh on the path through the four stages.
    const float r1 = y1 - g * ty1, r2 = y2 - g * ty2, r3 = y3 - g * ty3, r4 = y4 - g * ty4;
    // Near the top of the range the feedback is limited so the loop cannot ring at half the rate;
    // the output is raised by what the weaker feedback no longer takes from the pass band.
    float k = b.resK, bandGain = 1.0f;
    if (g > b.kneeG)
    {
        const float h = g / (2.0f - g), h2 = h * h;
        k = kNyquistLoop / (h2 * h2);
        bandGain = (1.0f + k) / (1.0f + b.resK);
    }
    const float x = s * b.driveIn - k * y4;
    const float tx = M::tanh (x);
    y1 = r1 + g * tx;
    const float n1 = M::tanh (y1);
    y2 = r2 + g * n1;
    const float n2 = M::tanh (y2);
    y3 = r3 + g * n2;
    const float n3 = M::tanh (y3);
    y4 = r4 + g * n3;
    ty1 = n1;
    ty2 = n2;
    ty3 = n3;
    ty4 = M::tanh (y4);

    cleanState += cleanCoef * (s - cleanState);

    const float G = (1.0f + 0.5f * A * accentEnv) * (0.55f + 0.45f * velocity);
    const float subPart = 0.9f * subLevel * sub;
    mainOut = G * ampLevel * (subPart + b.filterOutGain * bandGain * y4);
    cleanOut = G * ampLevel * (subPart + 0.6f * cleanState);
}
} // namespace qm
