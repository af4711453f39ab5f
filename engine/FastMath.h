#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qm
{
// floor() for |x| < 2^63 without a library call (baseline x86-64 has no rounding instruction).
inline int64_t floorToInt64 (double x)
{
    const auto i = (int64_t) x;
    return i - (x < (double) i ? 1 : 0);
}

// Cheap approximations for values that only shape the sound. Each states its
// worst absolute (or relative) error over its whole domain; tests hold the
// rendered output within 1e-3 of the same chain built on the C library.
struct FastMath
{
    // Samples between exact values of the coefficients that follow the envelopes and the wobble.
    static constexpr int kModStep = 16;

    // Lambert continued fraction truncated at [7/6], clamped where it reaches 1.
    // Max abs error 9.7e-5 (at |x| = 4.97).
    static inline float tanh (float x)
    {
        if (x > 4.97f) return 1.0f;
        if (x < -4.97f) return -1.0f;
        // Evaluated in pairs (Estrin) rather than nested, to shorten the chain of dependent
        // operations: in the filter four of these run back to back every sample.
        const float x2 = x * x;
        const float x4 = x2 * x2;
        const float num = x * ((135135.0f + 17325.0f * x2) + x4 * (378.0f + x2));
        const float den = (135135.0f + 62370.0f * x2) + x4 * (3150.0f + 28.0f * x2);
        return num / den;
    }

    // The same values as tanh, the rational worked out for every input and then chosen: a loop
    // of it has no branch and the compiler can take several samples at a time.
    static inline float tanhOfEvery (float x)
    {
        const float x2 = x * x;
        const float x4 = x2 * x2;
        const float num = x * ((135135.0f + 17325.0f * x2) + x4 * (378.0f + x2));
        const float den = (135135.0f + 62370.0f * x2) + x4 * (3150.0f + 28.0f * x2);
        const float r = num / den;
        return x > 4.97f ? 1.0f : (x < -4.97f ? -1.0f : r);
    }

    // tanh (x) and g tanh (x) from one rational: g goes into the numerator, so a filter stage's
    // next input waits for one division instead of a division and a multiply.
    static inline void tanhAndScaled (float x, float g, float& t, float& gt)
    {
        if (x > 4.97f || x < -4.97f)
        {
            t = x > 0.0f ? 1.0f : -1.0f;
            gt = x > 0.0f ? g : -g;
            return;
        }
        const float x2 = x * x;
        const float x4 = x2 * x2;
        const float p = (135135.0f + 17325.0f * x2) + x4 * (378.0f + x2);
        const float den = (135135.0f + 62370.0f * x2) + x4 * (3150.0f + 28.0f * x2);
        t = (x * p) / den;
        gt = ((g * x) * p) / den;
    }

    // Taylor series to x^9 after folding into [-pi/2, pi/2]. Max abs error 4e-6 for |x| <= 1e5
    // (beyond, the argument is clamped); cos likewise.
    static inline float sin (float x) { return sinOfTurns (clampArg (x), 0.0); }
    static inline float cos (float x) { return sinOfTurns (clampArg (x), 1.5707963267948966); }

    // tan for 0 <= x <= 1.42 (the growl's formants below 0.45 of the rate); relative error < 3e-5.
    static inline float tan (float x) { return sin (x) / cos (x); }

    // 2^x: exponent bits times a degree-6 Taylor series of 2^f on [-0.5, 0.5].
    // Relative error < 2e-7 for |x| < 126.
    static inline float exp2 (float x)
    {
        if (x < -126.0f) x = -126.0f;
        if (x > 126.0f) x = 126.0f;
        const float n = (x + 12582912.0f) - 12582912.0f; // round to nearest, see sin
        const float t = (x - n) * 0.69314718055994531f;
        const float p = 1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6.0f + t * (1.0f / 24.0f + t * (1.0f / 120.0f + t * (1.0f / 720.0f))))));
        const int32_t bits = ((int32_t) n + 127) << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    static inline float exp (float x) { return exp2 (x * 1.4426950408889634f); }

    // 2^x exactly as the C library gives it.
    static inline float exp2Exact (float x) { return std::exp2 (x); }

private:
    static inline float clampArg (float x) { return x > 1.0e5f ? 1.0e5f : (x < -1.0e5f ? -1.0e5f : x); }

    // sin (x + shift). The whole turns come off in double precision: in float, x - k * 2pi loses
    // the argument's low bits as k grows (an error of 6.5e-3 at 1e5).
    static inline float sinOfTurns (float x, double shift)
    {
        constexpr double invTwoPi = 0.15915494309189533577, twoPi = 6.283185307179586476925;
        constexpr float pi = 3.14159265358979f;
        const double xd = (double) x + shift;
        // Adding and removing 1.5 * 2^52 rounds to the nearest integer in one add and one subtract.
        const double k = (xd * invTwoPi + 6755399441055744.0) - 6755399441055744.0;
        float r = (float) (xd - twoPi * k);
        if (r > 0.5f * pi) r = pi - r;
        else if (r < -0.5f * pi) r = -pi - r;
        const float r2 = r * r;
        return r * (1.0f + r2 * (-1.0f / 6.0f + r2 * (1.0f / 120.0f + r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f)))));
    }
};

// The fast path's maths where the CPU fuses multiplies and adds (the render loop built for AVX2
// and FMA): the same approximations, and one exact function that only there can be inline.
struct FastMathFused : FastMath
{
    // 2^x as the C library computes exp2f on such a CPU: the same table of 2^(i/32), the same
    // cubic for the rest and the same fused roundings, so the result is its result bit for bit
    // (checked against std::exp2 for every float the voice's pitch can give). Inline, it spares
    // the render loop a call, around which every register it holds would be saved and restored.
    static inline float exp2Exact (float x)
    {
        if (! (x > -126.0f && x < 126.0f))
            return std::exp2 (x); // the library's own edge cases; never a pitch
        static constexpr uint64_t kTable[32] = {
            0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull,
            0x3fef72b83c7d517bull, 0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull,
            0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull, 0x3feedea64c123422ull, 0x3feece086061892dull,
            0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull, 0x3feea47eb03a5585ull,
            0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
            0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull,
            0x3feee89f995ad3adull, 0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull,
            0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full, 0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull,
        };
        constexpr double shift = 0x1.8p+47; // rounds to a multiple of 1/32
        constexpr double c0 = 0x1.c6af84b912394p-5, c1 = 0x1.ebfce50fac4f3p-3, c2 = 0x1.62e42ff0c52d6p-1;
        const double xd = (double) x;
        double kd = xd + shift;
        uint64_t ki;
        std::memcpy (&ki, &kd, sizeof (ki));
        kd -= shift;
        const double r = xd - kd;
        const uint64_t t = kTable[ki % 32] + (ki << 47);
        double s;
        std::memcpy (&s, &t, sizeof (s));
        const double z = __builtin_fma (c0, r, c1);
        const double r2 = r * r;
        double y = __builtin_fma (c2, r, 1.0);
        y = __builtin_fma (z, r2, y);
        return (float) (y * s);
    }
};

// The same interface on the C library: the reference the approximations are tested against.
struct ExactMath
{
    static constexpr int kModStep = 1; // every sample
    static inline float tanh (float x) { return std::tanh (x); }
    static inline float tanhOfEvery (float x) { return std::tanh (x); }
    static inline void tanhAndScaled (float x, float g, float& t, float& gt)
    {
        t = std::tanh (x);
        gt = g * t;
    }
    static inline float sin (float x) { return std::sin (x); }
    static inline float cos (float x) { return std::cos (x); }
    static inline float tan (float x) { return std::tan (x); }
    static inline float exp2 (float x) { return std::exp2 (x); }
    static inline float exp (float x) { return std::exp (x); }
    static inline float exp2Exact (float x) { return std::exp2 (x); }
};
} // namespace qm
