/*
 * Exercises the riff record and its pitch arithmetic on plain values, with no processor or audio.
 * Each record starts from clearedPattern(), and a test then changes just the fields it is about.
 * Pitch results are compared as whole semitones, with root 36 in every call. Damaged records take
 * two routes: stepPitch must cope with them as they are, while repairPattern either brings them
 * within the limits or returns false.
 */
#include "generator/Pattern.h"
#include <cstring>
#include <gtest/gtest.h>

using namespace qm;

TEST (Pattern, ClearedRecordHoldsTheDocumentedValues)
{
    const Pattern p = clearedPattern();
    EXPECT_EQ (p.bars, 1);
    // Covers all the steps, not just the first bar's 16, because raising bars later exposes the
    // rest.
    for (const auto& s : p.steps)
    {
        EXPECT_EQ (s.on, 0);
        EXPECT_EQ (s.length, 1);
        EXPECT_EQ (s.lfoDiv, -1);
        EXPECT_FLOAT_EQ (s.velocity, 0.8f);
    }
    for (int c : p.chords)
        EXPECT_EQ (c, 0);
}

TEST (Pattern, DegreeToSemisWrapsIntoOctaves)
{
    struct Case { int degree, scale, semis; };
    // Degrees wrap by the scale's own note count, rounding down. In scale 0 (seven notes) -1 is
    // note 6 an octave lower, 10 - 12 = -2; in scale 7 (six notes) 9 is note 3 an octave up, 6 +
    // 12 = 18.
    const Case cases[] = {
        { -1, 0, -2 }, { 7, 0, 12 },  { -3, 6, -7 }, { 9, 7, 18 },  { -6, 7, -12 }, { 0, 3, 0 },
        { 6, 5, 11 },  { 5, 6, 12 },  { 14, 0, 24 }, { -7, 0, -12 }, { 4, 2, 7 },   { 1, 2, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (degreeToSemis (c.degree, c.scale), c.semis) << "degree " << c.degree << " scale " << c.scale;
}

TEST (Pattern, StepPitchAppliesChordsOctavesAndApproachNotes)
{
    Pattern p = clearedPattern();
    p.bars = 4;
    for (int i = 0; i < 4; ++i)
        p.chords[i] = minorProg[i];
    struct Case { int step, degree, octave, lfoDiv, root, scale, pitch; };
    // An approach note (lfoDiv -2) ignores its own degree and octave: step 63 has 5 and 1, yet
    // gives 36 - 1 + 0 = 35.
    const Case cases[] = {
        { 0, 0, 0, -1, 36, 0, 36 },   // root
        { 16, 0, 0, -1, 36, 0, 44 },  // bar 1 chord 5 in Minor = 8 semitones
        { 20, 2, 1, -1, 36, 0, 60 },  // degree 2 + chord 5 = degree 7 -> 12, plus an octave
        { 63, 5, 1, -2, 36, 0, 35 },  // approach in the last bar takes bar 0's chord
        { 15, 0, 0, -2, 36, 0, 43 },  // approach before bar 1 (chord 5 -> 8) -> 36 - 1 + 8
        { 0, 5, 0, -1, 36, 6, 48 },   // pentatonic degree 5 is an octave up
    };
    for (const auto& c : cases)
    {
        Pattern q = p;
        q.steps[c.step].degree = c.degree;
        q.steps[c.step].octave = c.octave;
        q.steps[c.step].lfoDiv = c.lfoDiv;
        EXPECT_EQ (stepPitch (q, c.step, c.root, c.scale), c.pitch) << "step " << c.step;
    }
    Pattern one = clearedPattern();
    one.steps[15].lfoDiv = -2;
    EXPECT_EQ (stepPitch (one, 15, 36, 0), 35); // a 1-bar riff approaches its own bar 0
}

TEST (Pattern, WildRecordsNeverIndexOutsideTheTables)
{
    Pattern p = clearedPattern();
    p.bars = 3;
    p.chords[0] = 2000000000;
    p.steps[0].degree = 2000000000;
    p.steps[0].octave = -2000000000;
    p.steps[5].lfoDiv = -2;
    // The values don't matter here, only that both calls return without reading out of bounds;
    // scale 99 is out of range too.
    const int a = stepPitch (p, 0, 36, 0);
    const int b = stepPitch (p, 5, 36, 99);
    (void) a;
    (void) b;
    EXPECT_FALSE (patternIsValid (p));
    EXPECT_FALSE (repairPattern (p)); // bars cannot be trusted: regenerate instead

    // A chord whose semitones land just below INT_MAX: the approach note must not overflow.
    Pattern q = clearedPattern();
    q.steps[15].lfoDiv = -2;
    Pattern clamped = q;
    // 1252698790 / 7 * 12 = 2147483640, seven below INT_MAX, so adding 36 - 1 unclamped would
    // overflow.
    q.chords[0] = 1252698790;
    clamped.chords[0] = 1000000;
    EXPECT_EQ (stepPitch (q, 15, 36, 0), stepPitch (clamped, 15, 36, 0));
    EXPECT_GT (stepPitch (q, 15, 36, 0), 36);
    q.chords[0] = INT32_MIN;
    clamped.chords[0] = -1000000;
    EXPECT_EQ (stepPitch (q, 15, 36, 0), stepPitch (clamped, 15, 36, 0));
}

TEST (Pattern, RepairBringsFieldsWithinTheInvariantsAndKeepsValidOnes)
{
    Pattern p = clearedPattern();
    p.bars = 2;
    // The last five values are degree, octave, length, lfoDiv and velocity. A bad on or lfoDiv
    // falls back to its cleared value, while velocity 3.0 is clamped to 1.0.
    p.steps[3] = { 7, 2, 255, 9, 4, -1, 0, 99, 3.0f };
    p.steps[4] = { 1, 1, 1, 0, 2, 1, 3, -2, 0.5f };
    const Step keep = p.steps[4];
    p.chords[0] = INT32_MAX;
    p.chords[1] = -90;
    p.chords[2] = 6;
    ASSERT_TRUE (repairPattern (p));
    EXPECT_TRUE (patternIsValid (p));
    EXPECT_EQ (p.steps[3].on, 0);
    EXPECT_EQ (p.steps[3].length, 1);
    EXPECT_EQ (p.steps[3].lfoDiv, -1);
    EXPECT_EQ (p.steps[3].velocity, 1.0f);
    EXPECT_EQ (0, std::memcmp (&keep, &p.steps[4], sizeof (Step)));
    EXPECT_EQ (p.chords[0], kMaxChord);
    EXPECT_EQ (p.chords[1], -kMaxChord);
    EXPECT_EQ (p.chords[2], 6);
}

TEST (Pattern, StyleNames)
{
    // Styles are picked by index, so reordering the names would mislabel them.
    EXPECT_STREQ (styleNames()[0], "Acid 303");
    EXPECT_STREQ (styleNames()[7], "DnB Reese");
    EXPECT_STREQ (styleNames()[15], "Boom Bap");
}
