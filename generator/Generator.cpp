/*
 * Turns a style, a seed and a handful of controls into a step pattern of one, two or four bars,
 * and blends a fresh pattern into an existing one. generate() picks chords, fills the bars,
 * applies style rules and then repairs the result so that it has notes and its lengths fit. Its
 * choices consume random draws in a fixed order, so adding, removing or moving a draw changes what
 * the same seed produces.
 */
#include "generator/Generator.h"
#include "generator/Styles.h"
#include <cmath>

// This file must be compiled with -ffp-contract=off and without fast-math:
// every fused multiply-add below is an explicit std::fmaf, nothing else may fuse.

namespace qm
{
namespace
{
    struct Weights
    {
        float w3, w5, w6, w7, w8, w10, total;
        int n, fifth, sixth;
    };

    Weights makeWeights (float c, int scale)
    {
        Weights w;
        // n is the number of degrees assumed per octave: 5 for scale 6, 6 for scale 7 and 7 for
        // the rest. weightedPick() returns n itself as the degree one octave above the root.
        w.n = scale == 6 ? 5 : (scale == 7 ? 6 : 7);
        w.w3 = std::fmaf (0.55f, c, 0.1f);
        w.w5 = 0.45f * c;
        w.w6 = 0.35f * c;
        w.w7 = 0.3f * c;
        w.w8 = 0.25f * c;
        w.w10 = 0.2f * c;
        // 2.5 is the sum of the fixed weights 1.0, 0.9 and 0.6 that weightedPick() subtracts
        // first. w7 is added twice because two outcomes use it. A weight changed in one place must
        // change in the other.
        float t = 2.5f + w.w3;
        t = t + w.w5;
        t = t + w.w6;
        t = t + w.w7;
        t = t + w.w8;
        t = t + w.w7;
        t = t + w.w10;
        w.total = t;
        w.fifth = w.n == 7 ? 4 : 3;
        w.sixth = w.n == 7 ? 5 : 2;
        return w;
    }

    // Scales one draw to the total weight and subtracts weights until the remainder reaches zero
    // or less; the weight that gets it there names the degree. With c = 0.5 the total is 3.8, so a
    // draw of 0.6 gives 2.28, then 1.28, 0.38 and -0.22, which returns n. Negative results are
    // degrees below the root.
    int weightedPick (Rng& rng, const Weights& w)
    {
        const float prod = rng.nextUnit() * w.total;
        float t = prod - 1.0f;
        if (t <= 0.0f) return 0;
        t = t - 0.9f;
        if (t <= 0.0f) return w.fifth;
        t = t - 0.6f;
        if (t <= 0.0f) return w.n;
        t = t - w.w3;
        if (t <= 0.0f) return 2;
        t = t - w.w5;
        if (t <= 0.0f) return w.n - 1;
        t = t - w.w6;
        if (t <= 0.0f) return 3;
        t = t - w.w7;
        if (t <= 0.0f) return 1;
        t = t - w.w8;
        if (t <= 0.0f) return w.sixth;
        t = t - w.w7;
        if (t <= 0.0f) return -1;
        t = t - w.w10;
        if (t <= 0.0f) return -3;
        // Reached only if rounding leaves a small remainder after the last weight.
        return 0;
    }

    int roundHalfAway (float x) { return (int) std::round (x); }
} // namespace

uint32_t seedState (int32_t style, int32_t seed)
{
    // Unsigned arithmetic makes overflow and negative seeds wrap predictably. Style 0 with seed 0
    // gives 1.
    uint32_t s = (uint32_t) style * 97u + (uint32_t) seed * 2654435761u + 1u;
    return s == 0 ? 1u : s;
}

Pattern generate (const GenParams& p)
{
    const StyleDef& row = styleDef (p.style);
    Pattern R = clearedPattern();

    // Any bar count other than 4 or 2 becomes 1, so a request for 3 bars yields one.
    const int B = p.bars == 4 ? 4 : (p.bars == 2 ? 2 : 1);
    R.bars = B;

    Rng rng;
    rng.state = seedState (p.style, p.seed);

    if (p.harmony == 1)
        for (int i = 0; i < B; ++i) R.chords[i] = minorProg[i];
    else if (p.harmony == 2)
        for (int i = 0; i < B; ++i) R.chords[i] = popProg[i];
    else if (p.harmony == 3)
        for (int i = 1; i < B; ++i)
        {
            // The first chord keeps its cleared value. A draw of 0.5 gives 2.5 and picks entry 2.
            // This mode uses one draw per later bar, which shifts the stream for the notes that
            // follow.
            const float prod = rng.nextUnit() * 5.0f;
            const int k = (int) prod;
            R.chords[i] = chordPool[k % 5];
        }

    const float d = p.density, o = p.octaves, s = p.slides, a = p.accents, c = p.complexity;
    // Density 0.5 leaves the style's step probabilities unchanged, 0 scales them by 0.35 and 1 by
    // 1.65.
    const float F = std::fmaf (1.3f, d, 0.35f);
    // Chance that a later bar is a variation of the first: 0.65 at complexity 0, falling to 0.25
    // at 1.
    const float G = std::fmaf (c, -0.4f, 0.65f);

    for (int bar = 0; bar < B; ++bar)
    {
        // Peeking through a copy leaves the main stream untouched for bar 0. Later bars restart
        // the stream from the peeked value, and the same value decides whether the bar is a
        // variation.
        Rng peek = rng;
        const uint32_t x = peek.nextU32();
        const float ux = (float) (x >> 8) * (1.0f / 16777216.0f);
        bool varied = false;
        if (bar > 0)
        {
            rng.state = x;
            varied = ux < G;
        }

        const float P = std::fmaf (c, -0.6f, 1.0f);
        const Weights w = makeWeights (c, p.scale);

        if (varied)
        {
            const float V = std::fmaf (0.25f, c, 0.15f);
            for (int k = 0; k < 16; ++k)
            {
                // Bar 0 is complete by now, because it is never varied itself. Only degrees are
                // redrawn, and steps on the beat keep theirs, so the rhythm and the anchors of the
                // first bar survive.
                Step& st = R.steps[16 * bar + k];
                st = R.steps[k];
                // Drawn for every step, even a silent one or one on the beat, before the
                // conditions are tested.
                const float u = rng.nextUnit();
                if (u < V && (k % 4) != 0 && st.on)
                {
                    const float u2 = rng.nextUnit();
                    if (u2 < P * row.rootProb)
                        st.degree = 0;
                    else
                        st.degree = weightedPick (rng, w);
                }
            }
            continue;
        }

        const float A = std::fmaf (1.2f, a, 0.3f);
        const float Abeat = 0.4f * a;
        const float S = std::fmaf (1.6f, s, 0.2f);

        for (int k = 0; k < 16; ++k)
        {
            Step& st = R.steps[16 * bar + k];
            float q = row.stepProb[k] * F;
            if (q > 1.0f) q = 1.0f;
            if (q < 0.0f) q = 0.0f;
            // A style probability of 0.99 or more counts as certain, so low density cannot thin
            // out that step: at density 0 it would otherwise fall to about 0.35.
            if (row.stepProb[k] >= 0.99f) q = 1.0f;
            st.on = rng.nextUnit() < q ? 1 : 0;
            if (! st.on)
                continue;

            // Degree
            if (k == 0)
                st.degree = 0;
            else
            {
                bool done = false;
                // The first step is the root without a draw. Other beats get a 60 percent chance
                // of the root before the style's own root probability is tried.
                if (k % 4 == 0 && rng.nextUnit() < 0.6f)
                {
                    st.degree = 0;
                    done = true;
                }
                if (! done)
                {
                    if (rng.nextUnit() < row.rootProb * P)
                        st.degree = 0;
                    else
                        st.degree = weightedPick (rng, w);
                }
            }

            // Octave
            if (rng.nextUnit() < (row.octaveProb * o) * 1.4f)
                st.octave = rng.nextUnit() < 0.8f ? 1 : -1;
            else
                st.octave = 0;

            // Length
            {
                const float u = rng.nextUnit();
                // Maps the draw from 0..1 to -1..1 around the mean length. With mean 2 and spread
                // 1, a draw of 0.75 gives 2.5, which rounds to 3.
                const float r = std::fmaf (2.0f, u, -1.0f);
                float len = std::fmaf (row.lenSpread, r, row.lenMean);
                len = std::fmax (len, 1.0f);
                const int L = roundHalfAway (len);
                st.length = L < 1 ? 1 : L;
            }

            // Accent and velocity
            {
                // The second draw happens only on a beat whose first draw failed, so beats get two
                // chances of an accent.
                bool accented = false;
                if (rng.nextUnit() < row.accentProb * A)
                    accented = true;
                else if (k % 4 == 0)
                    accented = rng.nextUnit() < Abeat;
                if (accented)
                {
                    st.accent = 1;
                    st.velocity = 1.0f;
                }
                else
                {
                    st.accent = 0;
                    st.velocity = std::fmaf (0.12f, rng.nextUnit(), 0.72f);
                }
            }

            // Slide
            if (k == 0)
                st.slide = 0;
            else
                st.slide = rng.nextUnit() < row.slideProb * S ? 1 : 0;

            // Ghost
            if (rng.nextUnit() < row.ghostProb)
            {
                // A ghost note overrides the octave, length, accent and velocity chosen above but
                // keeps its degree and slide.
                st.velocity = 0.35f;
                st.accent = 0;
                st.octave = 0;
                st.length = 1;
            }
        }
    }

    const int total = 16 * B;

    // Style rules use the style value as given, not the clamped row index.
    for (int j = 0; j < total; ++j)
    {
        Step& st = R.steps[j];
        switch (p.style)
        {
            case 1:
                if (st.on && rng.nextUnit() < 0.7f)
                {
                    st.degree = 0;
                    st.octave = 0;
                }
                break;
            case 2:
                if (st.on)
                {
                    st.degree = 0;
                    st.octave = 0;
                    st.length = 1;
                    st.slide = 0;
                    // The accent lands on the second step of each beat, replacing whatever the bar
                    // loop drew.
                    st.accent = (j % 4 == 1) ? 1 : 0;
                }
                break;
            case 3:
                if (j % 4 == 2 && st.on && rng.nextUnit() < std::fmaf (0.5f, o, 0.2f))
                    st.octave = 1;
                break;
            case 6:
                if (st.on)
                {
                    static const int32_t wobbleDivPool[6] = { 2, 3, 4, 5, 6, 7 };
                    // A draw of 0.5 gives 3.0 and selects entry 3, which is 5.
                    const float prod = rng.nextUnit() * 6.0f;
                    st.lfoDiv = wobbleDivPool[((int) prod) % 6];
                }
                break;
            case 10:
                if (st.on)
                    st.octave = (j / 2) % 2;
                break;
            case 14:
                if (st.on && rng.nextUnit() < 0.5f)
                    st.slide = 1;
                break;
            default:
                break;
        }
    }

    // Funk fill: an approach note on the last step of each bar.
    if (p.style == 9 && c > 0.3f)
        for (int bar = 0; bar < B; ++bar)
            if (rng.nextUnit() < 0.6f)
            {
                // Runs after the style loop and switches the step on even if it was silent. The
                // slide flag is left as it was.
                Step& st = R.steps[16 * bar + 15];
                st.on = 1;
                st.accent = 0;
                st.degree = 0;
                st.octave = 0;
                st.length = 1;
                st.lfoDiv = -2;
                st.velocity = 0.7f;
            }

    // Counted before any step is forced on below. A pattern whose single note is on step 5
    // therefore ends with notes on steps 0, 5 and 8, unless its style is exempt from the forced
    // first step.
    int N = 0;
    for (int j = 0; j < total; ++j)
        if (R.steps[j].on)
            ++N;
    // Styles 1, 2, 3 and 14 may begin with a silent first step; the others are made to start on
    // the root.
    if (! (p.style == 1 || p.style == 2 || p.style == 3 || p.style == 14))
    {
        R.steps[0].on = 1;
        R.steps[0].degree = 0;
    }
    if (N <= 1)
    {
        R.steps[8].on = 1;
        R.steps[8].degree = 0;
    }

    // No note may run past the end of the pattern: in 32 steps, one starting on step 30 is cut to
    // 2. This comes last so that it also covers the steps forced on above.
    for (int j = 0; j < total; ++j)
    {
        Step& st = R.steps[j];
        if (st.length < 1)
            st.length = 1;
        else if (st.length > total - j)
            st.length = total - j;
    }

    // Style 14 can set a slide on step 0 after the bar loop cleared it, so it is cleared again
    // here.
    R.steps[0].slide = 0;
    return R;
}

// Replaces about 30 percent of the master's steps with those at the same positions in the fresh
// pattern, leaving step 0 alone. The choice depends only on newSeed and the bar count. It returns
// the number of draws, not of replaced steps: 31 for two bars, 0 when the master has no bars.
int mergeReroll (Pattern& master, const Pattern& fresh, int32_t newSeed)
{
    const int M = master.bars;
    if (M < 1)
        return 0;
    // The cap of four bars limits the last index to 63.
    const int last = 16 * (M > 4 ? 4 : M) - 1;
    Rng rng;
    rng.state = (uint32_t) newSeed ^ 0x5BD1E995u;
    // A seed equal to the constant would give state 0, which is replaced by 1 just as in
    // seedState().
    if (rng.state == 0 || rng.state == 1)
        rng.state = 1;
    int draws = 0;
    for (int j = 1; j <= last; ++j)
    {
        ++draws;
        if (rng.nextUnit() < 0.3f)
            master.steps[j] = fresh.steps[j];
    }
    return draws;
}
} // namespace qm
