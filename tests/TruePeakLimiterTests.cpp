// The higher qualities' output limiter, on its own: the true peak it lets through, its delay,
// and how it lets go.
#include "engine/TruePeakLimiter.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using qm::TruePeakLimiter;

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

Stereo limited (double rate, Stereo in, int block)
{
    TruePeakLimiter lim;
    lim.prepare (rate);
    const int n = (int) in.left.size();
    for (int at = 0; at < n; at += block)
        lim.process (in.left.data() + at, in.right.data() + at, std::min (block, n - at));
    return in;
}

float samplePeak (const std::vector<float>& x, size_t from = 0, size_t to = ~(size_t) 0)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        m = std::max (m, std::fabs (x[i]));
    return m;
}
} // namespace

// Signals pushed far over full scale, each of a kind that peaks between its samples or comes
// without warning: what comes out stays at the ceiling as the true-peak meter reads it, at any
// rate, and is limited, not silenced.
TEST (TruePeakLimiter, HoldsTheTruePeakAtTheCeiling)
{
    struct Case
    {
        const char* name;
        std::function<void (double rate, int i, float& l, float& r)> make;
    };
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-4.0f, 4.0f);
    const Case cases[] = {
        { "a quarter-rate sine between its samples, +12 dB",
          [] (double, int i, float& l, float& r) { l = r = 4.0f * (float) std::sin (0.5 * M_PI * i + 0.25 * M_PI); } },
        { "a 1 kHz square, +12 dB",
          [] (double rate, int i, float& l, float& r) { l = r = std::fmod (i * 1000.0 / rate, 1.0) < 0.5 ? 4.0f : -4.0f; } },
        { "noise, +12 dB", [&] (double, int, float& l, float& r) { l = u (rng), r = u (rng); } },
        { "clicks on one side",
          [] (double, int i, float& l, float& r) {
              l = i % 1000 == 500 ? 8.0f : 0.0f;
              r = 0.0f;
          } },
        { "a bass note with a loud burst",
          [] (double rate, int i, float& l, float& r) {
              const double t = i / rate;
              l = r = (t > 0.2 && t < 0.25 ? 3.0f : 0.5f) * (float) std::sin (2.0 * M_PI * 55.0 * t);
          } },
    };
    const double ceilingDb = 20.0 * std::log10 ((double) TruePeakLimiter::kCeiling);
    for (double rate : { 44100.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            const int n = (int) (0.5 * rate);
            Stereo in { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
            for (int i = 0; i < n; ++i)
                c.make (rate, i, in.left[(size_t) i], in.right[(size_t) i]);
            const Stereo out = limited (rate, in, 37);
            for (const auto* side : { &out.left, &out.right })
            {
                // Read as it came out (the signal is cut off at the end, where no limiter is asked).
                qm::TruePeakMeter meter;
                meter.process (side->data(), n);
                EXPECT_LE (20.0 * std::log10 (meter.peak()), ceilingDb + 0.05) << c.name << " at " << rate << " Hz";
            }
            EXPECT_GT (samplePeak (out.left), 0.6f) << c.name << " at " << rate << " Hz";
        }
}

// Under the ceiling it only delays, by the samples it reports (a millisecond of lookahead and
// the detector's six): the same samples, whatever the blocks.
TEST (TruePeakLimiter, BelowTheCeilingItOnlyDelays)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for (const Case c : { Case { 8000.0, 22 }, Case { 44100.0, 50 }, Case { 48000.0, 54 }, Case { 192000.0, 198 }, Case { 1536000.0, 262 } })
    {
        EXPECT_EQ (TruePeakLimiter::latencyAt (c.rate), c.latency) << c.rate;
        const int n = 3000;
        Stereo in { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        for (int i = 0; i < n; ++i)
        {
            in.left[(size_t) i] = 0.4f * (float) std::sin (0.05 * i) + 0.3f * (float) std::sin (0.71 * i);
            in.right[(size_t) i] = 0.6f * (float) std::cos (0.013 * i);
        }
        for (int block : { 1, 37, 300 })
        {
            const Stereo out = limited (c.rate, in, block);
            for (int i = 0; i < n; ++i)
            {
                const float wantL = i < c.latency ? 0.0f : in.left[(size_t) (i - c.latency)];
                const float wantR = i < c.latency ? 0.0f : in.right[(size_t) (i - c.latency)];
                ASSERT_EQ (out.left[(size_t) i], wantL) << c.rate << " Hz, blocks of " << block << ", sample " << i;
                ASSERT_EQ (out.right[(size_t) i], wantR) << c.rate << " Hz, blocks of " << block << ", sample " << i;
            }
        }
    }
}

// Through a loud passage the gain holds still (no pumping on a steady tone); after it, it comes
// back up over a few hundred milliseconds, to exactly the delayed input in the end; then silence
// leaves nothing held.
TEST (TruePeakLimiter, LetsGoAfterALoudPassage)
{
    const double rate = 48000.0;
    const int n = (int) (2.0 * rate), loudEnd = (int) (0.3 * rate);
    Stereo in { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        const float tone = (float) std::sin (2.0 * M_PI * 110.0 * i / rate);
        in.left[(size_t) i] = in.right[(size_t) i] = i < loudEnd ? 2.0f * tone : (i < n - 4800 ? 0.5f * tone : 0.0f);
    }
    TruePeakLimiter lim;
    lim.prepare (rate);
    const int d = lim.latency();
    Stereo out = in;
    for (int at = 0; at < n; at += 64)
        lim.process (out.left.data() + at, out.right.data() + at, std::min (64, n - at));

    // The loud tone's cycles, once the gain is down: all at the same level.
    float lo = 10.0f, hi = 0.0f;
    for (int at = (int) (0.1 * rate); at + 437 < loudEnd; at += 437)
    {
        const float p = samplePeak (out.left, (size_t) (at + d), (size_t) (at + d + 437));
        lo = std::min (lo, p);
        hi = std::max (hi, p);
    }
    EXPECT_LT (20.0 * std::log10 (hi / lo), 0.1) << "the gain moved on a steady tone";
    EXPECT_GT (hi, 0.9f);

    auto gainAt = [&] (double seconds) {
        const size_t from = (size_t) (seconds * rate) + (size_t) d;
        return samplePeak (out.left, from, from + 480) / samplePeak (in.left, from - (size_t) d, from - (size_t) d + 480);
    };
    EXPECT_LT (gainAt (0.31), 0.6f) << "still held just after the loud part";
    EXPECT_GT (gainAt (0.8), 0.99f) << "back up half a second later";
    for (int i = (int) (1.5 * rate); i < n; ++i)
        ASSERT_EQ (out.left[(size_t) i], in.left[(size_t) (i - d)]) << "at rest again, sample " << i;
    EXPECT_TRUE (lim.quiet());
}
