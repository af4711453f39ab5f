#pragma once

namespace qm
{
// A coefficient between exact values: the quadratic through its values at the start, the middle
// and the end of a ramp of n samples, evaluated by running differences (two adds per sample).
// Each sample is kept within the three values, so a jump (a square wobble, a new setting) can
// make no coefficient overshoot into an unstable range.
struct CoefficientRamp
{
    float now = 0.0f; // this sample's value

    void hold (float v)
    {
        now = value = lo = hi = v;
        step = curve = 0.0f;
    }

    void start (float first, float middle, float last, int n)
    {
        const float nf = (float) n;
        const float b = 2.0f * (last - 2.0f * middle + first) / (nf * nf);
        const float a = (last - first) / nf - b * nf;
        now = value = first;
        step = a + b;
        curve = 2.0f * b;
        lo = first < middle ? first : middle;
        lo = lo < last ? lo : last;
        hi = first > middle ? first : middle;
        hi = hi > last ? hi : last;
    }

    float advance()
    {
        value += step;
        step += curve;
        now = value < lo ? lo : (value > hi ? hi : value);
        return now;
    }

private:
    float value = 0.0f, step = 0.0f, curve = 0.0f, lo = 0.0f, hi = 0.0f;
};
} // namespace qm
