#pragma once
// Two and four times the rate for the stages that bend the signal. Each doubling is a half-band
// filter made of two chains of first-order allpasses (polyphase IIR): causal, so no latency to
// report, a delay of a sample or two at bass frequencies, and no multiply spent on the zeros
// that doubling puts between the samples. Audio thread; no allocation.
#include <cmath>
#include <cstddef>

namespace qm
{
namespace halfband
{
    // Elliptic half-band designs. Base rate <-> 2x: flat to 0.45 of the base rate (21.6 kHz at
    // 48 kHz), 93 dB down from 0.55 of it. 2x <-> 4x: the same pass band, 89 dB down in the
    // band that folds onto it.
    inline constexpr int kWideCount = 7;
    inline constexpr float kWide[kWideCount] = { 0.045728148016233122f, 0.16808754571240941f, 0.33250111173947311f,
                                                 0.50448575028293263f,  0.66320202241939952f, 0.80378086791112258f,
                                                 0.93385580374462795f };
    inline constexpr int kNarrowCount = 3;
    inline constexpr float kNarrow[kNarrowCount] = { 0.070224059253204046f, 0.28508628044441719f, 0.68454135892358636f };
} // namespace halfband

// One doubling: the even coefficients form one chain, the odd ones the other, each running at
// the lower of the two rates.
template <int N, const float* C>
struct HalfBand
{
    static constexpr std::size_t kSize = (std::size_t) N;
    float x1[kSize] = {}, y1[kSize] = {}; // each allpass's last input and output

    // The state a constant input of v leaves (an allpass passes DC unchanged).
    void prime (float v)
    {
        for (int i = 0; i < N; ++i)
            x1[i] = y1[i] = v;
    }
    template <int Chain>
    [[gnu::always_inline]] inline float chain (float x)
    {
        for (int i = Chain; i < N; i += 2)
        {
            const float y = C[i] * (x - y1[i]) + x1[i];
            x1[i] = x;
            y1[i] = y;
            x = y;
        }
        return x;
    }
    // One sample in, two out.
    [[gnu::always_inline]] inline void up (float x, float* out)
    {
        out[0] = chain<0> (x);
        out[1] = chain<1> (x);
    }
    // Two samples in, one out.
    [[gnu::always_inline]] inline float down (const float* in) { return 0.5f * (chain<0> (in[1]) + chain<1> (in[0])); }
    template <class F>
    void forEach (F&& f)
    {
        for (int i = 0; i < N; ++i)
        {
            f (x1[i]);
            f (y1[i]);
        }
    }
};

// A signal taken up to 2x or 4x the rate, or back down: the base rate's doubling, and for 4x a
// second doubling with a shorter filter (what folds at 4x lies far above the pass band).
class Resampler
{
public:
    void prime (float v)
    {
        wide.prime (v);
        narrow.prime (v);
    }
    // Only the second doubling's (from 2x to 4x while the first one's state runs on).
    void primeNarrow (float v) { narrow.prime (v); }
    // n samples in, n * factor out.
    template <int Factor>
    void up (const float* in, int n, float* out)
    {
        static_assert (Factor == 2 || Factor == 4);
        for (int j = 0; j < n; ++j)
        {
            if constexpr (Factor == 2)
                wide.up (in[j], out + 2 * j);
            else
            {
                float half[2];
                wide.up (in[j], half);
                narrow.up (half[0], out + 4 * j);
                narrow.up (half[1], out + 4 * j + 2);
            }
        }
    }
    // n * factor samples in, n out.
    template <int Factor>
    void down (const float* in, int n, float* out)
    {
        static_assert (Factor == 2 || Factor == 4);
        for (int j = 0; j < n; ++j)
        {
            if constexpr (Factor == 2)
                out[j] = wide.down (in + 2 * j);
            else
            {
                const float half[2] = { narrow.down (in + 4 * j), narrow.down (in + 4 * j + 2) };
                out[j] = wide.down (half);
            }
        }
    }
    // Two signals at once (the two sides, or two inputs of one stage): each doubling is a chain of
    // dependent operations, and two chains in one loop overlap where one alone would wait.
    template <int Factor>
    static void upPair (Resampler& a, const float* inA, float* outA, Resampler& b, const float* inB, float* outB, int n)
    {
        static_assert (Factor == 2 || Factor == 4);
        for (int j = 0; j < n; ++j)
        {
            if constexpr (Factor == 2)
            {
                a.wide.up (inA[j], outA + 2 * j);
                b.wide.up (inB[j], outB + 2 * j);
            }
            else
            {
                float halfA[2], halfB[2];
                a.wide.up (inA[j], halfA);
                b.wide.up (inB[j], halfB);
                a.narrow.up (halfA[0], outA + 4 * j);
                b.narrow.up (halfB[0], outB + 4 * j);
                a.narrow.up (halfA[1], outA + 4 * j + 2);
                b.narrow.up (halfB[1], outB + 4 * j + 2);
            }
        }
    }
    template <int Factor>
    static void downPair (Resampler& a, const float* inA, float* outA, Resampler& b, const float* inB, float* outB, int n)
    {
        static_assert (Factor == 2 || Factor == 4);
        for (int j = 0; j < n; ++j)
        {
            if constexpr (Factor == 2)
            {
                outA[j] = a.wide.down (inA + 2 * j);
                outB[j] = b.wide.down (inB + 2 * j);
            }
            else
            {
                const float halfA[2] = { a.narrow.down (inA + 4 * j), a.narrow.down (inA + 4 * j + 2) };
                const float halfB[2] = { b.narrow.down (inB + 4 * j), b.narrow.down (inB + 4 * j + 2) };
                outA[j] = a.wide.down (halfA);
                outB[j] = b.wide.down (halfB);
            }
        }
    }
    // Ring-outs end in exact zeros (see OutputChain::sanitise); a state gone to infinity or NaN
    // starts over. True when every state is zero.
    bool sanitise()
    {
        bool bad = false, zero = true;
        const auto each = [&bad, &zero] (float& v) {
            if (std::fabs (v) < 1e-20f)
                v = 0.0f;
            bad = bad || ! std::isfinite (v);
            zero = zero && v == 0.0f;
        };
        wide.forEach (each);
        narrow.forEach (each);
        if (bad)
            prime (0.0f);
        return bad || zero;
    }

private:
    HalfBand<halfband::kWideCount, halfband::kWide> wide;
    HalfBand<halfband::kNarrowCount, halfband::kNarrow> narrow;
};
} // namespace qm
