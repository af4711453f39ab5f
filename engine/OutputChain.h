#pragma once
// The output chain: growl formants, distortion, low-end keep, the DC and sub-sonic high-pass,
// width and the limiter. Its per-sample code is inline here, so it inlines into the engine's
// render loop.
#include "engine/EngineDsp.h"
#include "engine/EngineSettings.h"
#include "engine/Oversampler.h"
#include "engine/Stretch.h"
#include "engine/TruePeakLimiter.h"
#include <cmath>
#include <cstdint>
#include <vector>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QM_WIDTH_TAPS_AVX2 1
#endif

namespace qm
{
// Growl formant filter: two state-variable band-passes.
struct Growl
{
    float ic1[2] = { 0, 0 }, ic2[2] = { 0, 0 };
    float a1[2] = { 0, 0 }, a2[2] = { 0, 0 }, a3[2] = { 0, 0 };
    static constexpr float kDamp[2] = { 1.0f / 6.0f, 1.0f / 8.0f };

    // Exact coefficients for a vowel position.
    template <class M>
    void set (float vowelPos, float sampleRate);
    // The coefficients for a position near the last set's, without its tangents.
    template <class M>
    void follow (float vowelPos, float sampleRate);
    // One sample through the two band-passes: the growl's wet signal.
    [[gnu::always_inline]] inline float sample (float x)
    {
        float bp[2];
        for (int f = 0; f < 2; ++f)
        {
            const float e = x - ic2[f];
            bp[f] = a1[f] * ic1[f] + a2[f] * e;
            const float lp = ic2[f] + a2[f] * ic1[f] + a3[f] * e;
            ic1[f] = 2.0f * bp[f] - ic1[f];
            ic2[f] = 2.0f * lp - ic2[f];
        }
        return 2.2f * (bp[0] + 0.7f * bp[1]);
    }

private:
    static void formantAngles (float vowelPos, float sampleRate, float angle[2]);
    float baseAngle[2] = { 0, 0 }, baseTan[2] = { 0, 0 }; // the last set's prewarped frequencies
};

// DC and sub-sonic high-pass before the width and the limiter: three second-order sections
// (sixth-order Butterworth at 25 Hz: -0.2 dB at C1, 32.7 Hz, and -22 dB at 16 Hz), in
// double, since at a few hertz single precision rounds badly.
inline constexpr int kSubsonicSections = 3;
inline constexpr float kSubsonicHz = 25.0f;
// Each section is b0 (1 - 2/z + 1/z^2) / (1 + a1/z + a2/z^2): its zeros as two differences,
// then its poles; the sections' gains are applied once, as one product, at the end. (Taking
// all six zeros first and all poles after rounds a thousand times worse.)
struct HighPassState
{
    // The first section's last input; each later section's last input is the last output of the
    // section before it (y1), so it is not kept twice.
    double lastIn = 0.0;
    double lastD1[kSubsonicSections] = {}; // each section's last first difference
    double y1[kSubsonicSections] = {}, y2[kSubsonicSections] = {};
    template <class F>
    void forEach (F&& f)
    {
        f (lastIn);
        for (int k = 0; k < kSubsonicSections; ++k)
        {
            f (lastD1[k]);
            f (y1[k]);
            f (y2[k]);
        }
    }
    bool silent() const
    {
        bool zero = lastIn == 0.0;
        for (int k = 0; k < kSubsonicSections; ++k)
            zero = zero && lastD1[k] == 0.0 && y1[k] == 0.0 && y2[k] == 0.0;
        return zero;
    }
    bool finite() const
    {
        double sum = lastIn;
        for (int k = 0; k < kSubsonicSections; ++k)
            sum += lastD1[k] + y1[k] + y2[k];
        return std::isfinite (sum);
    }
};

// The chain's mixes as they glide to their settings, so that automation never steps.
struct OutputMixes
{
    float growl = 0.0f, dist = 0.0f, keep = 0.0f, width = 0.0f;
    bool operator== (const OutputMixes& o) const { return growl == o.growl && dist == o.dist && keep == o.keep && width == o.width; }
    static OutputMixes targets (const EngineSettings& s) { return { s.growlMix, s.distMix, s.subKeep, s.width }; }
};

// Everything the chain needs that depends only on the settings and the rate, worked out once per
// engine call.
struct OutputBlock
{
    bool growlOn, growlStatic, keepOn, widthOn;
    float keepA, splitB;
    float distD, distSoftNorm, crushLevels;
    float outGain, outGainGlide;
    OutputMixes mixTarget;
    // How late the crush's input comes (the higher qualities' filters): its holds move with it.
    uint64_t crushLag = 0;
    // Worked out once per sample rate, in prepare.
    struct RateConstants
    {
        double hpA1[kSubsonicSections], hpA2[kSubsonicSections], hpGain;
        double widthInc;
        float widthRotCos, widthRotSin;
    } rate;
};

class OutputChain
{
public:
    // A (new) sample rate: every state from rest. Allocates the width's delay line.
    void prepare (double sampleRate, const EngineSettings& s);
    void prepareBlock (OutputBlock& b, const EngineSettings& s) const;
    // Before a rendered call. `soundedBefore`: the last call rendered sound, so a width switched
    // on now fades its line in.
    template <class M>
    void beginCall (const OutputBlock& b, const EngineSettings& s, bool soundedBefore);
    // True when every state the chain feeds back is zero: silence in gives silence out.
    bool quiet (const EngineSettings& s) const;
    // An idle call of numSamples: what keeps moving moves on, and the mixes and gain stand at
    // their settings.
    void skipIdle (const EngineSettings& s, int numSamples);
    // The free-running crush and width modulation take the phase of this sample count.
    void syncFreeRunning (uint64_t at);
    void updateCrushPeriod (const EngineSettings& s);
    // Ring-outs end in exact zeros; a state gone to infinity or NaN starts over.
    void sanitise();
    // The synth was muted: nothing it held of the sound before comes out when it is heard again.
    // Audio thread; no allocation.
    void silence();

    // The chain over a stretch the voice rendered, into left and right.
    template <class M, bool FusedSubsonic = false>
    void stretch (const OutputBlock& b, const EngineSettings& s, const Stretch& st, float* __restrict left, float* __restrict right);

    // --- the same chain in parts, for the higher qualities ---
    // The front's state (the growl, the crush's hold, the mixes). While one quality fades into
    // another the front runs twice, once on a copy of its own.
    struct FrontState
    {
        Growl growl;
        uint64_t crushCount = 0, crushIndex = ~(uint64_t) 0;
        float crushHeld = 0.0f;
        OutputMixes mix;
    };
    FrontState frontState() const { return { now.growl, now.crushCount, now.crushIndex, now.crushHeld, now.mix }; }
    void setFrontState (const FrontState& f)
    {
        now.growl = f.growl;
        now.crushCount = f.crushCount;
        now.crushIndex = f.crushIndex;
        now.crushHeld = f.crushHeld;
        now.mix = f.mix;
    }
    // The growl and the distortion over a stretch at Factor times the rate (in and out hold
    // st.length * Factor samples). The crush holds its samples in time at the base rate, where it
    // aliases on purpose: it runs at Factor 1 only. keepMix gets the low keep's mix at each sample.
    template <class M, int Factor>
    void front (const OutputBlock& b, const EngineSettings& s, const Stretch& st, const float* in, float* out, float* keepMix);
    // The rest at the base rate, up to the limiter: the low keep, the high-pass, the width and
    // the output gain. x is the front's output (overwritten); clean, as late as x, is what the low
    // keep takes its lows from.
    template <class M>
    void back (const OutputBlock& b, const Stretch& st, float* x, const float* keepMix, const float* clean, float* left, float* right);
    // The limiter on its own, sample by sample, as the chain above applies it.
    static void limitStretch (float* left, float* right, int n);
    // The higher qualities' limiter: it holds the true peak under full scale, looking ahead.
    TruePeakLimiter& truePeak() { return truePeakLimiter; }
    const TruePeakLimiter& truePeak() const { return truePeakLimiter; }


private:
    // The chain's running state, copied out for a stretch: as a local the compiler keeps it in
    // registers, where the chain's own fields might alias the samples written.
    struct Running
    {
        Growl growl;
        uint64_t crushCount = 0, widthSamples = 0, crushIndex = ~(uint64_t) 0;
        int delayWrite = 0, delayZeroRun = 0;
        float crushHeld = 0.0f, keepH1 = 0, keepH2 = 0, keepL1 = 0, keepL2 = 0, widthSplit = 0.0f;
        float widthSin = 0.0f, widthCos = 1.0f; // sin and cos of the width modulation's phase, turned per sample
        float outGain = -1.0f; // the output gain as it glides to the setting; < 0: not yet set
        float lineIn = 1.0f;   // gain into the width's line, gliding up from 0 after the width comes on
        HighPassState subsonic;
        OutputMixes mix;
        bool mixGliding = false;
    };

    template <class M>
    [[gnu::always_inline]] inline float frontSample (const OutputBlock& b, const EngineSettings& s, Running& o, float x, float cl);
    template <class M>
    [[gnu::always_inline]] static inline void subsonicPass (const OutputBlock& b, HighPassState& h, float* x, int n);
    static void subsonicPassFused (const OutputBlock& b, HighPassState& h, float* x, int n);
    template <bool Limit = true>
    [[gnu::always_inline]] inline void backSample (const OutputBlock& b, Running& o, float x, float& outL, float& outR);
    // The same stages over a stretch while no mix, gain or line input glides (see stretch).
    template <class M>
    [[gnu::always_inline]] inline void frontAtRest (const OutputBlock& b, const EngineSettings& s, Running& o, const Stretch& st, float* mid);
    template <bool Wide>
    [[gnu::always_inline]] inline void widthAtRest (const OutputBlock& b, Running& o, const float* mid, float* __restrict left,
                                                    float* __restrict right, int n);
#if QM_WIDTH_TAPS_AVX2
    static int widthTapsAvx2 (const float* D, int mask, float sr, float mix, float gain, const float* mid, const float* hi, const float* sn,
                              const float* cs, int w0, float* __restrict left, float* __restrict right, int n, bool& over);
#endif
    template <bool Wide>
    [[gnu::always_inline]] inline void widthTaps (const Running& o, const float* mid, const float* hi, const float* sn,
                                                  const float* cs, int w0, float* __restrict left, float* __restrict right, int n) const;
    template <class M>
    [[gnu::always_inline]] static inline float distort (const OutputBlock& b, int type, float x);
    // The crush: a new value wherever the hold's index moves on, else the held one.
    template <class M>
    [[gnu::always_inline]] inline float crushSample (const OutputBlock& b, Running& o, float x) const
    {
        const uint64_t at = o.crushCount >= b.crushLag ? o.crushCount - b.crushLag : 0;
        if (const uint64_t index = crushIndexAt (at); index != o.crushIndex)
        {
            o.crushIndex = index;
            // Halves round away from zero; |v| <= 1024, so the integer conversion is safe.
            const float v = M::tanh (1.5f * x) * b.crushLevels;
            const float r = v >= 0.0f ? (float) (int) (v + 0.5f) : -(float) (int) (0.5f - v);
            o.crushHeld = r / b.crushLevels;
        }
        ++o.crushCount;
        return o.crushHeld;
    }
    // The limiter of the base rate: soft above 0.9, held just under 1 so no sample ever reaches
    // full scale.
    [[gnu::always_inline]] static inline float baseLimit (float v)
    {
        const float a = std::fabs (v);
        if (a < 0.9f)
            return v;
        float l = 0.9f + 0.1f * std::tanh ((a - 0.9f) / 0.1f);
        l = l < 0.99999994f ? l : 0.99999994f;
        return v < 0.0f ? -l : l;
    }
    // A mix lands on its setting once this close. Small, so that a host's ramp sent sample by
    // sample glides as the same ramp sent once per block does (a larger snap followed the fine
    // ramp exactly and lagged the coarse one).
    static constexpr float kMixSnap = 1e-6f;
    // The width modulation's phase is set exactly every kWidthExactEvery samples of its count and
    // turned by a fixed angle in between.
    static constexpr int kWidthExactEvery = 64;
    [[gnu::noinline]] static void widthPhaseAt (const OutputBlock& b, uint64_t count, float& sn, float& cs);
    static void turnWidthPhase (const OutputBlock& b, float& sn, float& cs)
    {
        const float sn0 = sn;
        sn = sn0 * b.rate.widthRotCos + cs * b.rate.widthRotSin;
        cs = cs * b.rate.widthRotCos - sn0 * b.rate.widthRotSin;
    }
    // The crush holds a sample for crushPeriod samples at 48 kHz, the same time at any rate: a
    // new value is taken wherever the hold's index, counted in time, moves on.
    uint64_t crushIndexAt (uint64_t count) const
    {
        return (count / crushDen) * 48000u + ((count % crushDen) * 48000u) / crushDen;
    }

    Running now;
    float sampleRate = 48000.0f;
    OutputBlock::RateConstants rateConstants {};
    int crushPeriod = 1;
    uint64_t crushDen = 48000; // crushPeriod * the rate in Hz
    bool mixNowSet = false;
    // The width's delay line holds nothing stale: it is cleared when the width comes on again.
    bool widthWasOn = false;
    // The line is longer than its longest tap by a stretch or more (at any rate from about
    // 2.2 kHz up; below, the per-sample path): a stretch's taps can be read after its writes.
    bool widthTapsAfterWrites = false;
    std::vector<float> delay;
    int delayMask = 0;

    TruePeakLimiter truePeakLimiter;
};

inline void Growl::formantAngles (float vowelPos, float sr, float angle[2])
{
    using namespace dsp;
    const float q = clampf (vowelPos, 0.0f, 1.0f) * 4.0f;
    int i = (int) q;
    i = i > 3 ? 3 : i;
    const float r = q - (float) i;
    const float F[2] = { kF1[i] + (kF1[i + 1] - kF1[i]) * r, kF2[i] + (kF2[i + 1] - kF2[i]) * r };
    for (int f = 0; f < 2; ++f)
    {
        const float Fp = F[f] < 40.0f ? 40.0f : std::min (F[f], 0.45f * sr);
        angle[f] = kPi * Fp / sr;
    }
}

template <class M>
void Growl::set (float vowelPos, float sr)
{
    float angle[2];
    formantAngles (vowelPos, sr, angle);
    for (int f = 0; f < 2; ++f)
    {
        const float g = M::tan (angle[f]);
        baseAngle[f] = angle[f];
        baseTan[f] = g;
        a1[f] = 1.0f / (1.0f + g * (g + kDamp[f]));
        a2[f] = g * a1[f];
        a3[f] = g * a2[f];
    }
}

template <class M>
void Growl::follow (float vowelPos, float sr)
{
    float angle[2];
    formantAngles (vowelPos, sr, angle);
    for (int f = 0; f < 2; ++f)
    {
        // tan (base + u) = (tan base + tan u) / (1 - tan base tan u), with the division shared by
        // a1, a2 and a3. Within a ramp u is tiny and tan u its series; a jump takes the full tangent.
        const float u = angle[f] - baseAngle[f], u2 = u * u;
        const float tu = std::fabs (u) < 0.25f ? u * (1.0f + u2 * (1.0f / 3.0f + u2 * (2.0f / 15.0f))) : M::tan (u);
        const float num = baseTan[f] + tu, den = 1.0f - baseTan[f] * tu;
        // g = num / den; a1 = 1 / (1 + g (g + damp)) = den^2 / (den^2 + num^2 + damp num den)
        const float inv = 1.0f / (den * den + num * (num + kDamp[f] * den));
        a1[f] = den * den * inv;
        a2[f] = num * den * inv;
        a3[f] = num * num * inv;
    }
}

template <class M>
void OutputChain::beginCall (const OutputBlock& b, const EngineSettings& s, bool soundedBefore)
{
    if (now.outGain < 0.0f)
        now.outGain = b.outGain; // the first sound starts at the setting
    if (! mixNowSet)
    {
        now.mix = OutputMixes::targets (s);
        mixNowSet = true;
    }
    if (b.widthOn && ! widthWasOn)
    {
        // Nothing stale in the line; switched on while sounding, what goes in fades in, so
        // the delayed side does not start with a step.
        if (now.delayZeroRun <= delayMask)
            std::fill (delay.begin(), delay.end(), 0.0f);
        now.delayZeroRun = delayMask + 1;
        now.widthSplit = 0.0f;
        if (soundedBefore)
            now.lineIn = 0.0f;
    }
    widthWasOn = b.widthOn;
    if (b.widthOn)
    {
        // Exact at the last multiple of kWidthExactEvery, then turned as the samples would have
        // turned it: the phase at each sample never depends on where a block starts.
        const uint64_t base = now.widthSamples & ~(uint64_t) (kWidthExactEvery - 1);
        widthPhaseAt (b, base, now.widthSin, now.widthCos);
        for (uint64_t k = base; k < now.widthSamples; ++k)
            turnWidthPhase (b, now.widthSin, now.widthCos);
    }
    if (b.growlOn && b.growlStatic)
        now.growl.set<M> (s.vowel, sampleRate);
    updateCrushPeriod (s);
}

template <class M, bool FusedSubsonic>
void OutputChain::stretch (const OutputBlock& b, const EngineSettings& s, const Stretch& st, float* __restrict left,
                           float* __restrict right)
{
    Running o = now;
    o.mixGliding = ! (o.mix == b.mixTarget);
    float mid[Stretch::kLength];
    const bool widthGliding = o.mix.width != b.mixTarget.width;
    // At rest the stages that do not feed back run as passes of their own over the stretch,
    // where the compiler can take several samples at a time; each sample gets the same
    // operations in the same order as below, so the result is the same to the bit.
    if (! o.mixGliding && ! b.growlOn && s.distType != 3)
        frontAtRest<M> (b, s, o, st, mid);
    else
        for (int j = 0; j < st.length; ++j)
        {
            if (st.move[j] == GrowlMove::follow)
                o.growl.follow<M> (st.vowelPos[j], sampleRate);
            else if (st.move[j] == GrowlMove::exact)
                o.growl.set<M> (st.vowelPos[j], sampleRate);
            mid[j] = frontSample<M> (b, s, o, st.mainSig[j], st.cleanSig[j]);
        }
    if constexpr (FusedSubsonic)
        subsonicPassFused (b, o.subsonic, mid, st.length);
    else
        subsonicPass<M> (b, o.subsonic, mid, st.length);
    // The back pass glides the width's mix: the same flag, now for that one mix.
    o.mixGliding = widthGliding;
    if (b.widthOn && ! widthGliding && o.lineIn == 1.0f && o.outGain == b.outGain && widthTapsAfterWrites)
        widthAtRest<FusedSubsonic> (b, o, mid, left, right, st.length);
    else
        for (int j = 0; j < st.length; ++j)
            backSample (b, o, mid[j], left[j], right[j]);
    now = o;
}

template <class M>
void OutputChain::frontAtRest (const OutputBlock& b, const EngineSettings& s, Running& o, const Stretch& st, float* mid)
{
    const int n = st.length;
    // The growl is off, but its coefficients follow the voice as they would with it on.
    for (int j = 0; j < n; ++j)
    {
        if (st.move[j] == GrowlMove::follow)
            o.growl.follow<M> (st.vowelPos[j], sampleRate);
        else if (st.move[j] == GrowlMove::exact)
            o.growl.set<M> (st.vowelPos[j], sampleRate);
    }
    const float* __restrict in = st.mainSig;
    const float mix = o.mix.dist, dd = b.distD;
    switch (s.distType)
    {
        case 2:
            for (int j = 0; j < n; ++j)
                mid[j] = in[j] + mix * (0.85f * M::sin (1.2f * in[j] * (1.0f + 12.0f * dd)) - in[j]);
            break;
        case 1:
            for (int j = 0; j < n; ++j)
                mid[j] = in[j] + mix * (1.1f * dsp::clampf (in[j] * (1.0f + 12.0f * dd), -0.8f, 0.8f) - in[j]);
            break;
        default:
            for (int j = 0; j < n; ++j)
                mid[j] = in[j] + mix * (M::tanhOfEvery (in[j] * (1.0f + 12.0f * dd)) * b.distSoftNorm - in[j]);
            break;
    }
    if (! b.keepOn)
        return;
    float h1 = o.keepH1, h2 = o.keepH2, l1 = o.keepL1, l2 = o.keepL2;
    const float a = b.keepA, keep = o.mix.keep;
    for (int j = 0; j < n; ++j)
    {
        const float x = mid[j];
        h1 += a * (x - h1);
        const float u = x - h1;
        h2 += a * (u - h2);
        const float hp = u - h2;
        l1 += a * (st.cleanSig[j] - l1);
        l2 += a * (l1 - l2);
        mid[j] = x + keep * (hp + 1.1f * l2 - x);
    }
    o.keepH1 = h1;
    o.keepH2 = h2;
    o.keepL1 = l1;
    o.keepL2 = l2;
}

template <bool Wide>
void OutputChain::widthAtRest (const OutputBlock& b, Running& o, const float* mid, float* __restrict left, float* __restrict right, int n)
{
    // First the line's recursions and writes, sample by sample. Every tap reaches back further
    // than a stretch and the line is longer than that again (widthTapsAfterWrites), so the taps
    // read the same samples when they are all taken afterwards.
    float hi[Stretch::kLength], sn[Stretch::kLength], cs[Stretch::kLength];
    float* const D = delay.data();
    const int w0 = o.delayWrite, mask = delayMask;
    // The recursions' states as locals, so that they stay in registers: through the chain's
    // fields they went to memory and back every sample.
    float split = o.widthSplit, sinNow = o.widthSin, cosNow = o.widthCos;
    uint64_t count = o.widthSamples;
    int write = w0, zeroRun = o.delayZeroRun;
    const float splitB = b.splitB, rotCos = b.rate.widthRotCos, rotSin = b.rate.widthRotSin;
    for (int j = 0; j < n; ++j)
    {
        split += splitB * (mid[j] - split);
        const float h = mid[j] - split;
        hi[j] = h;
        D[write] = h; // the line's gain in is exactly 1 at rest
        zeroRun = h == 0.0f ? std::min (zeroRun + 1, mask + 1) : 0;
        ++count;
        if ((count & (uint64_t) (kWidthExactEvery - 1)) != 0)
        {
            const float s0 = sinNow;
            sinNow = s0 * rotCos + cosNow * rotSin;
            cosNow = cosNow * rotCos - s0 * rotSin;
        }
        else
        {
            float s0, c0;
            widthPhaseAt (b, count, s0, c0);
            sinNow = s0;
            cosNow = c0;
        }
        sn[j] = sinNow;
        cs[j] = cosNow;
        write = (write + 1) & mask;
    }
    o.widthSplit = split;
    o.widthSin = sinNow;
    o.widthCos = cosNow;
    o.widthSamples = count;
    o.delayWrite = write;
    o.delayZeroRun = zeroRun;
    widthTaps<Wide> (o, mid, hi, sn, cs, w0, left, right, n);
}

template <bool Wide>
void OutputChain::widthTaps (const Running& o, const float* mid, const float* hi, const float* sn, const float* cs, int w0,
                             float* __restrict left, float* __restrict right, int n) const
{
    const float* const D = delay.data();
    const float sr = sampleRate, mix = o.mix.width, gain = o.outGain;
    const int mask = delayMask;
    bool over = false; // a sample the limiter changes
    int j = 0;
#if QM_WIDTH_TAPS_AVX2
    if constexpr (Wide)
        j = widthTapsAvx2 (D, mask, sr, mix, gain, mid, hi, sn, cs, w0, left, right, n, over);
#endif
    for (; j < n; ++j)
    {
        const int w = (w0 + j) & mask;
        const float dL = sr * (0.007f + 0.002f * sn[j]), dR = sr * (0.009f + 0.002f * cs[j]);
        const int backL = (int) dL, backR = (int) dR; // d > 0: truncation is the floor
        const int atL = (w - backL) & mask, atR = (w - backR) & mask;
        const float aL = D[atL], cL = D[(atL - 1) & mask], aR = D[atR], cR = D[(atR - 1) & mask];
        const float tapL = aL + (cL - aL) * (dL - (float) backL), tapR = aR + (cR - aR) * (dR - (float) backR);
        const float l = (mid[j] + mix * (tapL - 0.5f * hi[j])) * gain, r = (mid[j] + mix * (tapR - 0.5f * hi[j])) * gain;
        left[j] = l;
        right[j] = r;
        over |= ! (std::fabs (l) < 0.9f) | ! (std::fabs (r) < 0.9f);
    }
    if (over)
        for (j = 0; j < n; ++j)
        {
            left[j] = baseLimit (left[j]);
            right[j] = baseLimit (right[j]);
        }
}

#if QM_WIDTH_TAPS_AVX2
// The loop above eight samples at a time, each operation the same (the fused path's target has
// no fused multiply-add, so none is formed). Returns the samples done.
__attribute__ ((target ("avx2"))) inline int OutputChain::widthTapsAvx2 (const float* D, int mask, float sr, float mix, float gain,
                                                                          const float* mid, const float* hi, const float* sn, const float* cs,
                                                                          int w0, float* __restrict left, float* __restrict right, int n,
                                                                          bool& over)
{
    const __m256i maskV = _mm256_set1_epi32 (mask), one = _mm256_set1_epi32 (1), lanes = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 srV = _mm256_set1_ps (sr), mixV = _mm256_set1_ps (mix), gainV = _mm256_set1_ps (gain), half = _mm256_set1_ps (0.5f);
    const __m256 spread = _mm256_set1_ps (0.002f), baseL = _mm256_set1_ps (0.007f), baseR = _mm256_set1_ps (0.009f);
    const __m256 limit = _mm256_set1_ps (0.9f), magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    int under = 0xff;
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const __m256i w = _mm256_and_si256 (_mm256_add_epi32 (_mm256_set1_epi32 (w0 + j), lanes), maskV);
        const __m256 dL = _mm256_mul_ps (srV, _mm256_add_ps (baseL, _mm256_mul_ps (spread, _mm256_loadu_ps (sn + j))));
        const __m256 dR = _mm256_mul_ps (srV, _mm256_add_ps (baseR, _mm256_mul_ps (spread, _mm256_loadu_ps (cs + j))));
        const __m256i backL = _mm256_cvttps_epi32 (dL), backR = _mm256_cvttps_epi32 (dR);
        const __m256i atL = _mm256_and_si256 (_mm256_sub_epi32 (w, backL), maskV), atR = _mm256_and_si256 (_mm256_sub_epi32 (w, backR), maskV);
        const __m256 aL = _mm256_i32gather_ps (D, atL, 4), aR = _mm256_i32gather_ps (D, atR, 4);
        const __m256 cL = _mm256_i32gather_ps (D, _mm256_and_si256 (_mm256_sub_epi32 (atL, one), maskV), 4);
        const __m256 cR = _mm256_i32gather_ps (D, _mm256_and_si256 (_mm256_sub_epi32 (atR, one), maskV), 4);
        const __m256 tapL = _mm256_add_ps (aL, _mm256_mul_ps (_mm256_sub_ps (cL, aL), _mm256_sub_ps (dL, _mm256_cvtepi32_ps (backL))));
        const __m256 tapR = _mm256_add_ps (aR, _mm256_mul_ps (_mm256_sub_ps (cR, aR), _mm256_sub_ps (dR, _mm256_cvtepi32_ps (backR))));
        const __m256 x = _mm256_loadu_ps (mid + j), h = _mm256_mul_ps (half, _mm256_loadu_ps (hi + j));
        const __m256 l = _mm256_mul_ps (_mm256_add_ps (x, _mm256_mul_ps (mixV, _mm256_sub_ps (tapL, h))), gainV);
        const __m256 r = _mm256_mul_ps (_mm256_add_ps (x, _mm256_mul_ps (mixV, _mm256_sub_ps (tapR, h))), gainV);
        _mm256_storeu_ps (left + j, l);
        _mm256_storeu_ps (right + j, r);
        // Not under 0.9 (NaN included): the limiter has work.
        under &= _mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (l, magnitude), limit, _CMP_LT_OQ))
                 & _mm256_movemask_ps (_mm256_cmp_ps (_mm256_and_ps (r, magnitude), limit, _CMP_LT_OQ));
    }
    over = over || under != 0xff;
    return j;
}
#endif

template <class M>
float OutputChain::frontSample (const OutputBlock& b, const EngineSettings& s, Running& o, float x, float cl)
{
    if (o.mixGliding)
    {
        // Mixes glide to their settings like the output gain.
        dsp::glideStep (o.mix.growl, b.mixTarget.growl, b.outGainGlide, kMixSnap);
        dsp::glideStep (o.mix.dist, b.mixTarget.dist, b.outGainGlide, kMixSnap);
        dsp::glideStep (o.mix.keep, b.mixTarget.keep, b.outGainGlide, kMixSnap);
        o.mixGliding = o.mix.growl != b.mixTarget.growl || o.mix.dist != b.mixTarget.dist || o.mix.keep != b.mixTarget.keep;
    }
    using namespace dsp;
    if (b.growlOn)
        x = x + o.mix.growl * (o.growl.sample (x) - x);

    float y;
    const float dd = b.distD;
    switch (s.distType)
    {
        case 3: y = crushSample<M> (b, o, x); break;
        case 2: y = 0.85f * M::sin (1.2f * x * (1.0f + 12.0f * dd)); break;
        case 1: y = 1.1f * clampf (x * (1.0f + 12.0f * dd), -0.8f, 0.8f); break;
        default: y = M::tanh (x * (1.0f + 12.0f * dd)) * b.distSoftNorm; break;
    }
    x = x + o.mix.dist * (y - x);

    if (b.keepOn)
    {
        o.keepH1 += b.keepA * (x - o.keepH1);
        const float u = x - o.keepH1;
        o.keepH2 += b.keepA * (u - o.keepH2);
        const float hp = u - o.keepH2;
        o.keepL1 += b.keepA * (cl - o.keepL1);
        o.keepL2 += b.keepA * (o.keepL1 - o.keepL2);
        x = x + o.mix.keep * (hp + 1.1f * o.keepL2 - x);
    }

    return x;
}

// DC from the drive, distortion and warp, and sub-sonic energy that only eats the limiter's
// headroom, go here, in a pass of its own over the stretch. The conversions to and from double
// run four at a time. The recursion takes two samples per turn and keeps each state twice, as
// set 0 and set 1: a sample reads one set and writes the other, so old and new values trade
// places instead of being copied (the copies, not the arithmetic, were most of its cost).
template <class M>
void OutputChain::subsonicPass (const OutputBlock& b, HighPassState& h, float* x, int n)
{
    double v[Stretch::kLength];
    for (int j = 0; j < n; ++j)
        v[j] = (double) x[j];
    // y[r] holds the newest outputs and y[w] the ones before; a sample overwrites y[w].
    double lastIn[2] = { h.lastIn, 0.0 }, lastD1[2][kSubsonicSections], y[2][kSubsonicSections];
    for (int k = 0; k < kSubsonicSections; ++k)
    {
        lastD1[0][k] = h.lastD1[k];
        y[0][k] = h.y1[k];
        y[1][k] = h.y2[k];
    }
    const auto sample = [&b, &lastIn, &lastD1, &y] (double in, const int r, const int w) [[gnu::always_inline]]
    {
        double prevIn = lastIn[r];
        lastIn[w] = in;
        for (int k = 0; k < kSubsonicSections; ++k)
        {
            // The section's two zeros at DC as two differences, then its poles. Everything but
            // the last output's term is formed first, off the recursion's path.
            const double d1 = in - prevIn;
            const double d2 = d1 - lastD1[r][k];
            lastD1[w][k] = d1;
            const double rest = d2 - b.rate.hpA2[k] * y[w][k];
            in = rest - b.rate.hpA1[k] * y[r][k];
            prevIn = y[r][k];
            y[w][k] = in;
        }
        return in;
    };
    int j = 0;
    for (; j + 1 < n; j += 2)
    {
        v[j] = sample (v[j], 0, 1);
        v[j + 1] = sample (v[j + 1], 1, 0);
    }
    const int last = j < n ? 1 : 0; // the set that holds the newest state
    if (j < n)
        v[j] = sample (v[j], 0, 1);
    h.lastIn = lastIn[last];
    for (int k = 0; k < kSubsonicSections; ++k)
    {
        h.lastD1[k] = lastD1[last][k];
        h.y1[k] = y[last][k];
        h.y2[k] = y[1 - last][k];
    }
    for (j = 0; j < n; ++j)
        x[j] = (float) (b.rate.hpGain * v[j]);
}

template <bool Limit>
inline void OutputChain::backSample (const OutputBlock& b, Running& o, float x, float& outL, float& outR)
{
    if (o.mixGliding)
    {
        dsp::glideStep (o.mix.width, b.mixTarget.width, b.outGainGlide, kMixSnap);
        o.mixGliding = o.mix.width != b.mixTarget.width;
    }
    using namespace dsp;
    float left = x, right = x;
    if (b.widthOn)
    {
        o.widthSplit += b.splitB * (x - o.widthSplit);
        const float hi = x - o.widthSplit;
        if (o.lineIn != 1.0f)
            dsp::glideStep (o.lineIn, 1.0f, b.outGainGlide, 1e-4f);
        const float in = hi * o.lineIn; // at rest, exactly hi
        delay.data()[o.delayWrite] = in;
        o.delayZeroRun = in == 0.0f ? std::min (o.delayZeroRun + 1, delayMask + 1) : 0;
        ++o.widthSamples;
        // The 0.35 Hz modulation turns a fixed angle per sample: rotate (cos, sin) instead of
        // evaluating them, back on the exact phase at fixed counts so that rounding never builds up.
        if ((o.widthSamples & (uint64_t) (kWidthExactEvery - 1)) != 0)
            turnWidthPhase (b, o.widthSin, o.widthCos);
        else
            widthPhaseAt (b, o.widthSamples, o.widthSin, o.widthCos);
        const float sn = o.widthSin, cs = o.widthCos;
        const float dL = sampleRate * (0.007f + 0.002f * sn);
        const float dR = sampleRate * (0.009f + 0.002f * cs);
        const float* D = delay.data();
        float tap[2];
        const float dl[2] = { dL, dR };
        for (int side = 0; side < 2; ++side)
        {
            // Counted back from the sample just written, so the result never depends on where
            // in the buffer the line happens to be.
            const int back = (int) dl[side]; // dl > 0: truncation is the floor
            const int at = (o.delayWrite - back) & delayMask;
            const float a = D[at], c = D[(at - 1) & delayMask];
            tap[side] = a + (c - a) * (dl[side] - (float) back);
        }
        o.delayWrite = (o.delayWrite + 1) & delayMask;
        left = x + o.mix.width * (tap[0] - 0.5f * hi);
        right = x + o.mix.width * (tap[1] - 0.5f * hi);
    }
    else
        ++o.widthSamples; // the modulation runs on while off, so no block boundary sets its phase

    // The output gain glides to its setting in a few milliseconds, so automation that the host
    // sends once per block never steps; at rest it is exactly the setting.
    if (o.outGain != b.outGain)
    {
        dsp::glideStep (o.outGain, b.outGain, b.outGainGlide, 1e-4f * b.outGain); // the last 0.001 dB is a jump
    }
    left *= o.outGain;
    right *= o.outGain;
    if constexpr (! Limit)
    {
        outL = left;
        outR = right;
        return;
    }
    outL = baseLimit (left);
    outR = baseLimit (right);
}

template <class M>
float OutputChain::distort (const OutputBlock& b, int type, float x)
{
    using namespace dsp;
    const float dd = b.distD;
    switch (type)
    {
        case 2: return 0.85f * M::sin (1.2f * x * (1.0f + 12.0f * dd));
        case 1: return 1.1f * clampf (x * (1.0f + 12.0f * dd), -0.8f, 0.8f);
        default: return M::tanh (x * (1.0f + 12.0f * dd)) * b.distSoftNorm;
    }
}

template <class M, int Factor>
void OutputChain::front (const OutputBlock& b, const EngineSettings& s, const Stretch& st, const float* in, float* out, float* keepMix)
{
    Running o = now;
    o.mixGliding = ! (o.mix == b.mixTarget);
    const float rate = sampleRate * (float) Factor;
    if (b.growlOn && b.growlStatic)
        o.growl.set<M> (s.vowel, rate);
    for (int j = 0; j < st.length; ++j)
    {
        if (st.move[j] == GrowlMove::follow)
            o.growl.follow<M> (st.vowelPos[j], rate);
        else if (st.move[j] == GrowlMove::exact)
            o.growl.set<M> (st.vowelPos[j], rate);
        if (o.mixGliding)
        {
            dsp::glideStep (o.mix.growl, b.mixTarget.growl, b.outGainGlide, kMixSnap);
            dsp::glideStep (o.mix.dist, b.mixTarget.dist, b.outGainGlide, kMixSnap);
            dsp::glideStep (o.mix.keep, b.mixTarget.keep, b.outGainGlide, kMixSnap);
            o.mixGliding = o.mix.growl != b.mixTarget.growl || o.mix.dist != b.mixTarget.dist || o.mix.keep != b.mixTarget.keep;
        }
        keepMix[j] = o.mix.keep;
        for (int k = 0; k < Factor; ++k)
        {
            float x = in[j * Factor + k];
            if (b.growlOn)
                x = x + o.mix.growl * (o.growl.sample (x) - x);
            float y;
            if (Factor == 1 && s.distType == 3)
                y = crushSample<M> (b, o, x);
            else
                y = distort<M> (b, s.distType, x);
            out[j * Factor + k] = x + o.mix.dist * (y - x);
        }
    }
    now = o;
}

template <class M>
void OutputChain::back (const OutputBlock& b, const Stretch& st, float* x, const float* keepMix, const float* clean, float* left, float* right)
{
    Running o = now;
    if (b.keepOn)
        for (int j = 0; j < st.length; ++j)
        {
            const float v = x[j], cl = clean[j];
            o.keepH1 += b.keepA * (v - o.keepH1);
            const float u = v - o.keepH1;
            o.keepH2 += b.keepA * (u - o.keepH2);
            const float hp = u - o.keepH2;
            o.keepL1 += b.keepA * (cl - o.keepL1);
            o.keepL2 += b.keepA * (o.keepL1 - o.keepL2);
            x[j] = v + keepMix[j] * (hp + 1.1f * o.keepL2 - v);
        }
    subsonicPass<M> (b, o.subsonic, x, st.length);
    o.mixGliding = o.mix.width != b.mixTarget.width;
    for (int j = 0; j < st.length; ++j)
        backSample<false> (b, o, x[j], left[j], right[j]);
    now = o;
}
} // namespace qm
