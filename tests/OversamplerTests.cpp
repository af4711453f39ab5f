// The resampler that takes the bending stages to 2x and 4x the rate: what passes, what it keeps
// out, and that it starts where it is told to.
#include "engine/Oversampler.h"
#include "EngineTestUtil.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
std::vector<float> tone (double cyclesPerSample, int n, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * cyclesPerSample * i);
    return x;
}

double rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / n);
}

template <int F>
std::vector<float> upsample (const std::vector<float>& in)
{
    qm::Resampler r;
    std::vector<float> out (in.size() * F);
    // In pieces of uneven length: the result must not depend on them.
    for (size_t at = 0; at < in.size();)
    {
        const int n = (int) std::min<size_t> (1 + (at % 61), in.size() - at);
        r.up<F> (in.data() + at, n, out.data() + at * F);
        at += (size_t) n;
    }
    return out;
}

template <int F>
std::vector<float> downsample (const std::vector<float>& in)
{
    qm::Resampler r;
    std::vector<float> out (in.size() / F);
    r.down<F> (in.data(), (int) out.size(), out.data());
    return out;
}

// Energy at and above a fraction of the rate against all, in dB.
double shareAboveDb (const std::vector<float>& x, double fraction)
{
    const size_t n = 1 << 15;
    const auto spectrum = testutil::powerSpectrum (x.data() + x.size() - n, n);
    return 10.0 * std::log10 (testutil::energyShareAbove (spectrum, fraction) + 1e-30);
}
} // namespace

// Up and back down, a tone anywhere in the pass band keeps its level; the images doubling makes
// of it, and tones that would fold onto the pass band when coming down, are kept out.
TEST (Oversampler, PassesTheBandAndKeepsOutWhatWouldFold)
{
    const int n = 1 << 16;
    for (double f : { 0.002, 0.05, 0.2, 0.4, 0.45 })
    {
        SCOPED_TRACE (f);
        const auto in = tone (f, n);
        const auto up2 = upsample<2> (in), up4 = upsample<4> (in);
        const auto back2 = downsample<2> (up2), back4 = downsample<4> (up4);
        const double level = rms (in.data() + n / 2, n / 2);
        EXPECT_NEAR (20.0 * std::log10 (rms (back2.data() + n / 2, n / 2) / level), 0.0, 0.01);
        EXPECT_NEAR (20.0 * std::log10 (rms (back4.data() + n / 2, n / 2) / level), 0.0, 0.01);
        // The image of f lies at 1 - f of the base rate: above half the 2x rate's half.
        EXPECT_LT (shareAboveDb (up2, 0.5 * 0.55), -88.0);
        EXPECT_LT (shareAboveDb (up4, 0.25 * 0.55), -85.0);
    }
    // Tones at 2x (and 4x) the rate that coming down would fold to 0.45 of the base rate and below.
    for (double f : { 0.55, 0.7, 0.9, 0.99 })
    {
        SCOPED_TRACE (f);
        const auto in2 = tone (0.5 * f, n * 2), in4 = tone (0.25 * f, n * 4), in4high = tone (0.5 + 0.25 * f - 0.25, n * 4);
        EXPECT_LT (20.0 * std::log10 (rms (downsample<2> (in2).data() + n / 2, n / 2) / 0.3536), -88.0);
        EXPECT_LT (20.0 * std::log10 (rms (downsample<4> (in4).data() + n / 2, n / 2) / 0.3536), -85.0);
        EXPECT_LT (20.0 * std::log10 (rms (downsample<4> (in4high).data() + n / 2, n / 2) / 0.3536), -85.0);
    }
}

// Primed with a value, a constant input of that value comes out at once, in both directions;
// from silence the same input would start with a step.
TEST (Oversampler, PrimedItStartsOnTheSignal)
{
    qm::Resampler up, down;
    up.prime (0.7f);
    down.prime (0.7f);
    float in[8], hi[32], out[8];
    std::fill (in, in + 8, 0.7f);
    up.up<4> (in, 8, hi);
    down.down<4> (hi, 8, out);
    for (float v : hi)
        EXPECT_NEAR (v, 0.7f, 1e-6f);
    for (float v : out)
        EXPECT_NEAR (v, 0.7f, 1e-6f);
    qm::Resampler cold;
    cold.up<4> (in, 1, hi);
    EXPECT_LT (hi[0], 0.5f);
}
