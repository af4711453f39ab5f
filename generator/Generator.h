#pragma once
#include "generator/Pattern.h"
#include <cstdint>

namespace qm
{
// Marsaglia xorshift32 (13, 17, 5): the generator's only source of randomness.
struct Rng
{
    uint32_t state = 1;

    uint32_t nextU32()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Uniform in [0, 1), exact in single precision.
    float nextUnit() { return (float) (nextU32() >> 8) * (1.0f / 16777216.0f); }
};

struct GenParams
{
    int32_t style = 0;
    int32_t scale = 0;
    int32_t harmony = 0;
    int32_t bars = 1;
    int32_t seed = 1;
    float density = 0.5f;
    float octaves = 0.5f;
    float slides = 0.5f;
    float accents = 0.5f;
    float complexity = 0.5f;
};

// Pure function: the same inputs give the same riff, bit for bit, everywhere.
Pattern generate (const GenParams& p);

// The start state of the random source for these inputs.
uint32_t seedState (int32_t style, int32_t seed);

// Re-roll ("Mutate"): replaces about 30% of the steps after step 0 of `master`
// with the same steps of `fresh`, chosen by a xorshift stream keyed on newSeed.
// bars, chords and step 0 never change. Returns the number of draws made.
int mergeReroll (Pattern& master, const Pattern& fresh, int32_t newSeed);
} // namespace qm
