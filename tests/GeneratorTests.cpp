/*
 * Pins down the riff generator in two ways. Three fixed parameter sets are compared step by step
 * with complete reference riffs through expectRiff, so a change in the order or number of random
 * draws shows up there. Rules that depend on style are then swept over 200 seeds each, with hit
 * counters proving that the checked situation really occurred. The remaining tests cover start
 * states, harmony draws, style values outside the table, rerolling and the style table itself. The
 * tests share no state: each builds its own parameters and calls generate.
 */
#include "generator/Generator.h"
#include "generator/Styles.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

using namespace qm;

namespace
{
// One sounding step of a reference riff. The tables fill it by position, so the field order
// matters: { 6, 0, 1, 4, 0, 1, 7, 0.813299f } is step 6, degree 0, octave 1, length 4, no accent,
// a slide, lfoDiv 7.
struct RefStep
{
    int step, degree, octave, length, accent, slide, lfoDiv;
    float velocity;
};

// Checks the listed steps field by field, then requires every other step to rest. Steps in skip
// are left out of both checks, so the caller must test them itself. The chords vector must hold
// four entries, because it is indexed without a check.
void expectRiff (const Pattern& p, int bars, std::vector<int> chords, const std::vector<RefStep>& on, const std::set<int>& skip = {})
{
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_EQ (p.bars, bars);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.chords[i], chords[(size_t) i]) << "chord " << i;
    std::set<int> listed (skip);
    for (const auto& r : on)
    {
        listed.insert (r.step);
        const Step& s = p.steps[r.step];
        SCOPED_TRACE ("step " + std::to_string (r.step));
        EXPECT_EQ (s.on, 1);
        EXPECT_EQ (s.degree, r.degree);
        EXPECT_EQ (s.octave, r.octave);
        EXPECT_EQ (s.length, r.length);
        EXPECT_EQ (s.accent, r.accent);
        EXPECT_EQ (s.slide, r.slide);
        EXPECT_EQ (s.lfoDiv, r.lfoDiv);
        // The tables give velocities to about six decimals, so they are compared with a small
        // tolerance instead of exactly.
        EXPECT_NEAR (s.velocity, r.velocity, 5e-6f);
    }
    // Runs over all 64 steps whatever the bar count, so a one-bar riff must also leave steps 16 to
    // 63 off.
    for (int i = 0; i < 64; ++i)
        if (! listed.count (i))
            EXPECT_EQ (p.steps[i].on, 0) << "step " << i << " should rest";
}

// Counts notes inside the riff's own bars only. Adding up the flags works because a sounding step
// holds exactly 1.
int countOn (const Pattern& p)
{
    int n = 0;
    for (int i = 0; i < 16 * p.bars; ++i)
        n += p.steps[i].on;
    return n;
}
} // namespace

// The state is seed * 2654435761 + style + 1 modulo 2^32, which gives 2654435761 + 0 + 1 here.
TEST (Generator, StartStateOfTheDefaults) { EXPECT_EQ (seedState (0, 1), 2654435762u); }

TEST (Generator, ReferenceRiff1Defaults)
{
    expectRiff (generate (GenParams {}), 1, { 0, 0, 0, 0 },
                { { 0, 0, 0, 1, 0, 0, -1, 0.809573f },  { 1, 0, 0, 1, 1, 1, -1, 1 },        { 4, 0, 0, 1, 1, 0, -1, 1 },
                  { 5, 4, 0, 1, 1, 0, -1, 1 },          { 6, 5, 0, 1, 0, 0, -1, 0.823781f }, { 8, 0, 0, 1, 0, 0, -1, 0.832277f },
                  { 9, 0, 0, 1, 0, 0, -1, 0.738781f },  { 10, 7, 0, 1, 0, 1, -1, 0.722286f }, { 12, 0, 1, 1, 1, 0, -1, 1 },
                  { 13, 4, 0, 1, 0, 1, -1, 0.819465f }, { 14, 4, 1, 1, 1, 0, -1, 1 },        { 15, 0, 0, 1, 0, 0, -1, 0.786576f } });
}

TEST (Generator, ReferenceRiff2DubstepVariedCopy)
{
    GenParams p;
    p.style = 6;
    p.harmony = 1;
    p.bars = 2;
    p.seed = 777;
    // The second bar repeats the first 16 steps later, but with new lfoDiv values on three of its
    // four notes. The last note is also shorter: from step 27 only 5 steps remain before the riff
    // ends at 32, while its model on step 11 has length 6 and runs over the bar line.
    expectRiff (generate (p), 2, { 0, 5, 0, 0 },
                { { 0, 0, 0, 2, 0, 0, 6, 0.832172f },  { 6, 0, 1, 4, 0, 1, 7, 0.813299f },  { 8, -1, 0, 4, 1, 0, 5, 1 },
                  { 11, 3, 0, 6, 1, 0, 4, 1 },          { 16, 0, 0, 2, 0, 0, 6, 0.832172f }, { 22, 0, 1, 4, 0, 1, 2, 0.813299f },
                  { 24, -1, 0, 4, 1, 0, 6, 1 },         { 27, 3, 0, 5, 1, 0, 3, 1 } });
}

TEST (Generator, ReferenceRiff3FunkWithFillAndGhosts)
{
    GenParams p;
    p.style = 9;
    p.bars = 2;
    p.seed = 42;
    p.complexity = 0.8f;
    const Pattern r = generate (p);
    // The four skipped steps do sound. They are checked separately below because their velocities
    // are fixed values that must match exactly.
    expectRiff (r, 2, { 0, 0, 0, 0 },
                { { 0, 0, 0, 1, 0, 0, -1, 0.82856f },   { 13, 0, 0, 1, 0, 0, -1, 0.827994f }, { 16, 0, 0, 1, 0, 0, -1, 0.770477f },
                  { 19, 4, 1, 1, 0, 0, -1, 0.730476f }, { 21, 0, 0, 1, 1, 0, -1, 1 },         { 23, 3, 0, 1, 1, 0, -1, 1 },
                  { 25, 6, 1, 1, 0, 0, -1, 0.7658f },   { 27, 0, 0, 1, 1, 0, -1, 1 },         { 28, 4, 1, 1, 0, 0, -1, 0.819454f },
                  { 30, 0, 0, 1, 1, 0, -1, 1 } },
                { 10, 12, 15, 31 });
    // Approach notes on the last step of each bar, recognisable by lfoDiv -2.
    for (int s : { 15, 31 })
    {
        EXPECT_EQ (r.steps[s].on, 1);
        EXPECT_EQ (r.steps[s].lfoDiv, -2);
        EXPECT_EQ (r.steps[s].velocity, 0.7f);
        EXPECT_EQ (r.steps[s].degree, 0);
        EXPECT_EQ (r.steps[s].length, 1);
    }
    // Ghost notes: quiet, unaccented and one step long. The pairs give step and expected degree.
    for (auto [s, deg] : { std::pair { 10, 2 }, std::pair { 12, 0 } })
    {
        EXPECT_EQ (r.steps[s].on, 1);
        EXPECT_EQ (r.steps[s].velocity, 0.35f);
        EXPECT_EQ (r.steps[s].accent, 0);
        EXPECT_EQ (r.steps[s].octave, 0);
        EXPECT_EQ (r.steps[s].length, 1);
        EXPECT_EQ (r.steps[s].degree, deg);
    }
}

TEST (Generator, SeedWhoseStartStateWrapsToZeroStartsAtOne)
{
    // The seed s with s * 0x9E3779B1 == 0xFFFFFFFF (mod 2^32): its sum with style 0 and 1 wraps to 0.
    uint32_t inv = 0x9E3779B1u; // Newton's iteration for the inverse modulo 2^32
    // An odd number is its own inverse modulo 8, so the start value has 3 correct bits. Each round
    // doubles them: 6, 12, 24, 48. The fifth round changes nothing, since a finished inverse is
    // multiplied by 1.
    for (int i = 0; i < 5; ++i)
        inv *= 2u - 0x9E3779B1u * inv;
    // 0xFFFFFFFF is -1 modulo 2^32, so this is the negated inverse, and multiplying it by the
    // constant gives -1 again.
    const auto seed = (int32_t) (0xFFFFFFFFu * inv);
    ASSERT_EQ ((uint32_t) seed * 2654435761u, 0xFFFFFFFFu);
    // 0xFFFFFFFF + 0 + 1 wraps to 0, and the state 1 is used in its place.
    EXPECT_EQ (seedState (0, seed), 1u);
    GenParams p;
    p.seed = seed;
    const Pattern a = generate (p);
    p.seed = seed + 1;
    const Pattern b = generate (p);
    EXPECT_EQ (a.steps[0].on, 1);
    EXPECT_NE (0, std::memcmp (&a, &b, sizeof (Pattern)));
}

TEST (Generator, StyleRulesAndEdgeCases)
{
    // Each case sweeps 200 seeds and checks a property that the reference riffs do not reach.
    struct Case
    {
        const char* name;
        GenParams p;
        // Called once per seed. The counter is passed by reference and keeps growing over the
        // whole sweep.
        std::function<void (const Pattern&, int& hits)> check;
        // Keeps a case from passing without ever meeting its situation. It is 0 where the check
        // only says that something never happens.
        int minHits;
    };
    auto params = [] (int style, int bars, float density, float octaves, float slides, float complexity) {
        GenParams p;
        p.style = style;
        p.bars = bars;
        p.density = density;
        p.octaves = octaves;
        p.slides = slides;
        p.complexity = complexity;
        return p;
    };
    const std::vector<Case> cases = {
        { "Psytrance: short root notes accented on the second sixteenth of each beat", params (2, 2, 0.5f, 1, 1, 0.5f),
          [] (const Pattern& r, int& hits) {
              EXPECT_EQ (r.steps[0].on, 0);
              for (int j = 0; j < 32; ++j)
                  if (r.steps[j].on)
                  {
                      EXPECT_EQ (r.steps[j].degree, 0);
                      EXPECT_EQ (r.steps[j].octave, 0);
                      EXPECT_EQ (r.steps[j].length, 1);
                      EXPECT_EQ (r.steps[j].slide, 0);
                      // True for steps 1, 5, 9, 13 and so on.
                      EXPECT_EQ (r.steps[j].accent, j % 4 == 1 ? 1 : 0);
                      hits += r.steps[j].accent;
                  }
          },
          1 },
        { "House: with octaves 0 the only jumps are lifts of off-beat eighths", params (3, 1, 0.5f, 0, 0.5f, 0.5f),
          [] (const Pattern& r, int& hits) {
              for (int j = 0; j < 16; ++j)
                  if (r.steps[j].on && r.steps[j].octave != 0)
                  {
                      EXPECT_EQ (r.steps[j].octave, 1);
                      // Steps 2, 6, 10 and 14, the eighths between the beats.
                      EXPECT_EQ (j % 4, 2);
                      ++hits;
                  }
          },
          10 },
        { "Disco: octaves alternate every eighth", params (10, 4, 0.5f, 0.5f, 0.5f, 0.5f),
          [] (const Pattern& r, int& hits) {
              for (int j = 0; j < 64; ++j)
                  if (r.steps[j].on)
                  {
                      // Steps 0 and 1 give 0, steps 2 and 3 give 1, steps 4 and 5 give 0 again.
                      EXPECT_EQ (r.steps[j].octave, (j / 2) % 2) << j;
                      hits += r.steps[j].octave;
                  }
          },
          1 },
        { "Funk at complexity 0.3 never adds an approach note", params (9, 4, 0.5f, 0.5f, 0.5f, 0.3f),
          [] (const Pattern& r, int&) {
              for (int j = 0; j < 64; ++j)
                  EXPECT_NE (r.steps[j].lfoDiv, -2);
          },
          0 },
        { "Funk just above 0.3 adds approach notes on the last step of bars", params (9, 4, 0.5f, 0.5f, 0.5f, 0.31f),
          [] (const Pattern& r, int& hits) {
              for (int j = 0; j < 64; ++j)
                  if (r.steps[j].lfoDiv == -2)
                  {
                      // Steps 15, 31, 47 and 63. The sweep offers 200 * 4 = 800 such places, and
                      // at least 100 must be filled.
                      EXPECT_EQ (j % 16, 15);
                      ++hits;
                  }
          },
          100 },
        { "Every note fits inside the riff", params (7, 4, 1, 0.5f, 0.5f, 0.5f),
          [] (const Pattern& r, int& hits) {
              for (int j = 0; j < 64; ++j)
              {
                  // Resting steps are held to the same length limits as sounding ones.
                  EXPECT_GE (r.steps[j].length, 1);
                  EXPECT_LE (r.steps[j].length, 64 - j);
                  if (r.steps[j].on && j + r.steps[j].length == 64 && j > 54)
                      ++hits; // cut by the end of the riff
              }
          },
          1 },
        { "DnB Reese at density 0 with a single note gets step 8 added (step 0 forced)", params (7, 1, 0, 0.5f, 0.5f, 0.5f),
          [] (const Pattern& r, int& hits) {
              EXPECT_EQ (r.steps[0].on, 1);
              EXPECT_EQ (r.steps[0].degree, 0);
              // Two notes with step 8 on the root means nothing else was drawn beside step 0.
              // Seeds that drew other notes are valid but do not count.
              if (countOn (r) == 2 && r.steps[8].on && r.steps[8].degree == 0)
                  ++hits;
          },
          20 },
        { "Amapiano with no notes gets only step 8 (step 0 not forced)", params (14, 1, 0, 0.5f, 0.5f, 0.5f),
          [] (const Pattern& r, int& hits) {
              EXPECT_EQ (r.steps[0].on, 0);
              EXPECT_GE (countOn (r), 1);
              if (countOn (r) == 1 && r.steps[8].on && r.steps[8].degree == 0)
                  ++hits;
          },
          5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int hits = 0;
        for (int seed = 1; seed <= 200; ++seed)
        {
            GenParams p = c.p;
            p.seed = seed;
            c.check (generate (p), hits);
        }
        EXPECT_GE (hits, c.minHits);
    }
}

TEST (Generator, AmapianoSlidesAboutHalfItsNotesEvenWithSlidesAtZero)
{
    int notes = 0, slides = 0;
    for (int seed = 1; seed <= 200; ++seed)
    {
        GenParams p;
        p.style = 14;
        p.bars = 4;
        p.density = 1;
        p.slides = 0; // the table pass alone would slide 10% of them
        p.seed = seed;
        const Pattern r = generate (p);
        for (int j = 1; j < 64; ++j)
            if (r.steps[j].on)
            {
                ++notes;
                slides += r.steps[j].slide;
            }
    }
    ASSERT_GT (notes, 1000);
    // If 10% already slide and half of the rest are added, the share is 0.1 + 0.9 * 0.5 = 0.55.
    // With more than 1000 notes, 0.05 leaves room for about three standard deviations.
    EXPECT_NEAR ((double) slides / notes, 0.55, 0.05);
}

TEST (Generator, RandomHarmonyDrawsNothingForOneBar)
{
    GenParams a;
    a.seed = 99;
    GenParams b = a;
    b.harmony = 3;
    const Pattern pa = generate (a), pb = generate (b);
    // A single draw spent on the harmony would shift the random values after it and change the
    // notes, so equal bytes show that none was made.
    EXPECT_EQ (0, std::memcmp (&pa, &pb, sizeof (Pattern)));
    b.bars = 4;
    const Pattern p4 = generate (b);
    EXPECT_EQ (p4.chords[0], 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE (p4.chords[i] == 0 || p4.chords[i] == 3 || p4.chords[i] == 4 || p4.chords[i] == 5 || p4.chords[i] == 6);
}

TEST (Generator, OutOfRangeStylesUseTheNearestRowButNoStyleRules)
{
    GenParams p;
    p.style = 20; // row 15, Boom Bap; the seed mixes in the unclamped value
    const Pattern r = generate (p);
    EXPECT_EQ (r.steps[0].on, 1);
    EXPECT_TRUE (patternIsValid (r));
    p.style = -3;
    EXPECT_TRUE (patternIsValid (generate (p)));
}

TEST (Generator, RerollReplacesAboutThirtyPercentAndNeverStepZero)
{
    GenParams p;
    p.bars = 2;
    p.seed = 5;
    Pattern master = generate (p);
    p.seed = 6;
    const Pattern fresh = generate (p);
    // mergeReroll writes into the master, so the old riff has to be copied first.
    const Pattern before = master;
    const int32_t newSeed = 123456;
    // The result is the number of steps open to replacement, 2 * 16 - 1, not the number actually
    // replaced.
    EXPECT_EQ (mergeReroll (master, fresh, newSeed), 31);

    // Seed 123456 takes these steps from the fresh riff (about 30 % of steps 1..31); the rest
    // keep the master's.
    const std::set<int> taken = { 1, 4, 8, 9, 10, 21, 24 };
    for (int j = 1; j < 32; ++j)
    {
        const Step& want = taken.count (j) != 0 ? fresh.steps[j] : before.steps[j];
        EXPECT_EQ (0, std::memcmp (&want, &master.steps[j], sizeof (Step))) << "step " << j;
    }
    EXPECT_EQ (0, std::memcmp (&before.steps[0], &master.steps[0], sizeof (Step)));
    // Steps beyond the two bars stay untouched, although the array has room for four.
    EXPECT_EQ (0, std::memcmp (&before.steps[32], &master.steps[32], sizeof (Step) * 32));
    EXPECT_EQ (master.bars, before.bars);
    EXPECT_EQ (0, std::memcmp (before.chords, master.chords, sizeof (master.chords)));

    // The count follows the master's four bars, 4 * 16 - 1 = 63, even though the fresh riff has
    // only two.
    Pattern four = generate (GenParams { 0, 0, 0, 4, 9 });
    EXPECT_EQ (mergeReroll (four, fresh, 77), 63);
}

TEST (Styles, RowsAreClampedAndReadAsGiven)
{
    // Comparing addresses shows that a style outside the range yields the very same row, not just
    // equal values.
    EXPECT_EQ (&styleDef (-5), &styleDef (0));
    EXPECT_EQ (&styleDef (99), &styleDef (15));
    EXPECT_FLOAT_EQ (styleDef (5).swing * 0.8f, 0.48f);
    EXPECT_FLOAT_EQ (styleDef (2).lenMean, 0.6f);
    EXPECT_FLOAT_EQ (styleDef (9).ghostProb, 0.4f);
    EXPECT_FLOAT_EQ (styleDef (0).stepProb[4], 0.9f);
}
