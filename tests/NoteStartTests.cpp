// A note that starts over a sounding voice (a slide, a retrigger, an accent) must not click:
// what the note start changes at once (the envelopes, the accent, the filter's feedback and its
// pass-band make-up) must not step the output.
#include "ProcessorTestUtil.h"
#include "plugin/FactoryPresets.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

using namespace testutil;

namespace
{
struct Curvature
{
    double nearStarts = 0.0, elsewhere = 0.0; // largest |second difference|
    double peak = 0.0;                        // largest |sample|
    double accentedEnergy = 0.0;              // in the first 5 ms of the accented starts
    int starts = 0;                           // note starts over a sounding voice
};

// Renders a program's riff in "Auto (host)" and compares the largest second difference within
// 5 ms of each note start over a sounding voice with the largest anywhere else (the program's
// steady sound, and its onsets from silence).
Curvature measure (int program, int seed, double rate, const std::function<void (QuillmorProcessor&)>& tweak = {})
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    p.riff().setSeed (seed);
    p.riff().regenerate();
    p.setParam (qm::ID::playMode, 2.0f);
    if (tweak)
        tweak (p);
    p.runTimerTick();
    ScriptedPlayHead head;
    head.rate = rate;
    const double samplesPerBeat = rate * 60.0 / head.bpm;
    const int steps = 16 * p.riff().pattern.bars;
    const auto total = (juce::int64) std::ceil (3.0 * steps * 0.25 * samplesPerBeat);
    const auto r = render (p, rate, 512, total, &head, {});
    const double swing = p.swingSteps();
    std::vector<char> near (r.left.size(), 0);
    Curvature c;
    for (int s = 0; s < 3 * steps; ++s)
    {
        if (p.riff().pattern.steps[s % steps].on != 1)
            continue;
        const double beat = ((double) s + ((s & 1) ? swing : 0.0)) * 0.25;
        const auto at = (size_t) std::ceil (beat * samplesPerBeat - 1e-6);
        float before = 0.0f;
        for (size_t i = at > 96 ? at - 96 : 0; i < at && i < r.left.size(); ++i)
            before = std::max (before, std::abs (r.left[i]));
        const size_t from = at > 2 ? at - 2 : 0, to = std::min (r.left.size(), at + (size_t) (0.005 * rate));
        if (before > 1e-3f) // a start from silence is the program's own onset
        {
            ++c.starts;
            for (size_t i = from; i < to; ++i)
                near[i] = 1;
        }
        if (p.riff().pattern.steps[s % steps].accent == 1)
            for (size_t i = at; i < to; ++i)
                c.accentedEnergy += (double) r.left[i] * r.left[i];
    }
    for (size_t i = 1; i + 1 < r.left.size(); ++i)
    {
        const double d = std::abs ((double) r.left[i + 1] - 2.0 * r.left[i] + r.left[i - 1]);
        if (near[i] == 1)
            c.nearStarts = std::max (c.nearStarts, d);
        else
            c.elsewhere = std::max (c.elsewhere, d);
        c.peak = std::max (c.peak, (double) std::abs (r.left[i]));
    }
    return c;
}

// A patch that shows any step: a sine through a resonant filter, every note accented, most of
// them slides.
void sinePatch (QuillmorProcessor& p, float accent)
{
    p.wave().applyPreset (0); // a sine
    p.setParam (qm::ID::subLevel, 0.0f);
    p.setParam (qm::ID::noise, 0.0f);
    p.setParam (qm::ID::reso, 0.6f);
    p.setParam (qm::ID::accentAmt, accent);
    p.setParam (qm::ID::accents, 1.0f);
    p.setParam (qm::ID::slides, 0.8f);
    p.setParam (qm::ID::density, 1.0f);
    p.setParam (qm::ID::gate, 1.0f);
    p.riff().regenerate();
}
} // namespace

// Every program at three seeds: a note start over a sounding voice bends the output no more than
// the program's own sound does elsewhere ("Pure Sub", seed 1, stepped 14 times that at 1.38 s).
TEST (NoteStart, NoClickOverASoundingVoiceOnAnyProgram)
{
    int measured = 0;
    for (int program = 0; program < (int) qm::presets().size(); ++program)
        for (int seed : { 1, 2, 3 })
        {
            const auto c = measure (program, seed, 48000.0);
            measured += c.starts;
            EXPECT_LE (c.nearStarts, 4.0 * c.elsewhere)
                << qm::presets()[(size_t) program].name << ", seed " << seed << ": " << c.starts << " starts over a sounding voice";
        }
    EXPECT_GT (measured, 500) << "the table must hold starts over a sounding voice";
}

// On the sine patch at Accent 0, 0.5 and 1 and at 44.1, 48 and 96 kHz, a note start bends the
// output no more than the note's own level gliding in 0.6 ms (the note gain's glide) would: a
// step in the filter's feedback or make-up bent it 3 to 12 times as much.
TEST (NoteStart, NoClickOnASineThroughTheFilter)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (float accent : { 0.0f, 0.5f, 1.0f })
        {
            const auto c = measure (0, 4, rate, [accent] (QuillmorProcessor& p) { sinePatch (p, accent); });
            ASSERT_GT (c.starts, 10) << rate << " Hz, accent " << accent;
            const double levelGlide = c.peak / (rate * 0.0006);
            EXPECT_LE (c.nearStarts, 1.5 * levelGlide) << rate << " Hz, accent " << accent;
        }
}

// The accent keeps its punch: the energy of the first 5 ms of accented note starts, Accent 1
// against Accent 0, within 10 % of what it was before the envelopes glided (measured then).
TEST (NoteStart, AccentKeepsItsPunch)
{
    struct Case { const char* what; int program, seed; bool sine; double liftDbBefore; };
    const Case cases[] = { { "Acid Squelch", 1, 1, false, 1.045 }, { "the sine patch", 0, 4, true, 0.381 } };
    for (const auto& c : cases)
    {
        double energy[2];
        for (int a = 0; a < 2; ++a)
            energy[a] = measure (c.program, c.seed, 48000.0, [&c, a] (QuillmorProcessor& p) {
                            if (c.sine)
                                sinePatch (p, (float) a);
                            else
                                p.setParam (qm::ID::accentAmt, (float) a);
                        }).accentedEnergy;
        const double lift = 10.0 * std::log10 (energy[1] / energy[0]);
        EXPECT_NEAR (lift, c.liftDbBefore, 0.1 * c.liftDbBefore) << c.what;
    }
}
