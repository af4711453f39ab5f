/*
 * Turns a wave into harmonic amplitudes, sums those into band-limited tables and passes finished
 * sets between two threads. The spectrum feeds both the tables and the preview. A set is filled
 * and normalised while the writer still owns it, and only then does publish() offer it to the
 * reader. The lookup-based routines use precomputed sines and cosines, and the direct ones compute
 * the same sums with a library call per sample.
 */
#include "engine/WaveTables.h"
#include <cmath>
#include <cstring>

namespace qm
{
namespace
{
    constexpr double kTwoPi = 6.283185307179586476925286766559;

    // Harmonics up to T pass at full level, and those above fade along a half cosine instead of
    // stopping abruptly, which softens ringing. With T = 128, harmonic 128 has gain 1, harmonic
    // 192 about 0.51 and harmonic 256 nearly 0.
    float taperGain (int n, int T)
    {
        if (n <= T)
            return 1.0f;
        return 0.5f + 0.5f * std::cos ((float) (kTwoPi / 2.0) * (float) (n - T) / (float) (T + 1));
    }

    bool negligible (float c, float s) { return std::fabs (c) + std::fabs (s) < 1e-6f; }

    // Scales every table so table 0 peaks at 0.9; in double so the peak lands on 0.9f exactly.
    void normalise (TableSet& out)
    {
        // The gain comes from table 0 alone, so the levels of the tables relative to each other
        // survive. A table 0 peak of 1.8 halves them all. The scaling loop also covers the extra
        // last sample, which must stay equal to sample 0.
        float peak = 0.0f;
        for (int k = 0; k < kTableLen; ++k)
            peak = std::fmax (peak, std::fabs (out.data[0][k]));
        // The floor keeps a silent wave from dividing by zero; its tables simply stay at zero.
        peak = std::fmax (peak, 1e-6f);
        const double gain = 0.9 / (double) peak;
        for (int t = 0; t < kNumTables; ++t)
            for (int k = 0; k <= kTableLen; ++k)
                out.data[t][k] = (float) ((double) out.data[t][k] * gain);
    }
} // namespace

Spectrum analyseWave (const WaveData& w)
{
    Spectrum s {};
    if (w.barsMode)
    {
        // Bars are pure sine amplitudes, so the cosine part and the harmonics above 32 keep their
        // initial zeros.
        for (int n = 1; n <= kNumBars; ++n)
            s.sinCoef[n] = w.barsData[n - 1];
        return s;
    }
    // Built once, on the first analysis of a drawn shape, and reused by later calls.
    static const struct Trig
    {
        double c[kShapeSize], s[kShapeSize];
        Trig()
        {
            for (int m = 0; m < kShapeSize; ++m)
            {
                c[m] = std::cos (kTwoPi * m / kShapeSize);
                s[m] = std::sin (kTwoPi * m / kShapeSize);
            }
        }
    } trig;
    // Starting at harmonic 1 drops any constant offset in the drawn shape.
    for (int n = 1; n <= kMaxHarmonic; ++n)
    {
        double cs = 0.0, sn = 0.0;
        int m = 0;
        // m tracks n * j modulo 512 without a multiplication. For n = 3, the step to j = 171 gives
        // 513, which the mask wraps to 1.
        for (int j = 0; j < kShapeSize; ++j, m = (m + n) & (kShapeSize - 1))
        {
            cs += w.shape[j] * trig.c[m];
            sn += w.shape[j] * trig.s[m];
        }
        // A unit sine below harmonic 256 sums to 256 over the 512 samples, so the factor 2/512
        // brings it back to 1.
        s.cosCoef[n] = (float) (cs * (2.0 / kShapeSize));
        s.sinCoef[n] = (float) (sn * (2.0 / kShapeSize));
    }
    return s;
}

Spectrum analyseWaveDirect (const WaveData& w)
{
    Spectrum s {};
    if (w.barsMode)
    {
        for (int n = 1; n <= kNumBars; ++n)
            s.sinCoef[n] = w.barsData[n - 1];
        return s;
    }
    for (int n = 1; n <= kMaxHarmonic; ++n)
    {
        double cs = 0.0, sn = 0.0;
        for (int j = 0; j < kShapeSize; ++j)
        {
            cs += w.shape[j] * std::cos (kTwoPi * n * j / kShapeSize);
            sn += w.shape[j] * std::sin (kTwoPi * n * j / kShapeSize);
        }
        s.cosCoef[n] = (float) (cs * (2.0 / kShapeSize));
        s.sinCoef[n] = (float) (sn * (2.0 / kShapeSize));
    }
    return s;
}

void buildPreview (const Spectrum& s, float* preview)
{
    double v[kPreviewSize];
    // Starting above zero keeps the final division valid for a silent wave, which then draws as a
    // flat line.
    float peak = 1e-6f;
    float vf[kPreviewSize];
    for (int i = 0; i < kPreviewSize; ++i)
    {
        v[i] = 0.0;
        for (int n = 1; n <= 64; ++n)
        {
            // Whole cycles are dropped from the phase: harmonic 64 at point 5 gives 320, which
            // wraps to 64, a quarter cycle.
            const int m = (n * i) & (kPreviewSize - 1);
            const double a = kTwoPi * m / kPreviewSize;
            v[i] += s.cosCoef[n] * std::cos (a) + s.sinCoef[n] * std::sin (a);
        }
        vf[i] = (float) v[i];
        peak = std::fmax (peak, std::fabs (vf[i]));
    }
    for (int i = 0; i < kPreviewSize; ++i)
        preview[i] = vf[i] / peak;
}

void buildTablesDirect (const Spectrum& s, TableSet& out)
{
    std::vector<float> scratch (kTableLen);
    for (int t = 0; t < kNumTables; ++t)
    {
        std::fill (scratch.begin(), scratch.end(), 0.0f);
        const int H = tableHarmonics (t);
        const int T = 128 >> t;
        for (int n = 1; n <= H; ++n)
        {
            const float c = s.cosCoef[n], sn = s.sinCoef[n];
            if (negligible (c, sn))
                continue;
            const float g = taperGain (n, T);
            for (int k = 0; k < kTableLen; ++k)
            {
                const double a = kTwoPi * n * k / kTableLen;
                const float bracket = (float) (c * std::cos (a) + sn * std::sin (a));
                scratch[k] = scratch[k] + g * bracket;
            }
        }
        std::memcpy (out.data[t], scratch.data(), sizeof (float) * kTableLen);
        out.data[t][kTableLen] = out.data[t][0];
    }
    normalise (out);
}

// The partials take 256 x 2048 floats, about 2 MB, allocated here so that build() can reuse them.
TableBuilder::TableBuilder()
    : cosTab (kTableLen), sinTab (kTableLen), partials ((size_t) kMaxHarmonic * kTableLen)
{
    for (int m = 0; m < kTableLen; ++m)
    {
        const double a = kTwoPi * m / kTableLen;
        cosTab[m] = std::cos (a);
        sinTab[m] = std::sin (a);
    }
}

void TableBuilder::build (const Spectrum& s, TableSet& out)
{
    // Each harmonic's cycle is the same in every table; compute it once.
    bool used[kMaxHarmonic + 1] = {};
    for (int n = 1; n <= kMaxHarmonic; ++n)
    {
        const float c = s.cosCoef[n], sn = s.sinCoef[n];
        // A skipped harmonic leaves stale data from an earlier build in partials; used[] keeps the
        // summing loop from reading it.
        if (negligible (c, sn))
            continue;
        used[n] = true;
        float* dst = &partials[(size_t) (n - 1) * kTableLen];
        int m = 0;
        for (int k = 0; k < kTableLen; ++k, m = (m + n) & (kTableLen - 1))
            dst[k] = (float) (c * cosTab[m] + sn * sinTab[m]);
    }
    for (int t = 0; t < kNumTables; ++t)
    {
        // Sums accumulate directly in the caller's set, so a reader must not be able to see it
        // until build() returns.
        float* scratch = out.data[t];
        std::memset (scratch, 0, sizeof (float) * kTableLen);
        const int H = tableHarmonics (t);
        const int T = 128 >> t;
        for (int n = 1; n <= H; ++n)
        {
            if (! used[n])
                continue;
            const float g = taperGain (n, T);
            const float* src = &partials[(size_t) (n - 1) * kTableLen];
            for (int k = 0; k < kTableLen; ++k)
                scratch[k] = scratch[k] + g * src[k];
        }
        scratch[kTableLen] = scratch[0];
    }
    normalise (out);
}

// Zeroed sets mean that a claim made before the first publish returns silence.
Wavetable::Wavetable()
{
    for (auto& s : sets)
    {
        s = std::make_unique<TableSet>();
        std::memset (s.get(), 0, sizeof (TableSet));
    }
}

// From the start, back is 2 and middle is 1, so the first publish stores 6 (set 2 plus the fresh
// bit) and takes set 1 to write next. If the reader has not claimed by the next publish, the
// writer gets set 2 back and the unread tables are dropped in favour of newer ones.
void Wavetable::publish()
{
    // acq_rel: our writes to the set are visible to whoever takes it, and the set we
    // get back was released by the reader before it moved on.
    back = middle.exchange (back | kFresh, std::memory_order_acq_rel) & 3;
}

const TableSet& Wavetable::claim()
{
    // The relaxed load is only a hint; the exchange does the synchronising. A publish that slips
    // in between the two just makes the exchange return a newer set. Storing front without the
    // fresh bit marks the middle set as already seen.
    if (middle.load (std::memory_order_relaxed) & kFresh)
        front = middle.exchange (front, std::memory_order_acq_rel) & 3;
    return *sets[front];
}
} // namespace qm
