#pragma once
// Small helpers shared by the engine's parts: the riff clock, the voice and the output chain.
// Internal to the engine.
#include <algorithm>
#include <cmath>

namespace qm
{
namespace dsp
{
    inline constexpr float kPi = 3.14159265358979f;
    inline constexpr float kTwoPi = 6.283185307179586f;
    inline constexpr double kTwoPiD = 6.283185307179586476925286766559;
    inline constexpr double kDivBeats[8] = { 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
    inline constexpr float kF1[5] = { 800, 400, 300, 450, 330 };
    inline constexpr float kF2[5] = { 1150, 1900, 2300, 800, 700 };

    // The ladder's largest loop gain at half the sample rate. Past 1 the discrete loop rings at
    // exactly that frequency; 0.4 keeps the response there within a few dB of the pass band.
    inline constexpr float kNyquistLoop = 0.4f;

    // The most feedback the ladder may have at coefficient g: its loop gain at half the rate,
    // k (g / (2 - g))^4, stays at kNyquistLoop.
    inline float nyquistFeedbackLimit (float g)
    {
        const float h = g / (2.0f - g), h2 = h * h;
        return kNyquistLoop / (h2 * h2);
    }

    // Pitches beyond this range only come from wild riff data; they would overflow the frequency.
    inline constexpr float kMinPitch = -120.0f, kMaxPitch = 180.0f;

    inline float clampf (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

    // The value as a float of its own, so the compiler cannot fuse the multiply that made it into
    // the add that follows. Phases and the glide add up over whole notes: a fused multiply-add's
    // other rounding would let them drift apart between the baseline and the fused render path.
    inline float rounded (float v)
    {
#if defined(__GNUC__) && defined(__x86_64__)
        asm ("" : "+x"(v));
#endif
        return v;
    }

    // min (1, r) eased where r lies within w of 1, so that it has no corner: never above
    // min (1, r), and exactly it elsewhere.
    inline float smoothMinOfOne (float r, float w)
    {
        const float h = std::max (w - std::fabs (1.0f - r), 0.0f) / w;
        return std::min (1.0f, r) - rounded (0.25f * w * h * h); // alike on both render paths
    }

    inline float onePole (float sampleRate, float tau) { return 1.0f - std::exp (-1.0f / (sampleRate * tau)); }
    // One sample of a setting gliding to its target; within `snap` of it, it lands exactly, since
    // in single precision the glide would stall a few ulps short.
    inline void glideStep (float& now, float target, float coef, float snap)
    {
        now += coef * (target - now);
        if (std::fabs (target - now) <= snap)
            now = target;
    }

    // Keeps a phase inside [0, 1) also when the increment is a cycle or more.
    inline float wrapPhase (float ph)
    {
        if (ph >= 1.0f)
        {
            ph -= 1.0f;
            if (ph >= 1.0f)
                ph -= (float) (int) ph;
        }
        return ph;
    }

    inline float blep (float ph, float d)
    {
        if (ph < d)
        {
            const float x = ph / d;
            return 2.0f * x - x * x - 1.0f;
        }
        if (ph > 1.0f - d)
        {
            const float x = (ph - 1.0f) / d;
            return x * x + 2.0f * x + 1.0f;
        }
        return 0.0f;
    }

    inline float readTable (const float* T, float psi)
    {
        const float x = 2048.0f * psi;
        int i = (int) x;
        i = i < 0 ? 0 : (i > 2047 ? 2047 : i);
        const float frac = x - (float) i;
        return T[i] + (T[i + 1] - T[i]) * frac;
    }
} // namespace dsp
} // namespace qm
