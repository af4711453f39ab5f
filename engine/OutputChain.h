#pragma once
// One sample of the output chain: growl formants, distortion, low-end keep, width and the
// limiter. Included where the engine renders, so it inlines into the render loop.
#include "engine/EngineDsp.h"

namespace qm
{
inline void Growl::formantAngles (float vowelPos, float sr, float angle[2])
{
    using namespace dsp;
    const float q = clampf (vowelPos, 0.0f, 1.0f) * 4.0f;
    int i = (int) q;
    i = i > 3 ? 3 : i;
    const float r = q - (float) i;
    const float F[2] = { kF1[i] + (kF1[i + 1] - kF1[i]) * r, kF2[i] + (kF2[i + 1] - kF2[i]) * r };
    for (int f = 0; f < 2; ++f)
    {
        const float Fp = F[f] < 40.0f ? 40.0f : std::min (F[f], 0.45f * sr);
        angle[f] = kPi * Fp / sr;
    }
}

template <class M>
void Growl::set (float vowelPos, float sr)
{
    float angle[2];
    formantAngles (vowelPos, sr, angle);
    for (int f = 0; f < 2; ++f)
    {
        const float g = M::tan (angle[f]);
        baseAngle[f] = angle[f];
        baseTan[f] = g;
        a1[f] = 1.0f / (1.0f + g * (g + kDamp[f]));
        a2[f] = g * a1[f];
        a3[f] = g * a2[f];
    }
}

template <class M>
void Growl::follow (float vowelPos, float sr)
{
    float angle[2];
    formantAngles (vowelPos, sr, angle);
    for (int f = 0; f < 2; ++f)
    {
        // tan (base + u) = (tan base + tan u) / (1 - tan base tan u), with the division shared by
        // a1, a2 and a3. Within a ramp u is tiny and tan u its series; a jump takes the full tangent.
        const float u = angle[f] - baseAngle[f], u2 = u * u;
        const float tu = std::fabs (u) < 0.25f ? u * (1.0f + u2 * (1.0f / 3.0f + u2 * (2.0f / 15.0f))) : M::tan (u);
        const float num = baseTan[f] + tu, den = 1.0f - baseTan[f] * tu;
        // g = num / den; a1 = 1 / (1 + g (g + damp)) = den^2 / (den^2 + num^2 + damp num den)
        const float inv = 1.0f / (den * den + num * (num + kDamp[f] * den));
        a1[f] = den * den * inv;
        a2[f] = num * den * inv;
        a3[f] = num * num * inv;
    }
}

template <class M>
float BassEngine::outputFront (const Block<M>& b, OutputState& o, float x, float cl)
{
    if (o.mixGliding)
    {
        // Mixes glide to their settings like the output gain.
        dsp::glideStep (o.mix.growl, b.mixTarget.growl, b.outGainGlide, 1e-4f);
        dsp::glideStep (o.mix.dist, b.mixTarget.dist, b.outGainGlide, 1e-4f);
        dsp::glideStep (o.mix.keep, b.mixTarget.keep, b.outGainGlide, 1e-4f);
        o.mixGliding = o.mix.growl != b.mixTarget.growl || o.mix.dist != b.mixTarget.dist || o.mix.keep != b.mixTarget.keep;
    }
    using namespace dsp;
    if (b.growlOn)
    {
        float bp[2];
        for (int f = 0; f < 2; ++f)
        {
            const float e = x - o.growl.ic2[f];
            bp[f] = o.growl.a1[f] * o.growl.ic1[f] + o.growl.a2[f] * e;
            const float lp = o.growl.ic2[f] + o.growl.a2[f] * o.growl.ic1[f] + o.growl.a3[f] * e;
            o.growl.ic1[f] = 2.0f * bp[f] - o.growl.ic1[f];
            o.growl.ic2[f] = 2.0f * lp - o.growl.ic2[f];
        }
        const float gr = 2.2f * (bp[0] + 0.7f * bp[1]);
        x = x + o.mix.growl * (gr - x);
    }

    float y;
    const float dd = b.distD;
    switch (distType)
    {
        case 3:
            if (const uint64_t index = crushIndexAt (o.crushCount); index != o.crushIndex)
            {
                o.crushIndex = index;
                // Halves round away from zero; |v| <= 1024, so the integer conversion is safe.
                const float v = M::tanh (1.5f * x) * b.crushLevels;
                const float r = v >= 0.0f ? (float) (int) (v + 0.5f) : -(float) (int) (0.5f - v);
                o.crushHeld = r / b.crushLevels;
            }
            ++o.crushCount;
            y = o.crushHeld;
            break;
        case 2: y = 0.85f * M::sin (1.2f * x * (1.0f + 12.0f * dd)); break;
        case 1: y = 1.1f * clampf (x * (1.0f + 12.0f * dd), -0.8f, 0.8f); break;
        default: y = M::tanh (x * (1.0f + 12.0f * dd)) * b.distSoftNorm; break;
    }
    x = x + o.mix.dist * (y - x);

    if (b.keepOn)
    {
        o.keepH1 += b.keepA * (x - o.keepH1);
        const float u = x - o.keepH1;
        o.keepH2 += b.keepA * (u - o.keepH2);
        const float hp = u - o.keepH2;
        o.keepL1 += b.keepA * (cl - o.keepL1);
        o.keepL2 += b.keepA * (o.keepL1 - o.keepL2);
        x = x + o.mix.keep * (hp + 1.1f * o.keepL2 - x);
    }

    return x;
}

// DC from the drive, distortion and warp, and sub-sonic energy that only eats the limiter's
// headroom, go here: one section at a time over the stretch, so the sections' recursions run
// side by side and their states stay in registers.
template <class M>
void BassEngine::subsonicPass (const Block<M>& b, HighPassState& h, float* x, int n)
{
    HighPassState s = h; // a local copy stays in registers
    for (int j = 0; j < n; ++j)
    {
        double v = (double) x[j];
        for (int k = 0; k < kSubsonicSections; ++k)
        {
            // The section's two zeros at DC as two differences, then its poles. Everything but
            // the last output's term is formed first, off the recursion's path.
            const double d1 = v - s.d[2 * k];
            s.d[2 * k] = v;
            const double d2 = d1 - s.d[2 * k + 1];
            s.d[2 * k + 1] = d1;
            const double rest = d2 - b.hpA2[k] * s.y2[k];
            v = rest - b.hpA1[k] * s.y1[k];
            s.y2[k] = s.y1[k];
            s.y1[k] = v;
        }
        x[j] = (float) (b.hpGain * v);
    }
    h = s;
}

template <class M>
void BassEngine::outputBack (const Block<M>& b, OutputState& o, float x, float& outL, float& outR)
{
    if (o.mixGliding)
    {
        dsp::glideStep (o.mix.width, b.mixTarget.width, b.outGainGlide, 1e-4f);
        o.mixGliding = o.mix.width != b.mixTarget.width;
    }
    using namespace dsp;
    float left = x, right = x;
    if (b.widthOn)
    {
        o.widthSplit += b.splitB * (x - o.widthSplit);
        const float hi = x - o.widthSplit;
        if (o.lineIn != 1.0f)
            dsp::glideStep (o.lineIn, 1.0f, b.outGainGlide, 1e-4f);
        const float in = hi * o.lineIn; // at rest, exactly hi
        delay.data()[o.delayWrite] = in;
        o.delayZeroRun = in == 0.0f ? std::min (o.delayZeroRun + 1, delayMask + 1) : 0;
        ++o.widthSamples;
        // The 0.35 Hz modulation turns a fixed angle per sample: rotate (cos, sin) instead of
        // evaluating them, back on the exact phase at fixed counts so that rounding never builds up.
        if ((o.widthSamples & (uint64_t) (kWidthExactEvery - 1)) != 0)
            turnWidthPhase (b, o.widthSin, o.widthCos);
        else
            widthPhaseAt (b, o.widthSamples, o.widthSin, o.widthCos);
        const float sn = o.widthSin, cs = o.widthCos;
        const float dL = sampleRate * (0.007f + 0.002f * sn);
        const float dR = sampleRate * (0.009f + 0.002f * cs);
        const float* D = delay.data();
        float tap[2];
        const float dl[2] = { dL, dR };
        for (int side = 0; side < 2; ++side)
        {
            // Counted back from the sample just written, so the result never depends on where
            // in the buffer the line happens to be.
            const int back = (int) dl[side]; // dl > 0: truncation is the floor
            const int at = (o.delayWrite - back) & delayMask;
            const float a = D[at], c = D[(at - 1) & delayMask];
            tap[side] = a + (c - a) * (dl[side] - (float) back);
        }
        o.delayWrite = (o.delayWrite + 1) & delayMask;
        left = x + o.mix.width * (tap[0] - 0.5f * hi);
        right = x + o.mix.width * (tap[1] - 0.5f * hi);
    }

    // The output gain glides to its setting in a few milliseconds, so automation that the host
    // sends once per block never steps; at rest it is exactly the setting.
    if (o.outGain != b.outGain)
    {
        dsp::glideStep (o.outGain, b.outGain, b.outGainGlide, 1e-4f * b.outGain); // the last 0.001 dB is a jump
    }
    left *= o.outGain;
    right *= o.outGain;
    // Soft limit above 0.9; the top is held just under 1 so no sample ever reaches full scale.
    auto limit = [] (float v) {
        const float a = std::fabs (v);
        if (a < 0.9f)
            return v;
        float l = 0.9f + 0.1f * std::tanh ((a - 0.9f) / 0.1f);
        l = l < 0.99999994f ? l : 0.99999994f;
        return v < 0.0f ? -l : l;
    };
    outL = limit (left);
    outR = limit (right);
}
} // namespace qm
