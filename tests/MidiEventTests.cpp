#include "generator/MidiEvents.h"
#include "generator/Generator.h"
#include <algorithm>
#include <vector>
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

namespace
{
struct Note
{
    int start, length, pitch;
    bool operator== (const Note& o) const { return start == o.start && length == o.length && pitch == o.pitch; }
};

// Reads the events as a receiver does: a note on while that pitch sounds, or a note off with
// nothing sounding, is a fault of the export.
std::vector<Note> notesOf (const MidiNoteEvent* ev, int n)
{
    int since[128];
    std::fill (std::begin (since), std::end (since), -1);
    std::vector<Note> notes;
    for (int i = 0; i < n; ++i)
    {
        const auto& e = ev[i];
        if (e.noteOn)
        {
            EXPECT_LT (since[e.note], 0) << "note " << e.note << " starts again at " << e.tick << " while sounding";
            since[e.note] = e.tick;
        }
        else
        {
            EXPECT_GE (since[e.note], 0) << "stray note off for " << e.note << " at " << e.tick;
            if (since[e.note] >= 0)
                notes.push_back ({ since[e.note], e.tick - since[e.note], e.note });
            since[e.note] = -1;
        }
    }
    for (int s : since)
        EXPECT_LT (s, 0) << "a note never ends";
    std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.start < b.start; });
    return notes;
}
} // namespace

// A slide into the same pitch overlaps two notes of one note number: the first ends where the
// second starts, and nothing else ends the second before its own time.
TEST (MidiEvents, SlidesIntoTheSamePitchGiveOneNoteOffPerNote)
{
    struct Case
    {
        const char* what;
        float gate;
        int secondLength, secondDegree;
        std::vector<Note> want;
    };
    const Case cases[] = {
        { "same pitch, gate 0.8", 0.8f, 1, 0, { { 0, 480, 36 }, { 480, 192, 36 } } },
        { "same pitch, a second note shorter than the overlap", 0.05f, 1, 0, { { 0, 480, 36 }, { 480, 12, 36 } } },
        { "same pitch, long second note", 1.0f, 4, 0, { { 0, 480, 36 }, { 480, 960, 36 } } },
        { "other pitch keeps the legato overlap", 0.8f, 1, 2, { { 0, 500, 36 }, { 480, 192, 39 } } },
    };
    for (const auto& c : cases)
    {
        Pattern p = clearedPattern();
        p.steps[0].on = 1;
        p.steps[0].length = 2;
        p.steps[2].on = 1;
        p.steps[2].slide = 1;
        p.steps[2].length = c.secondLength;
        p.steps[2].degree = c.secondDegree;
        MidiNoteEvent ev[kMaxRiffEvents];
        const int n = riffToMidiEvents (p, 36, 0, c.gate, ev);
        EXPECT_EQ (notesOf (ev, n), c.want) << c.what;
    }
}

// Gate 100 %: each note's off shares its tick with the next note's on, and must come first, or a
// receiver hears zero-length notes.
TEST (MidiEvents, AtFullGateTheNoteOffComesBeforeTheNextNoteOn)
{
    // Two pitches in turn: C1, then E flat (degree 2 of Minor).
    Pattern p = clearedPattern();
    for (int i = 0; i < 16; ++i)
    {
        p.steps[i].on = 1;
        p.steps[i].degree = (i % 2) * 2;
    }
    MidiNoteEvent ev[kMaxRiffEvents];
    const int n = riffToMidiEvents (p, 36, 0, 1.0f, ev);
    const auto notes = notesOf (ev, n);
    ASSERT_EQ (notes.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (notes[(size_t) i], (Note { 240 * i, 240, i % 2 == 0 ? 36 : 39 }));
    // In the stream itself, as a sequencer reads it: on, then off and on at each shared tick. A
    // mono instrument that saw the next note on first would slide into it instead of starting it.
    ASSERT_EQ (n, 32);
    for (int i = 0; i < n; ++i)
    {
        const bool on = i % 2 == 0;
        EXPECT_EQ (ev[i].noteOn, on) << "event " << i;
        EXPECT_EQ (ev[i].tick, 240 * ((i + 1) / 2)) << "event " << i;
    }
}

// Every riff the generator writes, at full slides: one off per on, and no note cut short.
TEST (MidiEvents, GeneratedRiffsPairEveryNote)
{
    for (int seed = 1; seed <= 192; ++seed)
    {
        GenParams gp;
        gp.seed = seed;
        gp.style = seed % kNumStyles;
        gp.slides = 1.0f;
        const Pattern p = generate (gp);
        MidiNoteEvent ev[kMaxRiffEvents];
        const int n = riffToMidiEvents (p, 36, 0, 0.8f, ev);
        int ons = 0;
        for (int i = 0; i < n; ++i)
            ons += ev[i].noteOn ? 1 : 0;
        EXPECT_EQ ((int) notesOf (ev, n).size(), ons) << "seed " << seed;
    }
}

// Swing moves odd steps late by a whole number of ticks; gates keep their length, and a slide
// lasts until 20 ticks into the (swung) note it slides to. The straight export is swing 0.
TEST (MidiEvents, SwingMovesOddStepsWhereTheClockPlaysThem)
{
    Pattern p = clearedPattern();
    for (int i = 0; i < 4; ++i)
        p.steps[i].on = 1;
    p.steps[2].slide = 1;
    p.steps[3].length = 2;
    p.steps[3].degree = 2;
    struct Case
    {
        double swingSteps;
        std::vector<Note> want;
    };
    const Case cases[] = {
        { 0.0, { { 0, 120, 36 }, { 240, 240, 36 }, { 480, 120, 36 }, { 720, 240, 39 } } },
        { 0.25, { { 0, 120, 36 }, { 300, 180, 36 }, { 480, 120, 36 }, { 780, 240, 39 } } },
        { 0.594, { { 0, 120, 36 }, { 383, 97, 36 }, { 480, 120, 36 }, { 863, 240, 39 } } },
    };
    for (const auto& c : cases)
    {
        MidiNoteEvent ev[kMaxRiffEvents];
        const int n = riffToMidiEvents (p, 36, 0, 0.5f, ev, c.swingSteps);
        EXPECT_EQ (notesOf (ev, n), c.want) << "swing " << c.swingSteps;
    }
}
