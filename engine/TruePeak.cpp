#include "engine/TruePeak.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace qm
{
namespace
{
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }
} // namespace

TruePeakMeter::TruePeakMeter()
{
    interpolator (phase);
}

void TruePeakMeter::interpolator (float (&phase)[kFactor][kTaps])
{
    // Phase p interpolates at 7 + p/4 samples before the newest one: a Kaiser-windowed sinc over
    // the 16 samples around that point, each phase scaled to a gain of exactly 1 at DC.
    constexpr double kBeta = 7.0, kHalfWidth = 8.5, kPi = 3.14159265358979323846;
    for (int p = 0; p < kFactor; ++p)
    {
        double taps[kTaps], sum = 0.0;
        for (int k = 0; k < kTaps; ++k)
        {
            // Tap k weighs the sample k places before the newest.
            const double u = (double) k - 7.0 - (double) p / kFactor;
            const double sinc = u == 0.0 ? 1.0 : std::sin (kPi * u) / (kPi * u);
            const double r = u / kHalfWidth;
            const double window = std::abs (r) < 1.0 ? besselI0 (kBeta * std::sqrt (1.0 - r * r)) / besselI0 (kBeta) : 0.0;
            taps[k] = sinc * window;
            sum += taps[k];
        }
        for (int k = 0; k < kTaps; ++k)
            phase[p][k] = (float) (taps[k] / sum);
    }
}

void TruePeakMeter::reset()
{
    for (auto& h : history)
        h = 0.0f;
    pos = 0;
    highest = 0.0f;
}

float TruePeakMeter::process (const float* samples, int numSamples)
{
    float blockPeak = 0.0f;
    for (int n = 0; n < numSamples; ++n)
    {
        const float x = samples[n];
        pos = (pos + kTaps - 1) % kTaps;
        history[pos] = history[pos + kTaps] = x; // history[pos + k]: the sample k places back
        blockPeak = std::max (blockPeak, std::abs (x));
        const float* h = history + pos;
        for (int p = 1; p < kFactor; ++p)
        {
            float y = 0.0f;
            for (int k = 0; k < kTaps; ++k)
                y += phase[p][k] * h[k];
            blockPeak = std::max (blockPeak, std::abs (y));
        }
    }
    highest = std::max (highest, blockPeak);
    return blockPeak;
}

double truePeakDb (const float* samples, int numSamples)
{
    TruePeakMeter meter;
    meter.process (samples, numSamples);
    const float zeros[TruePeakMeter::kTaps] = {};
    meter.process (zeros, TruePeakMeter::kTaps); // what rings after the last sample
    return meter.peak() > 0.0f ? 20.0 * std::log10 ((double) meter.peak()) : -std::numeric_limits<double>::infinity();
}
} // namespace qm
