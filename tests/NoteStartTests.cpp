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
    double steady = 0.0;                      // elsewhere, less the first 10 ms of each start from silence
    double peak = 0.0;                        // largest |sample|
    double accentedEnergy = 0.0;              // in the first 5 ms of the accented starts
    int starts = 0;                           // note starts over a sounding voice
};

// Renders a program's riff in "Auto (host)" and compares the largest second difference within
// 5 ms of each note start over a sounding voice with the largest anywhere else (the program's
// steady sound, and its onsets from silence) and with the steady sound alone.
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
        else
            for (size_t i = from; i < std::min (r.left.size(), at + (size_t) (0.01 * rate)); ++i)
                near[i] = near[i] == 1 ? 1 : 2;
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
        {
            c.elsewhere = std::max (c.elsewhere, d);
            if (near[i] == 0)
                c.steady = std::max (c.steady, d);
        }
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

namespace
{
// "Keys only", played as hosts write legato: the next key's note-on and the last key's note-off on
// one frame, the velocities alternating 40 and 127 between two keys a fourth apart.
struct Legato
{
    double rate;
    std::vector<juce::int64> transitions;
    Render out;
};

Legato playLegato (int program, double rate, int lowVelocity = 40, int highVelocity = 127)
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    p.setParam (qm::ID::playMode, 3.0f);
    p.runTimerTick();
    Legato l { rate, {}, {} };
    std::vector<MidiAt> events;
    const auto at = [rate] (double s) { return (juce::int64) std::llround (s * rate); };
    int key = 40, velocity = lowVelocity;
    events.push_back ({ at (0.1), juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) });
    for (int i = 1; i <= 6; ++i)
    {
        const auto t = at (0.1 + 0.4 * i);
        const int next = key == 40 ? 45 : 40;
        velocity = velocity == lowVelocity ? highVelocity : lowVelocity;
        events.push_back ({ t, juce::MidiMessage::noteOn (1, next, (juce::uint8) velocity) });
        events.push_back ({ t, juce::MidiMessage::noteOff (1, key) });
        l.transitions.push_back (t);
        key = next;
    }
    l.out = render (p, rate, 256, at (0.1 + 0.4 * 7), nullptr, events);
    return l;
}

double largestStep (const std::vector<float>& x, juce::int64 from, juce::int64 to)
{
    double m = 0.0;
    for (auto i = std::max<juce::int64> (from, 1); i < to && i < (juce::int64) x.size(); ++i)
        m = std::max (m, (double) std::abs (x[(size_t) i] - x[(size_t) i - 1]));
    return m;
}
} // namespace

// A legato from the keys moves the level from one velocity's to the other's in a glide, on every
// program: the largest one-sample step within 3 ms of a transition stays within twice the
// larger of the two notes' own (the 40 ms before the transition and before the next one), at the
// lowest and the highest rate.
TEST (NoteStart, LegatoFromTheKeysStepsNoMoreThanTheNotesThemselves)
{
    for (double rate : { 44100.0, 192000.0 })
        for (int program = 0; program < (int) qm::presets().size(); ++program)
        {
            const auto l = playLegato (program, rate);
            const auto ms = [rate] (double m) { return (juce::int64) (m * rate / 1000.0); };
            for (size_t k = 0; k < l.transitions.size(); ++k)
            {
                const auto t = l.transitions[k];
                const auto next = k + 1 < l.transitions.size() ? l.transitions[k + 1] : t + ms (400);
                const double steady = std::max (largestStep (l.out.left, t - ms (50), t - ms (10)),
                                                largestStep (l.out.left, next - ms (50), next - ms (10)));
                const double near = largestStep (l.out.left, t - ms (3), t + ms (3));
                EXPECT_LE (near, 2.0 * steady) << qm::presets()[(size_t) program].name << " at " << rate << " Hz, transition " << k;
            }
        }
}

// A key held while another is played and let go comes back at its own velocity: once the pitch
// has glided back, its level is within 0.1 dB of the same key held alone (it came back at 0.8).
TEST (NoteStart, AHeldKeyKeepsItsLevelWhenAnotherIsLetGo)
{
    for (int program = 0; program < (int) qm::presets().size(); ++program)
        for (int velocity : { 40, 127 })
        {
            double level[2];
            for (int other = 0; other < 2; ++other)
            {
                QuillmorProcessor p;
                p.setCurrentProgram (program);
                p.setParam (qm::ID::playMode, 3.0f);
                // One oscillator, no unison: the other key's pitch moves the phases between
                // detuned ones, whose beating changes the level by up to 0.11 dB whatever the
                // velocities.
                p.setParam (qm::ID::unison, 1.0f);
                p.setParam (qm::ID::osc2Level, 0.0f);
                p.runTimerTick();
                const double rate = 48000.0;
                std::vector<MidiAt> events { { 4800, juce::MidiMessage::noteOn (1, 40, (juce::uint8) velocity) } };
                if (other == 1)
                {
                    events.push_back ({ 38400, juce::MidiMessage::noteOn (1, 45, (juce::uint8) (167 - velocity)) });
                    events.push_back ({ 57600, juce::MidiMessage::noteOff (1, 45) });
                }
                // Two seconds from 2 s on: beating oscillators and the wobble, whose phases the
                // other key moved, average out.
                const auto r = render (p, rate, 256, 200000, nullptr, events);
                double sum = 0.0;
                for (size_t i = 96000; i < 192000; ++i)
                    sum += (double) r.left[i] * r.left[i];
                level[other] = 10.0 * std::log10 (sum / 96000.0 + 1e-30);
            }
            if (level[0] < -80.0)
                continue; // a program whose note has died away by then
            EXPECT_NEAR (level[1], level[0], 0.1) << qm::presets()[(size_t) program].name << ", held at velocity " << velocity;
        }
}

// A corner in the sound (a gain, coefficient or feedback that changes its slope in one sample:
// the envelope's attack turning into its decay, the feedback meeting its limit near the top of the
// cutoff's range) bends the output more, against the sound's own bending, the higher the rate.
// Every program at three seeds, Accents and Slides at 0.5 and 1, at 96 and 192 kHz: near a note
// start over a sounding voice the output bends within 3.5 times as much as the program's steady
// sound does ("Pure Sub" bent 230 and 440 times the 5 ms before at an accented start).
TEST (NoteStart, NoCornerAtHighRates)
{
    for (int program = 0; program < (int) qm::presets().size(); ++program)
        for (int seed : { 1, 2, 3 })
            for (float amount : { 0.5f, 1.0f })
            {
                for (double rate : { 96000.0, 192000.0 })
                {
                    const auto c = measure (program, seed, rate, [amount] (QuillmorProcessor& p) {
                        p.setParam (qm::ID::accents, amount);
                        p.setParam (qm::ID::slides, amount);
                        p.riff().regenerate();
                    });
                    EXPECT_LE (c.nearStarts, 3.5 * c.steady)
                        << qm::presets()[(size_t) program].name << ", seed " << seed << ", amount " << amount << ", " << rate << " Hz";
                }
            }
}
