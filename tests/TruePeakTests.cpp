// The true-peak meter against signals whose peak between samples is known.
#include "engine/TruePeak.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
std::vector<float> sine (double cyclesPerSample, double phase, float amplitude, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * cyclesPerSample * i + phase);
    return x;
}

double sampleDb (const std::vector<float>& x)
{
    float m = 0.0f;
    for (float v : x)
        m = std::max (m, std::abs (v));
    return 20.0 * std::log10 ((double) m);
}
} // namespace

// The classic case: a full-scale sine at a quarter of the rate, 45 degrees off its samples, has
// samples at -3 dB and true peaks at 0 dB. Low tones read as their samples; a tone at 0.45 of
// the rate (21.6 kHz at 48 kHz) still within half a dB.
TEST (TruePeak, ReadsThePeaksBetweenSamples)
{
    struct Case
    {
        double cycles, phase;
        float amplitude;
        double truePeakDb, tolerance, samplePeakDb;
    };
    const Case cases[] = {
        { 0.25, M_PI / 4.0, 1.0f, 0.0, 0.05, -3.01 },
        { 0.25, 0.0, 1.0f, 0.0, 0.05, 0.0 },
        { 100.0 / 48000.0, 0.3, 0.5f, -6.02, 0.01, -6.02 },
        { 0.45, M_PI / 3.0, 1.0f, 0.0, 0.5, -99.0 },
    };
    for (const auto& k : cases)
    {
        const auto x = sine (k.cycles, k.phase, k.amplitude, 4800);
        // Away from the tone's abrupt start and end, whose overshoot is real but not the tone's.
        qm::TruePeakMeter m;
        m.process (x.data(), 200);
        const float steady = m.process (x.data() + 200, (int) x.size() - 400);
        EXPECT_NEAR (20.0 * std::log10 ((double) steady), k.truePeakDb, k.tolerance) << k.cycles;
        if (k.samplePeakDb > -90.0)
            EXPECT_NEAR (sampleDb (x), k.samplePeakDb, 0.02) << k.cycles;
    }
    // Never below the sample peak: a lone full-scale sample reads 0 dB.
    std::vector<float> click (64, 0.0f);
    click[20] = -1.0f;
    EXPECT_NEAR (qm::truePeakDb (click.data(), (int) click.size()), 0.0, 1e-6);
    const std::vector<float> silence (64, 0.0f);
    EXPECT_TRUE (std::isinf (qm::truePeakDb (silence.data(), (int) silence.size())));
}

// Fed in blocks of any size, the meter reads what it reads over the whole signal at once.
TEST (TruePeak, BlocksOfAnySizeReadTheSame)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (5000);
    for (auto& v : x)
        v = u (rng);
    qm::TruePeakMeter whole;
    whole.process (x.data(), (int) x.size());
    for (int block : { 1, 3, 64, 1000 })
    {
        qm::TruePeakMeter m;
        for (int i = 0; i < (int) x.size(); i += block)
            m.process (x.data() + i, std::min (block, (int) x.size() - i));
        EXPECT_EQ (m.peak(), whole.peak()) << block;
    }
    EXPECT_GT (whole.peak(), 1.0f) << "white noise overshoots between its samples";
}
