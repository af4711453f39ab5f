#include "generator/MidiEvents.h"
#include <gtest/gtest.h>

using namespace qm;

TEST (MidiEvents, GateDurationsAndTicks)
{
    Pattern p = clearedPattern();
    for (int i = 0; i < 16; ++i)
        p.steps[i].on = 1;
    MidiNoteEvent ev[kMaxRiffEvents];
    const int n = riffToMidiEvents (p, 36, 0, 0.5f, ev);
    ASSERT_EQ (n, 32);
    for (int i = 0; i < 16; ++i)
    {
        // Every note is 120 ticks, so each note's off comes before the next note's on.
        EXPECT_TRUE (ev[2 * i].noteOn);
        EXPECT_EQ (ev[2 * i].tick, 240 * i);
        EXPECT_FALSE (ev[2 * i + 1].noteOn);
        EXPECT_EQ (ev[2 * i + 1].tick, 240 * i + 120);
    }
    const int tiny = riffToMidiEvents (p, 36, 0, 0.01f, ev);
    ASSERT_EQ (tiny, 32);
    EXPECT_EQ (ev[1].tick, 10); // the 10-tick minimum
}

TEST (MidiEvents, VelocitiesAndPitchesAreClamped)
{
    Pattern p = clearedPattern();
    const float vel[] = { 1.0f, 0.8f, 0.35f, 0.0f };
    const int want[] = { 127, 101, 44, 1 };
    for (int i = 0; i < 4; ++i)
    {
        p.steps[4 * i].on = 1;
        p.steps[4 * i].velocity = vel[i];
    }
    p.steps[4].octave = -10;
    p.steps[8].octave = 10;
    MidiNoteEvent ev[kMaxRiffEvents];
    const int n = riffToMidiEvents (p, 36, 0, 0.8f, ev);
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (ev[i].noteOn)
        {
            EXPECT_EQ (ev[i].velocity, want[k]);
            if (k == 1) EXPECT_EQ (ev[i].note, 0);
            if (k == 2) EXPECT_EQ (ev[i].note, 127);
            ++k;
        }
    EXPECT_EQ (k, 4);
}

TEST (MidiEvents, SlidesOverlapAndSamePitchNotesArePaired)
{
    Pattern p = clearedPattern();
    p.steps[0].on = 1;
    p.steps[0].length = 2;
    p.steps[2].on = 1;
    p.steps[2].slide = 1; // same pitch: the first note lasts 500 ticks and overlaps it
    MidiNoteEvent ev[kMaxRiffEvents];
    const int n = riffToMidiEvents (p, 36, 0, 0.8f, ev);
    ASSERT_EQ (n, 5);
    EXPECT_TRUE (ev[0].noteOn && ev[0].tick == 0);
    EXPECT_TRUE (! ev[1].noteOn && ev[1].tick == 480); // inserted: ends the first note where the second starts
    EXPECT_TRUE (ev[2].noteOn && ev[2].tick == 480);
    EXPECT_TRUE (! ev[3].noteOn && ev[3].tick == 500); // the first note's own off now ends the second
    EXPECT_TRUE (! ev[4].noteOn && ev[4].tick == 480 + 192);
}
