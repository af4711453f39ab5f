// The output chain's state between calls: preparation, the per-call constants, the crush's hold,
// idle calls and the test for silence.
#include "engine/OutputChain.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{
using namespace dsp;

void OutputChain::prepare (double newSampleRate, const EngineSettings& s)
{
    sampleRate = (float) newSampleRate;
    int len = 1;
    const int want = std::max (1, (int) std::floor (0.03 * newSampleRate));
    // The length is rounded up to a power of two so that positions wrap with a mask: at 48 kHz
    // about 1440 samples are wanted and 2048 are taken, mask 2047.
    while (len < want)
        len <<= 1;
    delay.assign ((size_t) len, 0.0f);
    delayMask = len - 1;
    // The longest tap: 0.011 s, its truncation and the sample before it.
    widthTapsAfterWrites = len - ((int) std::ceil (0.011 * newSampleRate) + 2) >= Stretch::kLength;
    now.delayWrite = 0;
    // A run as long as the line means that it holds zeros throughout, which is how quiet() and
    // beginCall read it.
    now.delayZeroRun = len;
    now.keepH1 = now.keepH2 = now.keepL1 = now.keepL2 = 0.0f;
    now.subsonic = HighPassState {};
    updateCrushPeriod (s);
    now.widthSplit = 0.0f;
    // Negative marks the gain as unset, so beginCall takes the setting at once instead of gliding
    // up to it.
    now.outGain = -1.0f;
    mixNowSet = false;
    widthWasOn = false;
    now.lineIn = 1.0f;
    truePeakLimiter.prepare (newSampleRate);

    OutputBlock::RateConstants& c = rateConstants;
    const float sr = sampleRate;
    {
        // Butterworth: the sections' Q of a sixth-order high-pass.
        const double Q[kSubsonicSections] = { 0.51763809020504152, 0.70710678118654752, 1.9318516525781366 };
        const double w = kTwoPiD * (double) kSubsonicHz / (double) sr, cw = std::cos (w), sw = std::sin (w);
        c.hpGain = 1.0;
        for (int k = 0; k < kSubsonicSections; ++k)
        {
            const double alpha = sw / (2.0 * Q[k]), a0 = 1.0 + alpha;
            // Each section's b0 is (1 + cos w) / 2 over its a0; subsonicPass leaves them out of
            // the recursion and multiplies by this product once.
            c.hpGain *= 0.5 * (1.0 + cw) / a0;
            c.hpA1[k] = -2.0 * cw / a0;
            c.hpA2[k] = (1.0 - alpha) / a0;
        }
    }
    // Turns per sample, not radians: widthPhaseAt multiplies it by a sample count and drops the
    // whole turns.
    c.widthInc = 0.35 / (double) sr;
    c.widthRotCos = (float) std::cos (kTwoPiD * c.widthInc);
    c.widthRotSin = (float) std::sin (kTwoPiD * c.widthInc);
}

void OutputChain::prepareBlock (OutputBlock& b, const EngineSettings& s) const
{
    const float sr = sampleRate;
    // A stage stays on while its mix glides down to nothing.
    b.mixTarget = OutputMixes::targets (s);
    b.growlOn = std::max (s.growlMix, now.mix.growl) > 0.001f;
    b.growlStatic = s.wobbleGrowl == 0.0f;
    b.keepOn = std::max (s.subKeep, now.mix.keep) > 0.001f;
    b.widthOn = std::max (s.width, now.mix.width) > 0.001f;
    b.keepA = 1.0f - std::exp (-kTwoPi * 120.0f / sr);
    b.splitB = 2.0f * b.keepA;
    b.distD = s.distDrive;
    const float D = 1.0f + 12.0f * s.distDrive;
    // Scales the tanh curve so that an input of 1 comes out near 1 at low drive: at distDrive 0, D
    // is 1 and the factor about 1.31; from D = 3 on it stays at about 1.005.
    b.distSoftNorm = 1.0f / std::tanh (std::min (D, 3.0f));
    // From 1024 steps per unit at distDrive 0 down to 8 at 1.
    b.crushLevels = std::exp2 (10.0f - 7.0f * s.distDrive);
    // skipIdle sets the gain by the same formula; if the two differed, the first sound after an
    // idle call would start with a glide.
    b.outGain = 0.6f * s.output;
    b.outGainGlide = onePole (sr, 0.005f);
    b.rate = rateConstants;
}

void OutputChain::widthPhaseAt (const OutputBlock& b, uint64_t count, float& sn, float& cs)
{
    // Whole turns come off in double before the conversion to float, so a large count keeps its
    // precision: 3.5 turns leave 0.5.
    double mu = (double) count * b.rate.widthInc;
    mu -= (double) (int64_t) mu; // non-negative: truncation is the floor
    sn = (float) std::sin (kTwoPiD * mu);
    cs = (float) std::cos (kTwoPiD * mu);
}

void OutputChain::updateCrushPeriod (const EngineSettings& s)
{
    // The period runs from 1 at distDrive 0 to 13 at 1; 0.2 gives 3, and at 48 kHz crushDen is
    // then 144000, so the index moves on every third sample.
    const int P = (int) (12.0f * clampf (s.distDrive, 0.0f, 1.0f)) + 1;
    const auto rate = (uint64_t) std::max (1L, std::lround (sampleRate));
    if (P != crushPeriod || (uint64_t) P * rate != crushDen)
    {
        crushPeriod = P;
        crushDen = (uint64_t) P * rate;
        // The last counted sample's index is worked out again under the new divisor. The old index
        // would differ from the next one and force a new value at every change of drive. With
        // nothing counted yet, all ones matches no real index, so the first sample is taken.
        now.crushIndex = now.crushCount > 0 ? crushIndexAt (now.crushCount - 1) : ~(uint64_t) 0;
    }
}

// Stages that the settings switch off are passed over, whatever they still hold. The comparisons
// are with exact zero, which decaying states reach through the flush in sanitise.
bool OutputChain::quiet (const EngineSettings& s) const
{
    const Growl& g = now.growl;
    if (s.growlMix > 0.001f && (g.ic1[0] != 0.0f || g.ic1[1] != 0.0f || g.ic2[0] != 0.0f || g.ic2[1] != 0.0f))
        return false;
    if (s.distType == 3 && now.crushHeld != 0.0f)
        return false;
    if (s.subKeep > 0.001f && (now.keepH1 != 0.0f || now.keepH2 != 0.0f || now.keepL1 != 0.0f || now.keepL2 != 0.0f))
        return false;
    if (s.width > 0.001f && (now.widthSplit != 0.0f || now.delayZeroRun <= delayMask))
        return false;
    if (! now.subsonic.silent() || ! truePeakLimiter.quiet())
        return false;
    return true;
}

void OutputChain::skipIdle (const EngineSettings& s, int numSamples)
{
    now.outGain = 0.6f * s.output; // nothing sounds: no glide is needed
    now.mix = OutputMixes::targets (s);
    mixNowSet = true;
    if (s.distType == 3)
    {
        now.crushCount += (uint64_t) numSamples;
        // Needs a count of at least 1, since the subtraction is unsigned and would wrap at zero.
        now.crushIndex = crushIndexAt (now.crushCount - 1);
    }
    now.widthSamples += (uint64_t) numSamples;
    // The position moves without anything being written, which is right only while the line
    // already holds zeros.
    if (s.width > 0.001f)
        now.delayWrite = (now.delayWrite + numSamples) & delayMask;
}

void OutputChain::syncFreeRunning (uint64_t at)
{
    // The stored sine and cosine are left alone: beginCall derives them from this count when the
    // width is on.
    now.widthSamples = at;
    now.crushCount = at;
    now.crushIndex = at > 0 ? crushIndexAt (at - 1) : ~(uint64_t) 0;
}

void OutputChain::limitStretch (float* left, float* right, int n)
{
    for (int j = 0; j < n; ++j)
    {
        // Below 0.9 a sample passes unchanged; 1.0 becomes 0.9 + 0.1 tanh (1), about 0.976.
        left[j] = baseLimit (left[j]);
        right[j] = baseLimit (right[j]);
    }
}

// Clears only what carries sound. The sample counts, the mixes, the output gain and the growl's
// coefficients stay, so the modulation keeps its phase.
void OutputChain::silence()
{
    for (int f = 0; f < 2; ++f)
        now.growl.ic1[f] = now.growl.ic2[f] = 0.0f;
    now.crushHeld = 0.0f;
    now.keepH1 = now.keepH2 = now.keepL1 = now.keepL2 = 0.0f;
    now.subsonic = HighPassState {};
    now.widthSplit = 0.0f;
    std::fill (delay.begin(), delay.end(), 0.0f);
    now.delayZeroRun = delayMask + 1;
    truePeakLimiter.reset();
}

void OutputChain::sanitise()
{
    // Ring-outs of the chain end in exact zeros. Left alone they stall just above the smallest
    // normal float (the decrement itself flushes to zero), so the chain would never count as
    // silent; far below audibility they are set to zero.
    auto flush = [] (float& v) {
        // NaN fails this comparison and stays as it is, so the finiteness test below still sees
        // it.
        if (std::fabs (v) < 1e-20f)
            v = 0.0f;
    };
    for (int f = 0; f < 2; ++f)
    {
        flush (now.growl.ic1[f]);
        flush (now.growl.ic2[f]);
    }
    flush (now.keepH1);
    flush (now.keepH2);
    flush (now.keepL1);
    flush (now.keepL2);
    flush (now.widthSplit);
    now.subsonic.forEach ([] (double& v) {
        if (std::fabs (v) < 1e-20)
            v = 0.0;
    });

    auto bad = [] (float v) { return ! std::isfinite (v); };
    const Growl& g = now.growl;
    if (bad (g.ic1[0]) || bad (g.ic1[1]) || bad (g.ic2[0]) || bad (g.ic2[1]) || bad (now.keepH1) || bad (now.keepH2) || bad (now.keepL1)
        || bad (now.keepL2) || bad (now.widthSplit) || bad (now.crushHeld) || ! now.subsonic.finite())
    {
        // This clears the coefficients and the base angles too. Growl::follow can start from that:
        // with a base tangent of 0 it arrives at the tangent of the full angle.
        now.growl = Growl {};
        now.subsonic = HighPassState {};
        now.keepH1 = now.keepH2 = now.keepL1 = now.keepL2 = now.widthSplit = now.crushHeld = 0.0f;
        // The line is fed from the width's split, so a bad value there may already have been
        // written into it and would come back through the taps.
        std::fill (delay.begin(), delay.end(), 0.0f);
        now.delayZeroRun = delayMask + 1;
    }
}
} // namespace qm
