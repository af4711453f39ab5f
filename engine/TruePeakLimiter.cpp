#include "engine/TruePeakLimiter.h"
#include "engine/EngineDsp.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{
static bool cpuHasAvx2();

TruePeakLimiter::TruePeakLimiter()
{
    TruePeakMeter::interpolator (phase);
    fused = cpuHasAvx2();
    reset();
}

int TruePeakLimiter::lookaheadAt (double sampleRate)
{
    const double ms = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate * 0.001 : 48.0;
    return (int) std::lround (std::min (std::max (ms, 16.0), (double) kMaxLookahead));
}

int TruePeakLimiter::latencyAt (double sampleRate)
{
    return lookaheadAt (sampleRate) + kDetectDelay - 1;
}

void TruePeakLimiter::prepare (double sampleRate)
{
    lookahead = lookaheadAt (sampleRate);
    const double rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 48000.0;
    releaseKeep = (float) std::exp (-1.0 / (0.08 * rate));
    reset();
}

void TruePeakLimiter::reset()
{
    std::memset (history, 0, sizeof (history));
    std::memset (delay, 0, sizeof (delay));
    writePos = 0;
    zeroRun = ~(uint64_t) 0 >> 1;
    holdFirst = holdCount = 0;
    now = 0;
    shortfall = 0.0f;
    std::fill (box, box + kMaxLookahead, 1.0f);
    boxPos = boxBelow = 0;
    boxSum = (double) lookahead;
}

void TruePeakLimiter::process (float* left, float* right, int numSamples)
{
    for (int at = 0; at < numSamples; at += kChunk)
        processChunk (left + at, right + at, std::min (kChunk, numSamples - at));
}

// The detector's work on one side: `h` holds kHistory samples before the chunk's n.
[[gnu::always_inline]] static inline void detectOneSide (const float (&phase)[TruePeakMeter::kFactor][TruePeakMeter::kTaps], const float* h,
                                                         int n, float* peak)
{
    constexpr int kTaps = TruePeakMeter::kTaps, kHistory = kTaps - 1;
    float y[64];
    for (int j = 0; j < n; ++j)
        peak[j] = std::max (peak[j], std::fabs (h[kHistory - 7 + j]));
    for (int p = 1; p < TruePeakMeter::kFactor; ++p)
    {
        std::fill (y, y + n, 0.0f);
        for (int k = 0; k < kTaps; ++k)
        {
            const float w = phase[p][k];
            const float* x = h + kHistory - k;
            for (int j = 0; j < n; ++j)
                y[j] += w * x[j];
        }
        for (int j = 0; j < n; ++j)
            peak[j] = std::max (peak[j], std::fabs (y[j]));
    }
}

void TruePeakLimiter::detect (const float* h, int n, float* peak) const
{
    detectOneSide (phase, h, n, peak);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same for AVX2 where the CPU has it: the detector is most of the limiter's cost.
__attribute__ ((target ("avx2,fma"))) void TruePeakLimiter::detectFused (const float* h, int n, float* peak) const
{
    detectOneSide (phase, h, n, peak);
}

static bool cpuHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
void TruePeakLimiter::detectFused (const float* h, int n, float* peak) const
{
    detectOneSide (phase, h, n, peak);
}

static bool cpuHasAvx2() { return false; }
#endif

void TruePeakLimiter::processChunk (float* left, float* right, int n)
{
    float* io[2] = { left, right };
    // The detector over the chunk: for each input, the largest magnitude at the sample 7 places
    // back and at the three points between it and the one before, on either side.
    float peak[kChunk];
    std::fill (peak, peak + n, 0.0f);
    // A mono sound (most basses) is read once: the other side would read the same.
    const bool sidesAlike = std::equal (left, left + n, right) && std::equal (history[0], history[0] + kHistory, history[1]);
    for (int c = 0; c < 2; ++c)
    {
        float* h = history[c];
        std::copy (io[c], io[c] + n, h + kHistory);
        if (c == 0 || ! sidesAlike)
        {
            if (fused)
                detectFused (h, n, peak);
            else
                detect (h, n, peak);
        }
        std::memmove (h, h + n, sizeof (float) * kHistory);
        for (int j = 0; j < n; ++j)
            delay[c][(writePos + j) & (kRing - 1)] = io[c][j];
    }

    int lastSound = -1;
    for (int j = 0; j < n; ++j)
        if (left[j] != 0.0f || right[j] != 0.0f)
            lastSound = j;
    zeroRun = lastSound < 0 ? zeroRun + (uint64_t) n : (uint64_t) (n - 1 - lastSound);

    const int back = latency();
    float loudest = 0.0f;
    for (int j = 0; j < n; ++j)
        loudest = std::max (loudest, peak[j]);
    if (atRest() && loudest <= kCeiling)
    {
        // Nothing to hold back, nothing held: the delay alone.
        now += (uint64_t) n;
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < n; ++j)
                io[c][j] = delay[c][(writePos + j - back) & (kRing - 1)];
        writePos = (writePos + n) & (kRing - 1);
        return;
    }

    for (int j = 0; j < n; ++j)
    {
        // The gain the sample kDetectDelay places back needs (a NaN or an infinity asks for
        // none: the clamp below holds those).
        const float q = peak[j];
        const float need = q > kCeiling ? kCeiling / q : 1.0f;

        // The least of the needs of the last `lookahead` samples.
        while (holdCount > 0 && holdAt[holdFirst] + (uint64_t) lookahead <= now)
        {
            holdFirst = (holdFirst + 1) & (kMaxLookahead - 1);
            --holdCount;
        }
        if (need < 1.0f)
        {
            while (holdCount > 0 && holdGain[(holdFirst + holdCount - 1) & (kMaxLookahead - 1)] >= need)
                --holdCount;
            const int slot = (holdFirst + holdCount) & (kMaxLookahead - 1);
            holdGain[slot] = need;
            holdAt[slot] = now;
            ++holdCount;
        }
        const float held = holdCount > 0 ? holdGain[holdFirst] : 1.0f;

        // Back up as the gain's shortfall shrinks: kept as the shortfall, which a float holds
        // finely all the way down (a gain just under 1 could no longer take the step).
        shortfall *= releaseKeep;
        shortfall = shortfall < 1e-6f ? 0.0f : shortfall;
        float r = 1.0f - shortfall;
        if (held < r)
        {
            r = held;
            shortfall = 1.0f - held;
        }

        const float old = box[boxPos];
        boxBelow += (r < 1.0f ? 1 : 0) - (old < 1.0f ? 1 : 0);
        boxSum += (double) r - (double) old;
        box[boxPos] = r;
        boxPos = boxPos + 1 == lookahead ? 0 : boxPos + 1;
        if (boxBelow == 0)
            boxSum = (double) lookahead; // all at 1: no rounding carried on
        const float gain = boxBelow == 0 ? 1.0f : (float) (boxSum / (double) lookahead);
        ++now;

        const int from = (writePos + j - back) & (kRing - 1);
        left[j] = dsp::clampf (delay[0][from] * gain, -0.99999994f, 0.99999994f);
        right[j] = dsp::clampf (delay[1][from] * gain, -0.99999994f, 0.99999994f);
    }
    writePos = (writePos + n) & (kRing - 1);
}
} // namespace qm
