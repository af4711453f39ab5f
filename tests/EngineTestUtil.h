#pragma once
#include "engine/BassEngine.h"
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace testutil
{
inline std::unique_ptr<qm::TableSet> tablesFor (int shapePreset)
{
    qm::WaveData w;
    qm::initWaveData (w);
    if (shapePreset >= 0)
        qm::fillShapePreset (w.shape, shapePreset);
    auto set = std::make_unique<qm::TableSet>();
    qm::TableBuilder builder;
    builder.build (qm::analyseWave (w), *set);
    return set;
}

// A riff with a note of length 1 on every step.
inline qm::Pattern everyStep (int bars = 1)
{
    qm::Pattern p = qm::clearedPattern();
    p.bars = bars;
    for (int i = 0; i < 16 * bars; ++i)
        p.steps[i].on = 1;
    return p;
}

// A voice stripped to the bare wavetable: no filter movement, no output colouring.
inline void cleanVoice (qm::BassEngine& e)
{
    e.settings.wtLevel = 1.0f;
    e.settings.subLevel = 0.0f;
    e.settings.osc2Level = 0.0f;
    e.settings.cutoff = 16000.0f;
    e.settings.envAmt = 0.0f;
    e.settings.reso = 0.0f;
    e.settings.drive = 0.0f;
    e.settings.keyTrack = 0.0f;
    e.settings.distMix = 0.0f;
    e.settings.subKeep = 0.0f;
    e.settings.width = 0.0f;
    e.settings.growlMix = 0.0f;
    e.settings.ampA = 0.001f;
    e.settings.ampS = 1.0f;
    e.settings.glide = 0.0f;
}

inline double zeroCrossingFrequency (const std::vector<float>& x, double rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++count;
        }
    if (count < 2)
        return 0.0;
    return (count - 1) * rate / (last - first);
}

// Power spectrum of a Hann-windowed frame (length a power of two), bins 0 .. n/2.
// Hann: narrow lines. Blackman-Harris (four terms): side lobes 92 dB down, so a loud line's skirt
// does not count as energy between the lines.
enum class Window
{
    hann,
    blackmanHarris
};
inline std::vector<double> powerSpectrum (const float* x, size_t n, Window window = Window::hann)
{
    std::vector<std::complex<double>> a (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * M_PI * (double) i / (double) n;
        const double w = window == Window::hann ? 0.5 - 0.5 * std::cos (t)
                                                : 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        a[i] = (double) x[i] * w;
    }
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * M_PI / (double) len);
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk (1.0);
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> p (n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
        p[k] = std::norm (a[k]);
    return p;
}

// Share of a frame's energy at or above a fraction of the sample rate.
inline double energyShareAbove (const std::vector<double>& spectrum, double fraction)
{
    const size_t n = (spectrum.size() - 1) * 2;
    const size_t from = (size_t) std::ceil (fraction * (double) n);
    double all = 0.0, above = 0.0;
    for (size_t k = 1; k < spectrum.size(); ++k)
    {
        all += spectrum[k];
        if (k >= from)
            above += spectrum[k];
    }
    return all > 0.0 ? above / all : 0.0;
}
// Energy away from the harmonics of f0 (more than 8 Hz from each) against the energy at them, in
// dB, over 2^16 samples from half a second in: what folding back above half the rate leaves.
inline double inharmonicDb (const std::vector<float>& x, double f0, double rate = 48000.0)
{
    const size_t n = 1 << 16;
    const auto p = testutil::powerSpectrum (x.data() + (size_t) (0.5 * rate), n, Window::blackmanHarris);
    double harm = 0.0, other = 0.0;
    for (size_t k = 1; k < p.size(); ++k)
    {
        const double f = (double) k * rate / (double) n;
        const double h = std::round (f / f0);
        (h >= 1.0 && std::fabs (f - h * f0) <= 8.0 ? harm : other) += p[k];
    }
    return 10.0 * std::log10 (other / harm);
}
} // namespace testutil
