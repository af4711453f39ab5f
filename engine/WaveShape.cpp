/*
 * Creates and reshapes the player's wave, which is held both as 512 drawn samples and as 32
 * harmonic bars. Smoothing and randomising touch just the form that barsMode selects, while each
 * preset filler writes into the one array it is handed. Samples written by the presets, smoothing
 * and randomising are clamped to -1..1.
 */
#include "engine/WaveShape.h"
#include <cmath>

namespace qm
{
namespace
{
    constexpr double kTwoPi = 6.283185307179586476925286766559;
    float clamp1 (float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }
} // namespace

void initWaveData (WaveData& w)
{
    // The ramp runs from 1 at sample 0 through 0 at sample 256 to about -0.996 at sample 511.
    for (int i = 0; i < kShapeSize; ++i)
        w.shape[i] = 1.0f - (float) i / 256.0f;
    for (int k = 0; k < kNumBars; ++k)
        w.barsData[k] = 1.0f / (float) (k + 1);
    w.barsMode = false;
}

void fillShapePreset (float* shape, int index)
{
    for (int i = 0; i < kShapeSize; ++i)
    {
        const float p = (float) i / 512.0f;
        float v = 0.0f;
        switch (index)
        {
            case 0: v = std::sin ((float) kTwoPi * p); break;
            case 1: v = p < 0.25f ? 4.0f * p : (p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f); break;
            case 2: v = 1.0f - 2.0f * p; break;
            case 3: v = p < 0.5f ? 0.9f : -0.9f; break;
            case 4: v = p < 0.2f ? 0.9f : -0.9f; break;
            case 5:
                v = 0.9f * std::tanh (3.0f * std::sin ((float) kTwoPi * p) + 1.5f * std::sin (3.0f * (float) kTwoPi * p + 0.7f));
                break;
            case 6: v = std::sin ((float) kTwoPi * p) * (0.6f + 0.4f * std::sin (7.0f * (float) kTwoPi * p)); break;
            case 7:
            {
                const float x = 2.0f * p;
                v = 0.6f * (1.0f - 2.0f * (x - std::floor (x))) + 0.4f * (1.0f - 2.0f * p);
                break;
            }
            default: v = 0.0f; break;
        }
        shape[i] = clamp1 (v);
    }
}

void fillBarsPreset (float* bars, int index)
{
    // Bar 1 comes from this table because the loop below starts at harmonic 2. An index outside
    // the table leaves every bar at zero.
    static const float first[kNumWavePresets] = { 1.0f, 1.0f, 1.0f, 1.0f, 0.5877852f, 1.0f, 0.8038659f, 0.8f };
    bars[0] = (index >= 0 && index < kNumWavePresets) ? first[index] : 0.0f;
    for (int n = 2; n <= kNumBars; ++n)
    {
        const float fn = (float) n;
        const bool odd = (n % 2) == 1;
        float a = 0.0f;
        switch (index)
        {
            case 0: a = 0.0f; break;
            case 1: a = odd ? 1.0f / (fn * fn) : 0.0f; break;
            case 2: a = 1.0f / fn; break;
            case 3: a = odd ? 1.0f / fn : 0.0f; break;
            case 4: a = std::fabs (std::sin (0.2f * (float) (kTwoPi / 2.0) * fn)) / fn; break;
            case 5: a = n <= 8 ? 1.0f / std::sqrt (fn) : 0.3f / fn; break;
            case 6:
            {
                // A bell centred on harmonic 6, where the bar reaches 1. At harmonics 3 and 9, z
                // is -2 and 2, which gives about 0.14.
                const float z = (fn - 6.0f) / 1.5f;
                a = std::exp (-0.5f * z * z);
                break;
            }
            case 7: a = odd ? 0.4f / fn : 0.6f / (fn / 2.0f); break;
            default: a = 0.0f; break;
        }
        bars[n - 1] = a < 1.0f ? a : 1.0f;
    }
}

void smoothWave (WaveData& w)
{
    if (w.barsMode)
    {
        // Bar 0 keeps its level and bar 31 drops to 1/3.48, about 0.29. Repeated calls compound.
        for (int k = 0; k < kNumBars; ++k)
            w.barsData[k] *= 1.0f / (1.0f + 0.08f * (float) k);
        return;
    }
    // Averaging reads from a copy; otherwise later samples would mix in neighbours that are
    // already smoothed.
    float old[kShapeSize];
    for (int i = 0; i < kShapeSize; ++i)
        old[i] = w.shape[i];
    for (int i = 0; i < kShapeSize; ++i)
    {
        float sum = 0.0f;
        // Adding kShapeSize keeps the index positive before the modulo: sample 0 with d = -4 reads
        // sample 508.
        for (int d = -4; d <= 4; ++d)
            sum += old[(i + d + kShapeSize) % kShapeSize];
        w.shape[i] = clamp1 (sum / 9.0f);
    }
}

void randomiseWave (WaveData& w, UnitRandom next, void* ctx)
{
    if (w.barsMode)
    {
        for (int k = 0; k < kNumBars; ++k)
        {
            // About half the bars are silenced. A bar that stays takes a second draw, so the
            // number of draws varies from call to call.
            const float u = next (ctx);
            w.barsData[k] = u < 0.5f ? next (ctx) / std::sqrt ((float) (k + 1)) : 0.0f;
        }
        // The fundamental is forced to full level, so the result cannot be silent.
        w.barsData[0] = 1.0f;
        return;
    }
    float phase[9], amp[9];
    for (int h = 1; h <= 8; ++h)
    {
        phase[h] = (float) kTwoPi * next (ctx);
        amp[h] = h == 1 ? 1.0f : next (ctx) / (float) h;
    }
    for (int i = 0; i < kShapeSize; ++i)
    {
        double sum = 0.0;
        for (int h = 1; h <= 8; ++h)
            sum += amp[h] * std::sin (phase[h] + kTwoPi * h * i / 512.0);
        w.shape[i] = clamp1 ((float) std::tanh (0.8 * sum));
    }
}
} // namespace qm
