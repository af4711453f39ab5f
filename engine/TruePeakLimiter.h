#pragma once
// The higher qualities' output limiter: it holds the output's true peak (as the true-peak meter
// reads it, between the samples too) at the ceiling. It looks ahead: the audio is delayed by
// latency() samples, and the gain has already come down, smoothly, by the time a peak passes.
// A gain that moves this slowly adds nothing audible and nothing that folds back.
//
// The detector reads each sample and the three points between it and the one before; the gain
// each sample needs is held for the lookahead and then averaged over it, so the
// gain on a sample is never above what the sample needed (the hold covers every sample of the
// average), and it comes back up with a time constant of 80 ms. No allocation: audio thread.
#include "engine/TruePeak.h"
#include <cstdint>

namespace qm
{
class TruePeakLimiter
{
public:
    static constexpr float kCeiling = 0.944f; // -0.5 dBTP
    static constexpr int kMaxLookahead = 256;

    TruePeakLimiter();
    // The lookahead is 1 ms (at least 16 samples, at most kMaxLookahead); resets.
    void prepare (double sampleRate);
    void reset();
    // The samples the output is delayed by at a rate.
    static int latencyAt (double sampleRate);
    int latency() const { return lookahead + kDetectDelay - 1; }
    // Limits the stereo signal in place (the output is latency() samples behind the input).
    void process (float* left, float* right, int numSamples);
    // Nothing is held: the delay and the detector hold only zeros, the gain is at rest.
    bool quiet() const { return zeroRun >= (uint64_t) (latency() + kTaps) && atRest(); }

private:
    static constexpr int kTaps = TruePeakMeter::kTaps, kFactor = TruePeakMeter::kFactor;
    // The detector reads the sample 7 places back and the points between it and the one before
    // (the gains of neighbouring samples differ by little: the next sample's gain holds the points
    // after it).
    static constexpr int kDetectDelay = 7;
    static constexpr int kChunk = 64, kRing = 512; // kRing > kMaxLookahead + kDetectDelay + kChunk
    static constexpr int kHistory = kTaps - 1;

    static int lookaheadAt (double sampleRate);
    void processChunk (float* left, float* right, int n);
    void detect (const float* h, int n, float* peak) const;
    void detectFused (const float* h, int n, float* peak) const;
    bool atRest() const { return holdCount == 0 && shortfall == 0.0f && boxBelow == 0; }

    float phase[kFactor][kTaps];
    bool fused = false; // the detector in AVX2
    float history[2][kHistory + kChunk] = {}; // the last kHistory inputs, then the chunk's
    float delay[2][kRing] = {};
    int writePos = 0;
    int lookahead = 48;
    float releaseKeep = 1.0f; // what is left of the gain's shortfall after a sample
    uint64_t zeroRun = ~(uint64_t) 0 >> 1; // inputs in a row that were exactly zero

    // The needed gains of the last `lookahead` samples: their running minimum (a queue of rising
    // gains, each with the sample it came from) and their average after the release.
    float holdGain[kMaxLookahead] = {};
    uint64_t holdAt[kMaxLookahead] = {};
    int holdFirst = 0, holdCount = 0;
    uint64_t now = 0;
    float shortfall = 0.0f; // 1 - the gain after the release
    float box[kMaxLookahead] = {};
    int boxPos = 0, boxBelow = 0; // boxBelow: entries of `box` under 1
    double boxSum = 0.0;
};
} // namespace qm
