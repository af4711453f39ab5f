// What the user hears, measured on rendered audio through the plug-in's parameters: each setting
// moves the property its name promises (level, pitch, waveform, rate, stereo image), and the riff
// plays the notes that Key, Scale, the held keys and Auto Octave call for.
#include "EngineTestUtil.h"
#include "ProcessorTestUtil.h"
#include "generator/Pattern.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

using namespace testutil;

namespace
{
constexpr double kRate = 48000.0;
using Settings = std::vector<std::pair<const char*, float>>;

juce::MidiMessage on (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }

// A held key on a clean voice: "Pure Sub" (a sine wavetable, the filter wide open) with the
// envelopes flat and nothing else colouring it (no drive, no low-end keep, no width), then the
// case's settings.
Render playHeld (const Settings& settings, std::vector<MidiAt> events = { { 0, on (45) } }, juce::int64 total = 24000,
                 ScriptedPlayHead* head = nullptr, int program = 18)
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    const Settings clean = { { qm::ID::playMode, 3.0f }, { qm::ID::ampS, 1.0f }, { qm::ID::output, -6.0f },
                             { qm::ID::drive, 0.0f }, { qm::ID::reso, 0.0f }, { qm::ID::keyTrack, 0.0f },
                             { qm::ID::glide, 0.0f }, { qm::ID::envAmt, 0.0f }, { qm::ID::width, 0.0f }, { qm::ID::subKeep, 0.0f } };
    for (const auto& s : clean)
        p.setParam (s.first, s.second);
    for (const auto& s : settings)
        p.setParam (s.first, s.second);
    p.runTimerTick();
    return render (p, kRate, 512, total, head, events);
}

std::vector<float> slice (const std::vector<float>& x, size_t from, size_t to)
{
    return { x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) std::min (to, x.size()) };
}

double rmsOf (const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += (double) v * v;
    return std::sqrt (s / (double) x.size());
}

// The amplitude of the component at hz, through a Hann window.
double toneAt (const std::vector<float>& x, double hz)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    const double n = (double) x.size();
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / n);
        const double ph = 2.0 * M_PI * hz * (double) i / kRate;
        re += w * x[i] * std::cos (ph);
        im -= w * x[i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

double hz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }
} // namespace

// Levels, mixes and the output gain, as the ratio of two renders' RMS (or of one harmonic, for a
// mix that blends in a distortion).
TEST (Audible, LevelsAndMixesScaleWhatTheyNameByTheirValue)
{
    struct Case { const char* name; Settings reference, changed; double harmonicHz; double ratio, tolerance; };
    const Case cases[] = {
        { "Output -12 dB against -6 dB", {}, { { qm::ID::output, -12.0f } }, 0.0, 0.5012, 0.003 },
        { "Output +3 dB against -6 dB", {}, { { qm::ID::output, 3.0f } }, 0.0, 2.8184, 0.02 },
        { "Wavetable level halved", { { qm::ID::wtLevel, 0.5f } }, { { qm::ID::wtLevel, 0.25f } }, 0.0, 0.5, 0.03 },
        { "Sub level halved", { { qm::ID::wtLevel, 0.0f }, { qm::ID::subLevel, 1.0f } },
          { { qm::ID::wtLevel, 0.0f }, { qm::ID::subLevel, 0.5f } }, 0.0, 0.5, 0.005 },
        { "Osc 2 level halved", { { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 0.5f } },
          { { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 0.25f } }, 0.0, 0.5, 0.03 },
        { "Noise halved", { { qm::ID::wtLevel, 0.0f }, { qm::ID::noise, 1.0f } }, { { qm::ID::wtLevel, 0.0f }, { qm::ID::noise, 0.5f } },
          0.0, 0.5, 0.03 },
        // The distortion's third harmonic grows with its mix, from nothing when dry.
        { "Distortion mix halved", { { qm::ID::wtLevel, 0.3f }, { qm::ID::distType, 1.0f }, { qm::ID::distDrive, 0.5f }, { qm::ID::distMix, 1.0f } },
          { { qm::ID::wtLevel, 0.3f }, { qm::ID::distType, 1.0f }, { qm::ID::distDrive, 0.5f }, { qm::ID::distMix, 0.5f } }, 330.0, 0.5, 0.03 },
        { "Distortion mix dry", { { qm::ID::wtLevel, 0.3f }, { qm::ID::distType, 1.0f }, { qm::ID::distDrive, 0.5f }, { qm::ID::distMix, 1.0f } },
          { { qm::ID::wtLevel, 0.3f }, { qm::ID::distType, 1.0f }, { qm::ID::distDrive, 0.5f }, { qm::ID::distMix, 0.0f } }, 330.0, 0.0, 0.01 },
    };
    for (const auto& c : cases)
    {
        const auto a = slice (playHeld (c.reference).left, 4800, 24000);
        const auto b = slice (playHeld (c.changed).left, 4800, 24000);
        const double measured = c.harmonicHz > 0.0 ? toneAt (b, c.harmonicHz) / toneAt (a, c.harmonicHz) : rmsOf (b) / rmsOf (a);
        EXPECT_NEAR (measured, c.ratio, c.tolerance) << c.name;
    }
}

// The frequency that sounds: octave and semitone settings, the sub's octave choices, the pitch
// wheel (the frequency, not the stored bend).
TEST (Audible, PitchFollowsOctavesSemitonesAndTheWheel)
{
    const auto bendUp = juce::MidiMessage::pitchWheel (1, 16383);
    struct Case { const char* name; Settings settings; std::vector<MidiAt> events; double hz; };
    const Settings subOnly = { { qm::ID::wtLevel, 0.0f }, { qm::ID::subLevel, 1.0f } };
    auto with = [] (Settings s, const char* id, float v) {
        s.push_back ({ id, v });
        return s;
    };
    const Case cases[] = {
        { "wavetable on A2", {}, { { 0, on (45) } }, 110.0 },
        { "wavetable an octave up", { { qm::ID::wtOct, 1.0f } }, { { 0, on (45) } }, 220.0 },
        { "Sub Octave -1 oct", with (subOnly, qm::ID::subOct, 0.0f), { { 0, on (45) } }, 55.0 },
        { "Sub Octave -2 oct", with (subOnly, qm::ID::subOct, 1.0f), { { 0, on (45) } }, 27.5 },
        { "Osc 2 up 12 semitones", { { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 1.0f }, { qm::ID::osc2Semi, 12.0f } }, { { 0, on (45) } }, 220.0 },
        { "Osc 2 down 7 semitones", { { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 1.0f }, { qm::ID::osc2Semi, -7.0f } }, { { 0, on (45) } },
          110.0 * std::pow (2.0, -7.0 / 12.0) },
        { "pitch wheel fully up: two semitones", {}, { { 0, bendUp }, { 0, on (45) } }, 110.0 * std::pow (2.0, 2.0 / 12.0) },
        { "a key in Keys only plays its own pitch", {}, { { 0, on (52) } }, hz (52) },
    };
    for (const auto& c : cases)
    {
        const auto x = slice (playHeld (c.settings, c.events, 36000).left, 4800, 36000);
        EXPECT_NEAR (zeroCrossingFrequency (x, kRate), c.hz, c.hz * 0.002) << c.name;
    }
}

// The waveform, from the ratio of one harmonic to the fundamental: the sub's and oscillator 2's
// shapes, and the distortions' signatures on a sine.
TEST (Audible, ShapesAndDistortionsHaveTheirHarmonics)
{
    struct Case { const char* name; Settings settings; double fundamental; int harmonic; double low, high; };
    const Settings sub = { { qm::ID::wtLevel, 0.0f }, { qm::ID::subLevel, 1.0f } };
    const Settings osc2 = { { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 1.0f } };
    auto with = [] (Settings s, Settings more) {
        s.insert (s.end(), more.begin(), more.end());
        return s;
    };
    auto dist = [] (float type) {
        return Settings { { qm::ID::wtLevel, 0.3f }, { qm::ID::distType, type }, { qm::ID::distDrive, 0.6f }, { qm::ID::distMix, 1.0f } };
    };
    const Case cases[] = {
        { "sub sine: no third harmonic", with (sub, { { qm::ID::subShape, 0.0f } }), 55.0, 3, 0.0, 0.005 },
        { "sub triangle: third harmonic at 1/9", with (sub, { { qm::ID::subShape, 1.0f } }), 55.0, 3, 0.10, 0.12 },
        { "osc 2 saw: second harmonic at 1/2", with (osc2, { { qm::ID::osc2Shape, 0.0f } }), 110.0, 2, 0.45, 0.55 },
        { "osc 2 square: no second harmonic", with (osc2, { { qm::ID::osc2Shape, 1.0f } }), 110.0, 2, 0.0, 0.02 },
        { "osc 2 square: third harmonic at 1/3", with (osc2, { { qm::ID::osc2Shape, 1.0f } }), 110.0, 3, 0.30, 0.36 },
        // Symmetric curves leave even harmonics out; each type has its own odd ones (measured,
        // with a fifth either way).
        { "soft distortion: no second harmonic", dist (0.0f), 110.0, 2, 0.0, 0.005 },
        { "soft distortion: a rounded third", dist (0.0f), 110.0, 3, 0.14, 0.20 },
        { "hard distortion: a clipped third", dist (1.0f), 110.0, 3, 0.22, 0.31 },
        { "hard distortion: and a strong fifth", dist (1.0f), 110.0, 5, 0.075, 0.11 },
        { "fold distortion: folded into the third", dist (2.0f), 110.0, 3, 0.32, 0.45 },
        { "crush: fine steps, nearly no third", dist (3.0f), 110.0, 3, 0.0, 0.03 },
    };
    for (const auto& c : cases)
    {
        const auto x = slice (playHeld (c.settings).left, 4800, 24000);
        const double ratio = toneAt (x, c.fundamental * c.harmonic) / toneAt (x, c.fundamental);
        EXPECT_GE (ratio, c.low) << c.name;
        EXPECT_LE (ratio, c.high) << c.name;
    }
}

// Key tracking moves the cutoff with the note: at 100 % a note an octave up keeps the same
// brightness (its third harmonic against its fundamental), at 0 % it sounds duller, and 50 % lies
// between. A quiet saw keeps the filter linear.
TEST (Audible, KeyTrackingMovesTheCutoffWithTheNote)
{
    auto brightness = [] (float keyTrack, int note) {
        const auto x = slice (playHeld ({ { qm::ID::wtLevel, 0.1f }, { qm::ID::subLevel, 0.0f }, { qm::ID::cutoff, 300.0f }, { qm::ID::keyTrack, keyTrack } },
                                        { { 0, on (note) } }, 24000, nullptr, 0)
                                  .left,
                              4800, 24000);
        return toneAt (x, 3.0 * hz (note)) / toneAt (x, hz (note));
    };
    auto octaveUp = [&] (float keyTrack) { return brightness (keyTrack, 57) / brightness (keyTrack, 45); };
    const double full = octaveUp (1.0f), half = octaveUp (0.5f), none = octaveUp (0.0f);
    // The ladder's four one-poles, |1 / (1 + (f/fc)^2)|^2 each pair, give these ratios with the
    // cutoff at 300 Hz moved by keyTrack * (note - 36) / 12 octaves.
    EXPECT_NEAR (full, 1.0, 0.03);
    EXPECT_NEAR (half, 0.573, 0.03);
    EXPECT_NEAR (none, 0.262, 0.02);
}

// The wobble's period follows its division of the beat: the output's loudness (a saw through a
// low cutoff that the wobble opens and closes) repeats once per cycle.
TEST (Audible, WobbleRateFollowsItsDivision)
{
    ScriptedPlayHead head; // stopped, at 240 BPM: a beat is 250 ms
    head.playing = false;
    head.bpm = 240.0;
    const double beatsPerCycle[8] = { 4, 2, 1, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
    ASSERT_EQ (QuillmorProcessor().parameterTree().getParameter (qm::ID::lfoDiv)->getNumSteps(), 8);
    for (int div = 0; div < 8; ++div)
    {
        const auto x = playHeld ({ { qm::ID::subLevel, 0.0f }, { qm::ID::cutoff, 200.0f }, { qm::ID::wobbleCut, 1.0f }, { qm::ID::lfoDiv, (float) div } },
                                 { { 0, on (69) } }, 60000, &head, 0)
                           .left;
        // Loudness every millisecond over two of the note's periods. The wobble starts at its
        // lowest cutoff, where the note is nearly silent, so once it has opened, the next dip
        // comes a cycle after the start. Its middle is the sine's low point.
        std::vector<double> env;
        for (size_t i = 0; i + 218 <= x.size(); i += 48)
            env.push_back (rmsOf (slice (x, i, i + 218)));
        const double top = *std::max_element (env.begin(), env.end());
        size_t k = 0;
        while (k < env.size() && env[k] < 0.6 * top)
            ++k;
        while (k < env.size() && env[k] > 0.3 * top)
            ++k;
        const size_t down = k;
        while (k < env.size() && env[k] < 0.3 * top)
            ++k;
        const double dip = 0.5 * (double) (down + k);
        const double best = (dip * 48.0 + 109.0) / 48.0; // the window's centre, in ms
        const double expectedMs = beatsPerCycle[div] * 250.0;
        EXPECT_NEAR (best, expectedMs, 0.04 * expectedMs + 2.0) << "division " << div;
    }
}

// Width widens with a delayed copy on each side: about 7 ms on the left and 11 ms on the right
// at a note's start (the taps then drift slowly). At width 0 both sides are the same.
TEST (Audible, WidthDelaysEachSideByItsOwnTap)
{
    const Settings noise = { { qm::ID::wtLevel, 0.0f }, { qm::ID::noise, 1.0f }, { qm::ID::cutoff, 16000.0f } };
    auto withWidth = [&] (float w) {
        Settings s = noise;
        s.push_back ({ qm::ID::width, w });
        return playHeld (s, { { 0, on (45) } }, 14400);
    };
    const auto mono = withWidth (0.0f), wide = withWidth (1.0f);
    EXPECT_EQ (mono.left, mono.right);
    // The wide sides less the mono mix are each side's delayed copy (less half the direct
    // highs): the copy's lag is where that residue correlates best with the mono signal.
    auto lagMs = [&] (const std::vector<float>& side) {
        int best = 0;
        double bestC = -1e30;
        for (int lag = 48; lag < 720; ++lag)
        {
            double c = 0.0;
            for (size_t i = 2400; i < side.size(); ++i)
                c += (double) (side[i] - mono.left[i]) * mono.left[i - (size_t) lag];
            if (c > bestC)
            {
                bestC = c;
                best = lag;
            }
        }
        return best / 48.0;
    };
    const double left = lagMs (wide.left), right = lagMs (wide.right);
    EXPECT_GT (left, 6.9);
    EXPECT_LT (left, 7.8);
    EXPECT_GT (right, 10.6);
    EXPECT_LT (right, 11.1);
}

// Legato between held keys glides with the Glide time as its time constant: the pitch is half way
// (in semitones) after ln 2 of it.
TEST (Audible, GlideTakesItsTime)
{
    for (const float glide : { 0.1f, 0.2f })
    {
        const auto x = playHeld ({ { qm::ID::glide, glide } }, { { 0, on (45) }, { 9600, on (57) } }, 28800).left;
        // Upward zero crossings, placed between samples, after the second key.
        std::vector<double> up;
        for (size_t i = 9601; i < x.size(); ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
                up.push_back ((double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]));
        double halfWayMs = -1.0;
        for (size_t k = 1; k < up.size() && halfWayMs < 0.0; ++k)
            if (kRate / (up[k] - up[k - 1]) > hz (51))
                halfWayMs = (0.5 * (up[k] + up[k - 1]) - 9600.0) / 48.0;
        const double expected = 1000.0 * glide * std::log (2.0);
        EXPECT_NEAR (halfWayMs, expected, 0.05 * expected + 2.0) << "glide " << glide;
    }
}

// Osc 2's "Reese" is two detuned saws: Detune makes them beat, so the loudness swings.
TEST (Audible, ReeseDetuneBeats)
{
    auto swing = [] (float detune) {
        const auto x = playHeld ({ { qm::ID::wtLevel, 0.0f }, { qm::ID::osc2Level, 1.0f }, { qm::ID::osc2Shape, 2.0f },
                                   { qm::ID::osc2Detune, detune } },
                                 { { 0, on (45) } }, 48000)
                           .left;
        double lo = 1e30, hi = 0.0;
        for (size_t i = 4800; i + 873 <= x.size(); i += 480)
        {
            const double r = rmsOf (slice (x, i, i + 873)); // two of the note's periods
            lo = std::min (lo, r);
            hi = std::max (hi, r);
        }
        return hi / lo;
    };
    EXPECT_LT (swing (0.0f), 1.1);
    EXPECT_GT (swing (1.0f), 1.5);
}

// The notes the riff clock starts (the engine's own note starts, not the display's copy) stand on
// the root that the mode calls for (the newest held key, or Key and Auto Octave with the host)
// and lie in the chosen scale, approach notes aside.
TEST (Audible, TheRiffPlaysOnTheRootAndInTheScale)
{
    const std::set<int> scales[8] = { { 0, 2, 3, 5, 7, 8, 10 }, { 0, 2, 3, 5, 7, 9, 10 }, { 0, 1, 3, 5, 7, 8, 10 },
                                      { 0, 2, 4, 5, 7, 9, 11 }, { 0, 2, 4, 5, 7, 9, 10 }, { 0, 2, 3, 5, 7, 8, 11 },
                                      { 0, 3, 5, 7, 10 },       { 0, 3, 5, 6, 7, 10 } };
    struct Case { const char* name; int playMode; std::vector<int> keys; int key, rootOct, scale, root; };
    const Case cases[] = {
        { "Hold: the held key, Minor", 0, { 40 }, 0, 1, 0, 40 },
        { "Hold: the newer of two keys, Major", 0, { 40, 46 }, 0, 1, 3, 46 },
        { "Hold: the newer key, pressed lower, Dorian", 0, { 46, 40 }, 0, 1, 1, 40 },
        { "Hold: Blues", 0, { 43 }, 0, 1, 7, 43 },
        { "Auto: Key A, octave 1, Phrygian", 2, {}, 9, 1, 2, 33 },
        { "Auto: Key C#, octave 2, Harmonic Minor", 2, {}, 1, 2, 5, 37 },
        { "Auto: Key F, octave 0, Minor Pentatonic", 2, {}, 5, 0, 6, 17 },
        { "Auto: Key B, octave 3, Mixolydian", 2, {}, 11, 3, 4, 59 },
    };
    int seed = 1;
    for (const auto& c : cases)
    {
        QuillmorProcessor p;
        p.setParam (qm::ID::style, 0.0f); // "Acid 303": a note on most steps
        p.riff().setSeed (seed++);
        p.setParam (qm::ID::density, 1.0f);
        p.setParam (qm::ID::playMode, (float) c.playMode);
        p.setParam (qm::ID::key, (float) c.key);
        p.setParam (qm::ID::rootOct, (float) c.rootOct);
        p.setParam (qm::ID::scale, (float) c.scale);
        p.riff().regenerate();
        p.runTimerTick();
        ScriptedPlayHead head;
        p.setPlayHead (c.playMode == 2 ? &head : nullptr);
        p.prepareToPlay (kRate, 32);
        juce::AudioBuffer<float> buf (2, 32);
        int lastStep = -1, notes = 0;
        for (juce::int64 pos = 0; pos < 96000; pos += 32)
        {
            juce::MidiBuffer midi;
            for (size_t k = 0; k < c.keys.size(); ++k)
                if (pos == (juce::int64) k * 2976) // a second key in the middle of the first step
                    midi.addEvent (on (c.keys[k]), 0);
            head.sample = pos;
            buf.clear();
            p.processBlock (buf, midi);
            const int step = p.engine().clock.curStep;
            const qm::Step& st = p.engine().clock.pattern.steps[step];
            if (step == lastStep)
                continue;
            lastStep = step;
            if (st.on != 1 || (c.keys.size() > 1 && pos < 2976)) // a step that started before the second key
                continue;
            ++notes;
            const int pitch = (int) p.engine().voice.targetPitch;
            EXPECT_EQ (pitch, qm::stepPitch (p.engine().clock.pattern, step, c.root, c.scale)) << c.name << ", step " << step;
            if (st.lfoDiv != -2) // approach notes lead in from a semitone below
            {
                EXPECT_EQ (scales[c.scale].count (((pitch - c.root) % 12 + 12) % 12), 1u) << c.name << ", step " << step << ", note " << pitch;
            }
        }
        p.setPlayHead (nullptr);
        EXPECT_GE (notes, 6) << c.name;
    }
}

// An accented note (velocity above 108 in Keys only) starts louder by up to half its level at
// Accent 100 %, and not at all at 0 %.
TEST (Audible, AccentLiftsTheNotesStart)
{
    auto start = [] (float accent) {
        const auto x = playHeld ({ { qm::ID::accentAmt, accent } }, { { 0, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 127) } }, 4800).left;
        return rmsOf (slice (x, 240, 960)); // 5 to 20 ms: past the attack
    };
    const double lift = start (1.0f) / start (0.0f);
    EXPECT_GT (lift, 1.3);
    EXPECT_LT (lift, 1.5);
}
