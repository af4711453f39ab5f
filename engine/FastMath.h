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

// The same interface on the C library: the reference the approximations are tested against.
struct ExactMath
{
    static constexpr int kModStep = 1; // every sample
    static inline float tanh (float x) { return std::tanh (x); }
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
};
} // namespace qm
