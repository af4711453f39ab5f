#pragma once
// A true-peak meter as mastering meters measure it (ITU-R BS.1770): the signal interpolated to
// four times its rate, where the peaks between samples show. A 4-phase windowed-sinc
// interpolator of 16 taps a phase; phase 0 is the sample itself, so the meter never reads below
// the sample peak. No allocation: any thread, the audio thread included.
#include <cstdint>

namespace qm
{
class TruePeakMeter
{
public:
    static constexpr int kFactor = 4, kTaps = 16;

    TruePeakMeter();
    // The interpolator's taps: phase p, tap k weighs the sample k places before the newest and
    // reads the signal at 7 + p/4 samples back.
    static void interpolator (float (&phase)[kFactor][kTaps]);
    void reset();
    // Feeds samples; returns the largest magnitude between and at them (linear).
    float process (const float* samples, int numSamples);
    // The largest magnitude since the last reset.
    float peak() const { return highest; }

private:
    float phase[kFactor][kTaps];
    float history[2 * kTaps] = {}; // each sample written twice, so the last kTaps are contiguous
    int pos = 0;
    float highest = 0.0f;
};

// The true peak of a whole signal in dB (-inf for silence).
double truePeakDb (const float* samples, int numSamples);
} // namespace qm
