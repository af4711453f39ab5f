/*
 * Checks the path from an edited wave to the tables that are played: wave data is analysed into
 * harmonics, and a builder turns those into a set of band-limited tables with a peak of 0.9. The
 * fast build is held against a direct one, and the presets, smoothing and randomising that edit
 * the wave data are checked for exact values and ranges. The last test runs two threads against
 * the hand-over, where one side fills and publishes sets while the other claims them.
 */
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace qm;

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

WaveData rampWave()
{
    WaveData w;
    initWaveData (w);
    return w;
}

std::unique_ptr<TableSet> build (const WaveData& w)
{
    // On the heap, since a set holds kNumTables rows of kTableLen + 1 floats, a lot for a stack
    // frame.
    auto set = std::make_unique<TableSet>();
    TableBuilder builder;
    builder.build (analyseWave (w), *set);
    return set;
}

float peakOf (const float* t)
{
    // The guard sample at kTableLen is left out; it repeats sample 0 and can't change the peak.
    float p = 0;
    for (int k = 0; k < kTableLen; ++k)
        p = std::max (p, std::fabs (t[k]));
    return p;
}

// Amplitude of harmonic n in a 2048-sample cycle.
double harmonicAmplitude (const float* t, int n)
{
    double c = 0, s = 0;
    for (int k = 0; k < kTableLen; ++k)
    {
        c += t[k] * std::cos (kTwoPi * n * k / kTableLen);
        s += t[k] * std::sin (kTwoPi * n * k / kTableLen);
    }
    // Correlating with both cosine and sine makes the result independent of phase. For 0.9 * sin
    // at n = 1, c is 0 and s is 0.9 * 1024, which gives 2 * 921.6 / 2048 = 0.9.
    return 2.0 * std::sqrt (c * c + s * s) / kTableLen;
}

// ctx has to point to a std::mt19937. Each call moves that generator on, so a fixed seed repeats
// the whole sequence.
float nextUnit (void* ctx) { return std::uniform_real_distribution<float> (0.0f, 1.0f) (*static_cast<std::mt19937*> (ctx)); }
} // namespace

TEST (WaveTables, SilentInputsGiveSilentTablesWithoutDividingByZero)
{
    WaveData zero;
    initWaveData (zero);
    for (auto& v : zero.shape) v = 0.0f;
    WaveData dc = zero;
    for (auto& v : dc.shape) v = 0.7f;
    WaveData noBars = zero;
    noBars.barsMode = true;
    for (auto& v : noBars.barsData) v = 0.0f;
    for (const WaveData* w : { &zero, &dc, &noBars })
    {
        // The zeros must be exact, for the constant cycle too: its rounding noise must not be
        // scaled up to the usual peak of 0.9.
        auto set = build (*w);
        for (int t = 0; t < kNumTables; ++t)
            for (int k = 0; k <= kTableLen; ++k)
                ASSERT_EQ (set->data[t][k], 0.0f);
        float preview[kPreviewSize];
        buildPreview (analyseWave (*w), preview);
        for (float v : preview)
            ASSERT_NEAR (v, 0.0f, w == &zero ? 0.0f : 1e-6f); // a DC cycle leaves only rounding noise
    }
}

TEST (WaveTables, SingleBarIsAPureSineOfPeakPointNineBelowTableEight)
{
    WaveData w = rampWave();
    w.barsMode = true;
    for (auto& v : w.barsData) v = 0.0f;
    w.barsData[0] = 1.0f;
    auto set = build (w);
    for (int t = 0; t < 8; ++t)
        for (int k = 0; k < kTableLen; k += 7)
            ASSERT_NEAR (set->data[t][k], 0.9 * std::sin (kTwoPi * k / kTableLen), 2e-6) << "table " << t;
    // Table 8 has no room even for the fundamental, so a wave with nothing else leaves it silent,
    // guard included.
    for (int k = 0; k <= kTableLen; ++k)
        ASSERT_EQ (set->data[8][k], 0.0f);
}

TEST (WaveTables, RampTablesPeakAtPointNineWithGuardsAndBandLimits)
{
    auto set = build (rampWave());
    EXPECT_EQ (peakOf (set->data[0]), 0.9f);
    for (int t = 0; t < kNumTables; ++t)
    {
        EXPECT_EQ (set->data[t][kTableLen], set->data[t][0]) << "guard of table " << t;
        // The harmonics checked run from H + 1 to 2H + 8, up to 512 at most. With H = 4 that is 5
        // to 16; the added 8 still gives a table with H = 0 something to check.
        const int H = tableHarmonics (t);
        // Nothing above the table's limit: the band limit is what keeps it from aliasing.
        for (int n = H + 1; n <= std::min (H * 2 + 8, 512); ++n)
            EXPECT_LT (harmonicAmplitude (set->data[t], n), 1e-5) << "table " << t << " harmonic " << n;
        // Keeps the limits above from being met by silence: tables 0 to 7 must still carry the
        // fundamental.
        if (t < 8)
            EXPECT_GT (harmonicAmplitude (set->data[t], 1), 0.1);
    }
}

TEST (WaveTables, FastRebuildMatchesTheDirectFormula)
{
    WaveData ramp = rampWave();
    WaveData random = rampWave();
    std::mt19937 rng (7);
    for (auto& v : random.shape) v = nextUnit (&rng) * 2.0f - 1.0f;
    WaveData bars = rampWave();
    bars.barsMode = true;
    fillBarsPreset (bars.barsData, 4);
    // One builder serves all three waves in turn, so anything left over from the wave before would
    // show up as a difference.
    TableBuilder builder;
    for (const WaveData* w : { &ramp, &random, &bars })
    {
        auto fast = std::make_unique<TableSet>(), direct = std::make_unique<TableSet>();
        builder.build (analyseWave (*w), *fast);
        buildTablesDirect (analyseWaveDirect (*w), *direct);
        double worst = 0;
        for (int t = 0; t < kNumTables; ++t)
            for (int k = 0; k <= kTableLen; ++k)
                worst = std::max (worst, (double) std::fabs (fast->data[t][k] - direct->data[t][k]));
        // Near 0.9 neighbouring floats are about 6e-8 apart, so this allows some 17 steps of
        // rounding.
        EXPECT_LE (worst, 1e-6);
    }
}

TEST (WaveShape, PresetShapesAndBars)
{
    float shape[kShapeSize];
    fillShapePreset (shape, 2);
    EXPECT_EQ (shape[0], 1.0f);
    // The ramp is 1 - 2i / 512, so it stops one step short of -1 at point 511; the cycle's next
    // point is point 0 again.
    EXPECT_EQ (shape[511], -0.99609375f);
    fillShapePreset (shape, 1);
    EXPECT_EQ (shape[0], 0.0f);
    EXPECT_FLOAT_EQ (shape[128], 1.0f);
    EXPECT_FLOAT_EQ (shape[384], -1.0f);
    for (int preset = -1; preset <= 8; ++preset)
    {
        fillShapePreset (shape, preset);
        for (float v : shape)
            ASSERT_TRUE (v >= -1.0f && v <= 1.0f);
        // Left uninitialised on each pass, so the fill has to write all the bars for each index,
        // -1 included.
        float bars[kNumBars];
        fillBarsPreset (bars, preset);
        for (float v : bars)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
    }
    float bars[kNumBars];
    fillBarsPreset (bars, 0);
    EXPECT_EQ (bars[0], 1.0f);
    EXPECT_EQ (bars[1], 0.0f);
    // Bar k holds harmonic k + 1: index 2 is the third harmonic at 1/3, and index 3 the fourth,
    // which is absent here.
    fillBarsPreset (bars, 3);
    EXPECT_FLOAT_EQ (bars[2], 1.0f / 3.0f);
    EXPECT_EQ (bars[3], 0.0f);
}

TEST (WaveShape, SmoothRampsTheEdgesOfASquareAndKeepsFlatParts)
{
    WaveData w = rampWave();
    fillShapePreset (w.shape, 3);
    // A centred mean of nine points fits the values below: around 252 it covers 248 to 256, eight
    // at 0.9 and one at -0.9, which makes 6.3 / 9 = 0.7. Around 260 all nine are at -0.9.
    smoothWave (w);
    EXPECT_FLOAT_EQ (w.shape[128], 0.9f);
    EXPECT_FLOAT_EQ (w.shape[384], -0.9f);
    // The edge at 256 becomes a nine-point linear ramp: 0.9 - 0.2 * (k + 1) over points 252..260.
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR (w.shape[252 + k], 0.9f - 1.8f * (float) (k + 1) / 9.0f, 1e-6f) << k;
    WaveData flat = rampWave();
    for (auto& v : flat.shape) v = 0.25f;
    smoothWave (flat);
    for (float v : flat.shape)
        ASSERT_FLOAT_EQ (v, 0.25f);
    // In bars mode smoothing damps the upper harmonics instead: bar 0 stays at 1, while bar 31
    // goes from 1/32 to about 0.009.
    WaveData harm = rampWave();
    harm.barsMode = true;
    smoothWave (harm);
    EXPECT_EQ (harm.barsData[0], 1.0f);
    EXPECT_FLOAT_EQ (harm.barsData[31], (1.0f / 32.0f) / 3.48f);
}

TEST (WaveShape, RandomHarmonicsKeepTheFundamentalAndStayInRange)
{
    std::mt19937 rng (3);
    for (int round = 0; round < 50; ++round)
    {
        WaveData w = rampWave();
        w.barsMode = true;
        const WaveData before = w;
        randomiseWave (w, nextUnit, &rng);
        EXPECT_EQ (w.barsData[0], 1.0f);
        // The bound falls with the harmonic: bar 3 has to stay below 1 / sqrt(4) = 0.5. A bar may
        // also be exactly 0.
        for (int k = 1; k < kNumBars; ++k)
            ASSERT_TRUE (w.barsData[k] == 0.0f || (w.barsData[k] > 0.0f && w.barsData[k] < 1.0f / std::sqrt ((float) (k + 1))));
        EXPECT_EQ (0, std::memcmp (before.shape, w.shape, sizeof (w.shape))); // the drawn form is left alone
        w.barsMode = false;
        randomiseWave (w, nextUnit, &rng);
        for (float v : w.shape)
            ASSERT_TRUE (v > -1.0f && v < 1.0f);
    }
}

// The audio side claims and reads sets while the message side rebuilds as fast as it can.
// Every set is stamped with its generation in every sample; a torn set shows two stamps, a
// stale one an older stamp than already seen, and the last one must arrive.
TEST (Wavetable, HandOverIsNeverTornStaleOrLost)
{
    Wavetable tables;
    constexpr int kRebuilds = 3000;
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    // Not atomic: the audio thread alone touches it until join(), after which this thread may read
    // it. Starting at -1 lets a stamp of 0 pass if a set is claimed before the first publish.
    float lastSeen = -1.0f;

    std::thread audio ([&] {
        while (true)
        {
            // Read before the claim, not after. Once done is seen, the last publish has already
            // happened, so the claim that follows must return the final set; read afterwards, the
            // loop could end on an older one.
            const bool finished = done.load (std::memory_order_acquire);
            const TableSet& set = tables.claim();
            const float stamp = set.data[0][0];
            for (int t = 0; t < kNumTables; ++t)
                for (int k = 0; k <= kTableLen; k += 31)
                    if (set.data[t][k] != stamp)
                        failures.fetch_add (1);
            // Steps of 31 end at 2046, so the very last sample written needs a check of its own.
            if (set.data[kNumTables - 1][kTableLen] != stamp)
                failures.fetch_add (1);
            // An equal stamp is fine: the reader may claim twice between two publishes.
            if (stamp < lastSeen)
                failures.fetch_add (1);
            lastSeen = stamp;
            if (finished)
                break;
        }
    });
    for (int g = 1; g <= kRebuilds; ++g)
    {
        // Asked for anew each round, because publish() hands the filled set over and it must not
        // be written after that.
        TableSet& set = tables.writeSet();
        for (int t = 0; t < kNumTables; ++t)
            for (int k = 0; k <= kTableLen; ++k)
                set.data[t][k] = (float) g;
        tables.publish();
    }
    done.store (true, std::memory_order_release);
    audio.join();
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (lastSeen, (float) kRebuilds);
}
