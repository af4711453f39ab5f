#include "EngineTestUtil.h"
#include "engine/FastMath.h"
#include "generator/Generator.h"
#include "generator/MidiEvents.h"
#include "generator/Styles.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

using namespace qm;
using namespace testutil;

namespace
{
// Renders one sample at a time and reports the samples at which a new step was handled.
std::vector<int> stepStarts (BassEngine& e, const TableSet& t, int samples)
{
    std::vector<int> starts;
    float l, r;
    int64_t last = e.clock.lastStep;
    for (int i = 0; i < samples; ++i)
    {
        e.process (&l, &r, 1, t);
        if (e.clock.lastStep != last && e.clock.lastStep >= 0)
            starts.push_back (i);
        last = e.clock.lastStep;
    }
    return starts;
}

std::vector<float> renderLeft (BassEngine& e, const TableSet& t, int samples, bool reference = false)
{
    std::vector<float> l ((size_t) samples), r ((size_t) samples);
    if (reference)
        e.processReference (l.data(), r.data(), samples, t);
    else
        e.process (l.data(), r.data(), samples, t);
    return l;
}

// Denormals flushed to zero, as a host's audio thread has them. The control register is x86's
// (flush-to-zero and denormals-are-zero in MXCSR); elsewhere this does nothing.
struct FlushDenormals
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
#endif
};
} // namespace

TEST (RiffClock, SixteenthsEvery6000SamplesAt120Bpm)
{
    auto t = tablesFor (0);
    BassEngine e;
    e.prepare (48000);
    e.clock.pattern = everyStep();
    e.noteOn (36, 100);
    const auto starts = stepStarts (e, *t, 16 * 6000 + 10);
    ASSERT_EQ (starts.size(), 17u);
    for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_NEAR (starts[k], 6000 * (int) k, 1) << "step " << k;
}

// A host's jump during a note moves the note's end with it: the note keeps the time it had left,
// forward and back (it neither ends at once nor holds until the old position comes round).
TEST (RiffClock, AJumpDuringANoteKeepsTheTimeItHadLeft)
{
    auto t = tablesFor (0);
    for (const double jump : { 8.0, -0.75, 33.5 })
    {
        BassEngine e;
        e.prepare (48000);
        e.settings.playMode = 2;
        e.settings.gate = 0.8f;
        e.clock.pattern = everyStep();
        e.setTransport (4.0, true);
        std::vector<float> l (256), r (256);
        for (int i = 0; i < 4; ++i) // into the first step's note
            e.process (l.data(), r.data(), 256, *t);
        ASSERT_GE (e.clock.gateOffBeat, 0.0) << "a note sounds";
        const double left = e.clock.gateOffBeat - e.clock.beatPos;
        ASSERT_GT (left, 0.0);
        e.setTransport (e.clock.beatPos + jump, true);
        EXPECT_NEAR (e.clock.gateOffBeat - e.clock.beatPos, left, 1e-9) << "a jump of " << jump << " beats";
    }
}

TEST (RiffClock, SwingDelaysOddSteps)
{
    struct Case { float swing, styleSwing; int step1; };
    // House: 0.5 + 0.12 -> 0.2046 of a sixteenth late, step 1 at sample 7228.
    const Case cases[] = { { 0.5f, 0.12f, 7228 }, { 0.0f, 0.0f, 6000 }, { 1.0f, 0.48f, 8931 } };
    for (const auto& c : cases)
    {
        auto t = tablesFor (0);
        BassEngine e;
        e.prepare (48000);
        e.settings.swing = c.swing;
        e.settings.styleSwing = c.styleSwing;
        e.clock.pattern = everyStep();
        e.noteOn (36, 100);
        const auto starts = stepStarts (e, *t, 13000);
        ASSERT_GE (starts.size(), 3u);
        EXPECT_EQ (starts[0], 0);
        EXPECT_NEAR (starts[1], c.step1, 1) << "swing " << c.swing;
        EXPECT_NEAR (starts[2], 12000, 1);
    }
}

TEST (RiffClock, GateClosesOnTimeAndSlidesStayLegato)
{
    auto t = tablesFor (0);
    for (bool slideNext : { false, true })
    {
        BassEngine e;
        e.prepare (48000);
        e.settings.gate = 0.5f;
        Pattern p = clearedPattern();
        p.steps[0].on = 1;
        p.steps[0].length = 2;
        p.steps[2].on = 1;
        p.steps[2].slide = slideNext ? 1 : 0;
        e.clock.pattern = p;
        e.noteOn (36, 100);
        float l, r;
        int gateClosed = -1;
        float filterEnvAtStep2 = -1.0f;
        for (int i = 0; i < 14000; ++i)
        {
            const bool wasOn = e.voice.gateOn;
            e.process (&l, &r, 1, *t);
            if (wasOn && ! e.voice.gateOn && gateClosed < 0)
                gateClosed = i;
            if (i == 12005)
                filterEnvAtStep2 = e.voice.filterEnv;
        }
        if (! slideNext)
        {
            EXPECT_NEAR (gateClosed, 6000, 1); // beat 0.25
            EXPECT_GT (filterEnvAtStep2, 0.99f); // a new note restarts the envelope
        }
        else
        {
            EXPECT_EQ (gateClosed, -1) << "the gate stays open into the slide (closes at beat 0.55 = 13200 only after the slide note's own gate)";
            EXPECT_LT (filterEnvAtStep2, 0.9f); // legato: no envelope restart
        }
    }
}

TEST (RiffClock, HostPositionAndJumpsPlayTheStepUnderThePosition)
{
    auto t = tablesFor (0);
    BassEngine e;
    e.prepare (48000);
    e.settings.playMode = 2;
    e.clock.hostPlaying = true;
    e.clock.pattern = everyStep();
    e.clock.setBeat (5.0); // quarter note 5 -> sixteenth 20 -> step 4 of a 1-bar riff
    float l, r;
    e.process (&l, &r, 1, *t);
    EXPECT_EQ (e.clock.curStep, 4);
    e.clock.setBeat (2.0); // a loop back
    e.process (&l, &r, 1, *t);
    EXPECT_EQ (e.clock.curStep, 8);
    EXPECT_EQ (e.voice.targetPitch, 24.0f); // the note that starts: Key C, Auto Octave 1
}

TEST (PlayModes, KeysLatchAndControllers)
{
    auto t = tablesFor (0);
    float l[64], r[64];
    struct Case
    {
        const char* name;
        int mode;
        std::function<void (BassEngine&)> act;
        std::function<void (const BassEngine&)> check;
    };
    const std::vector<Case> cases = {
        { "hold: newest key is the root, release at once when the last key goes up", 0,
          [&] (BassEngine& e) {
              e.noteOn (36, 100);
              e.noteOn (40, 100);
              e.process (l, r, 64, *t);
              EXPECT_EQ (e.voice.targetPitch, 40.0f); // the note that started
              e.noteOff (40);
              for (int k = 0; k < 6000 / 64 + 1; ++k) // on to the next step
                  e.process (l, r, 64, *t);
              EXPECT_EQ (e.voice.targetPitch, 36.0f);
              e.noteOff (36);
          },
          [] (const BassEngine& e) {
              EXPECT_FALSE (e.voice.gateOn);
              EXPECT_EQ (e.voice.ampStage, 3);
              EXPECT_EQ (e.shownRoot(), -1);
          } },
        { "velocity-0 note on acts as note off", 0,
          [&] (BassEngine& e) {
              e.noteOn (36, 100);
              e.process (l, r, 64, *t);
              e.noteOn (36, 0);
          },
          [] (const BassEngine& e) {
              EXPECT_TRUE (e.clock.heldNotes.empty());
              EXPECT_EQ (e.voice.ampStage, 3);
          } },
        { "latch keeps running after the keys go up, until CC 123", 1,
          [&] (BassEngine& e) {
              e.noteOn (38, 100);
              e.noteOff (38);
              e.process (l, r, 64, *t);
              EXPECT_EQ (e.voice.targetPitch, 38.0f);
              EXPECT_TRUE (e.voice.gateOn);
              e.allNotesOff();
          },
          [] (const BassEngine& e) {
              EXPECT_EQ (e.clock.latchedNote, -1);
              EXPECT_FALSE (e.voice.gateOn);
          } },
        { "keys only: each key plays its own pitch and glides back to the newest held key", 3,
          [&] (BassEngine& e) {
              e.noteOn (50, 127);
              EXPECT_EQ (e.voice.targetPitch, 50.0f);
              EXPECT_TRUE (e.voice.accentOn);
              e.noteOn (55, 64);
              EXPECT_EQ (e.voice.targetPitch, 55.0f);
              e.noteOff (55);
          },
          [] (const BassEngine& e) {
              EXPECT_EQ (e.voice.targetPitch, 50.0f);
              EXPECT_TRUE (e.voice.gateOn);
          } },
        { "auto: host stopped starts nothing", 2,
          [&] (BassEngine& e) {
              e.clock.hostPlaying = false;
              e.process (l, r, 64, *t);
          },
          [] (const BassEngine& e) { EXPECT_FALSE (e.voice.active); } },
        { "pitch wheel spans two semitones", 0,
          [&] (BassEngine& e) { e.pitchWheel (16383); },
          [] (const BassEngine& e) { EXPECT_NEAR (e.voice.pitchBend, 2.0f * 8191.0f / 8192.0f, 1e-6f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BassEngine e;
        e.prepare (48000);
        e.settings.playMode = c.mode;
        e.clock.pattern = everyStep();
        c.act (e);
        c.check (e);
    }
}

TEST (Voice, EnvelopeAndGlideTimeConstants)
{
    BassEngine e;
    e.prepare (48000);
    e.settings.glide = 0.1f;
    e.voice.startNote (e.settings, 40, 1, false, false);
    e.voice.startNote (e.settings, 45, 1, false, false); // sounding voice, not legato: tau 0.035 s
    EXPECT_NEAR (e.voice.glideCoef, 0.000595f, 1e-6f);
    e.voice.startNote (e.settings, 47, 1, false, true); // legato: tau 0.1 s
    EXPECT_NEAR (e.voice.glideCoef, 0.000208f, 1e-6f);
    e.settings.glide = 0.01f;
    e.voice.startNote (e.settings, 30, 1, false, false);
    EXPECT_EQ (e.voice.pitch, 30.0f);

    // With ampA = 0 the attack from silence takes about 39 samples at 48 kHz.
    auto t = tablesFor (0);
    BassEngine a;
    a.prepare (48000);
    a.settings.ampA = 0.001f;
    a.settings.ampA = 0.0f;
    a.voice.startNote (a.settings, 45, 1, false, false);
    float l, r;
    int n = 0;
    while (a.voice.ampStage == 1 && n < 1000)
    {
        a.process (&l, &r, 1, *t);
        ++n;
    }
    EXPECT_NEAR (n, 39, 2);

    // Decay and release run at a quarter of the set time: after it, e^-4 of the distance is left.
    // Filter envelope: tau = fDecay / 3, or 0.6 fDecay / 3 for an accented note.
    struct Env { const char* name; bool accent; };
    for (const Env& env : { Env { "plain", false }, Env { "accented", true } })
    {
        BassEngine v;
        v.prepare (48000);
        v.settings.ampA = 0.001f;
        v.settings.ampD = 0.2f;
        v.settings.ampS = 0.0f;
        v.settings.ampR = 0.1f;
        v.settings.fDecay = 0.5f;
        v.voice.startNote (v.settings, 45, 1, env.accent, false);
        float l2, r2;
        while (v.voice.ampStage == 1)
            v.process (&l2, &r2, 1, *t);
        const float filterAtPeak = v.voice.filterEnv;
        const float levelAtPeak = v.voice.ampLevel;
        for (int i = 0; i < 9600; ++i) // 0.2 s = the decay time
            v.process (&l2, &r2, 1, *t);
        EXPECT_NEAR (v.voice.ampLevel / levelAtPeak, std::exp (-4.0f), 0.002f) << env.name;
        const float tauF = env.accent ? 0.1f : 0.5f / 3.0f;
        EXPECT_NEAR (v.voice.filterEnv / filterAtPeak, std::exp (-0.2f / tauF), 0.002f) << env.name;
        v.settings.ampS = 0.8f;
        v.voice.startNote (v.settings, 45, 1, false, false);
        for (int i = 0; i < 48000 && v.voice.ampStage != 2; ++i)
            v.process (&l2, &r2, 1, *t);
        for (int i = 0; i < 48000; ++i) // settle on the sustain level
            v.process (&l2, &r2, 1, *t);
        EXPECT_NEAR (v.voice.ampLevel, 0.8f, 1e-3f);
        v.voice.releaseNote ();
        for (int i = 0; i < 4800; ++i) // 0.1 s = the release time
            v.process (&l2, &r2, 1, *t);
        EXPECT_NEAR (v.voice.ampLevel / 0.8f, std::exp (-4.0f), 0.002f) << env.name;
        EXPECT_TRUE (v.voice.active);
        for (int i = 0; i < 7200; ++i) // 0.25 s in all: 0.8 e^-10 is below 1e-4
            v.process (&l2, &r2, 1, *t);
        EXPECT_FALSE (v.voice.active); // the voice goes idle
        EXPECT_EQ (v.voice.ampLevel, 0.0f);
    }
}

// The filter as heard: a quiet sine's level against the same note with the cutoff at 16 kHz and
// no key tracking. Four one-poles, each 1 - exp (-2 pi fc / rate), give the expected ratios; the
// cutoff is held to 20 Hz and to 0.35 of the rate.
TEST (Voice, FilterCutoffMeasuredOnRenderedAudio)
{
    struct Case { const char* name; float cutoff, keyTrack; int note; double ratio; };
    const Case cases[] = {
        { "at the cutoff: 12 dB down", 110.0f, 0.0f, 45, 0.25003 },
        { "key tracking 1: 55 Hz moved up 21 semitones", 55.0f, 1.0f, 57, 0.17164 },
        { "held at 20 Hz at the bottom", 20.0f, 1.0f, 24, 0.07409 },
        { "held at 0.35 of the rate at the top", 16000.0f, 1.0f, 105, 1.00807 },
    };
    auto t = tablesFor (0);
    auto level = [&t] (float cutoff, float keyTrack, int note) {
        BassEngine e;
        e.prepare (48000);
        cleanVoice (e);
        e.settings.wtLevel = 0.05f; // small enough that the filter's saturation stays out of it
        e.settings.playMode = 3;
        e.settings.cutoff = cutoff;
        e.settings.keyTrack = keyTrack;
        e.noteOn (note, 100);
        auto x = renderLeft (e, *t, 48000);
        x.erase (x.begin(), x.begin() + 9600);
        double s = 0.0;
        for (float v : x)
            s += (double) v * v;
        return std::sqrt (s / (double) x.size());
    };
    for (const auto& c : cases)
        EXPECT_NEAR (level (c.cutoff, c.keyTrack, c.note) / level (16000.0f, 0.0f, c.note), c.ratio, 0.01 * c.ratio) << c.name;
}

TEST (Voice, OutputGainLimiterAndSilence)
{
    auto t = tablesFor (3);
    BassEngine loud;
    loud.prepare (48000);
    loud.settings.output = std::pow (10.0f, 0.6f); // +12 dB
    loud.settings.drive = 1.0f;
    loud.settings.distType = 1;
    loud.settings.distMix = 1.0f;
    loud.settings.playMode = 3;
    loud.noteOn (40, 127);
    float peak = 0;
    for (float v : renderLeft (loud, *t, 48000))
        peak = std::max (peak, std::fabs (v));
    EXPECT_GT (peak, 0.95f);
    EXPECT_LT (peak, 1.0f);

    BassEngine muted;
    muted.prepare (48000);
    muted.settings.output = 0.0f; // -100 dB and below
    muted.settings.playMode = 3;
    muted.noteOn (40, 127);
    for (float v : renderLeft (muted, *t, 4800))
        ASSERT_EQ (v, 0.0f);
}

// The Output knob turned while a note holds and nothing else moves (the width at rest, on or
// off): the level follows within 50 ms, by the ratio turned, not at the next silence.
TEST (Voice, OutputFollowsAtOnceWhileTheWidthRests)
{
    auto t = tablesFor (3);
    struct Case
    {
        float width, from, to;
    } cases[] = { { 0.0f, 1.0f, 0.25f }, { 0.5f, 1.0f, 0.25f }, { 0.5f, 0.25f, 0.5f }, { 0.0f, 0.5f, 0.1f } };
    for (const auto& c : cases)
    {
        BassEngine e;
        e.prepare (48000);
        e.settings.playMode = 3;
        e.settings.width = c.width;
        e.settings.output = c.from;
        e.noteOn (40, 100);
        std::vector<float> l (48000), r (48000);
        for (int at = 0; at < 48000; at += 256)
        {
            if (at == 24000 - 24000 % 256)
                e.settings.output = c.to;
            e.process (l.data() + at, r.data() + at, std::min (256, 48000 - at), *t);
        }
        auto rms = [&l] (int from, int to) {
            double sum = 0.0;
            for (int i = from; i < to; ++i)
                sum += (double) l[(size_t) i] * l[(size_t) i];
            return std::sqrt (sum / (to - from));
        };
        const double before = rms (14400, 23900), after = rms (26400, 36000);
        EXPECT_NEAR (20.0 * std::log10 (after / before), 20.0 * std::log10 (c.to / c.from), 0.5)
            << "width " << c.width << ", output " << c.from << " to " << c.to;
    }
}

TEST (Voice, FastMathStaysWithinAThousandthOfTheLibraryChain)
{
    // Every stage on, as in the heaviest programs.
    auto setup = [] (BassEngine& e) {
        e.prepare (48000);
        e.settings.unison = 3;
        e.settings.uniDetune = 0.5f;
        e.settings.osc2Shape = 2;
        e.settings.osc2Level = 0.5f;
        e.settings.fold = 0.35f;
        e.settings.warp = 0.3f;
        e.settings.noise = 0.2f;
        e.settings.cutoff = 400;
        e.settings.reso = 0.55f;
        e.settings.wobbleCut = 0.85f;
        e.settings.wobbleGrowl = 0.8f;
        e.settings.growlMix = 0.55f;
        e.settings.distType = 2;
        e.settings.distDrive = 0.55f;
        e.settings.distMix = 0.7f;
        e.settings.subKeep = 0.85f;
        e.settings.width = 0.5f;
        e.clock.pattern = everyStep();
        e.clock.pattern.steps[3].slide = 1;
        e.clock.pattern.steps[5].accent = 1;
        e.clock.pattern.steps[7].lfoDiv = 6;
        e.noteOn (36, 100);
    };
    auto t = tablesFor (5);
    // "Crush" is left out: a quantiser turns any difference, however small, into a whole step.
    // The wobble's shapes with edges and tips are where ramped coefficients would lag.
    struct Case { int distType, lfoShape; };
    for (const Case c : { Case { 0, 0 }, Case { 1, 0 }, Case { 2, 0 }, Case { 2, 1 }, Case { 2, 2 }, Case { 2, 3 } })
    {
        BassEngine fast, exact;
        setup (fast);
        setup (exact);
        fast.settings.distType = exact.settings.distType = c.distType;
        fast.settings.lfoShape = exact.settings.lfoShape = c.lfoShape;
        std::vector<float> fl (512), fr (512), el (512), er (512);
        double worst = 0;
        for (int block = 0; block < 200; ++block)
        {
            fast.process (fl.data(), fr.data(), 512, *t);
            exact.processReference (el.data(), er.data(), 512, *t);
            for (int i = 0; i < 512; ++i)
                worst = std::max ({ worst, (double) std::fabs (fl[i] - el[i]), (double) std::fabs (fr[i] - er[i]) });
        }
        EXPECT_LT (worst, 1e-3) << "distortion " << c.distType << ", wobble shape " << c.lfoShape;
    }
}

TEST (Voice, IdleSkipGivesOutputIdenticalToFullProcessing)
{
    FlushDenormals ftz;
    auto t = tablesFor (2);
    auto setup = [] (BassEngine& e, bool skip) {
        e.prepare (48000);
        e.idleSkip = skip;
        e.settings.growlMix = 0.5f;
        e.settings.distType = 3;
        e.settings.distDrive = 0.3f;
        e.settings.width = 0.6f;
        e.settings.subKeep = 0.7f;
        e.settings.playMode = 3;
    };
    BassEngine a, b;
    setup (a, true);
    setup (b, false);
    std::vector<float> al (480), ar (480), bl (480), br (480);
    for (int block = 0; block < 2000; ++block)
    {
        if (block == 10 || block == 1500)
        {
            a.noteOn (40, 100);
            b.noteOn (40, 100);
        }
        if (block == 20 || block == 1510)
        {
            a.noteOff (40);
            b.noteOff (40);
        }
        a.process (al.data(), ar.data(), 480, *t);
        b.process (bl.data(), br.data(), 480, *t);
        ASSERT_EQ (0, std::memcmp (al.data(), bl.data(), sizeof (float) * 480)) << "block " << block;
        ASSERT_EQ (0, std::memcmp (ar.data(), br.data(), sizeof (float) * 480)) << "block " << block;
    }
    EXPECT_GT (a.idleSamplesSkipped, 480u * 500u); // the skip really ran
    EXPECT_EQ (b.idleSamplesSkipped, 0u);
}

TEST (Robustness, MalformedRiffAndExtremeSettingsGiveFiniteBoundedOutput)
{
    auto t = tablesFor (5);
    Pattern wild = everyStep (4);
    wild.bars = 3;
    for (int i = 0; i < 64; ++i)
    {
        auto& s = wild.steps[i];
        s.lfoDiv = (i % 3 == 0) ? 99 : (i % 3 == 1 ? -7 : -2);
        s.length = (i % 2) ? -5 : 2000000000;
        s.degree = (i % 2) ? 2000000000 : -2000000000;
        s.octave = (i % 2) ? 1000000 : -1000000;
        s.velocity = (i % 4 == 0) ? std::nanf ("") : 1e30f;
        s.slide = 7;
        s.on = (i % 5) ? 1 : 2;
    }
    wild.chords[0] = 2000000000;
    struct Setting { const char* name; std::function<void (BassEngine&)> set; };
    const std::vector<Setting> settings = {
        { "defaults", [] (BassEngine&) {} },
        { "everything up", [] (BassEngine& e) {
              e.settings.wtOct = 1; e.settings.warp = 1; e.settings.fold = 1; e.settings.unison = 9; e.settings.uniDetune = 1; e.settings.osc2Level = 1; e.settings.osc2Semi = 12;
              e.settings.noise = 1; e.settings.cutoff = 16000; e.settings.reso = 1; e.settings.envAmt = 1; e.settings.accentAmt = 1; e.settings.keyTrack = 1; e.settings.drive = 1;
              e.settings.wobbleCut = 1; e.settings.wobbleGrowl = 1; e.settings.growlMix = 1; e.settings.vowel = 1; e.settings.distDrive = 1; e.settings.distMix = 1;
              e.settings.subKeep = 1; e.settings.width = 1; e.settings.output = 3.98f; e.settings.lfoDiv = 7; e.settings.glide = 0.5f; e.settings.ampA = 0.001f; } },
        { "everything down", [] (BassEngine& e) {
              e.settings.wtOct = -2; e.settings.cutoff = 30; e.settings.envAmt = -1; e.settings.fDecay = 0.02f; e.settings.ampD = 0.01f; e.settings.ampR = 0.005f; e.settings.gate = 0.1f;
              e.settings.osc2Semi = -24; e.settings.subOct = -2; e.settings.output = 0.063f; e.settings.distType = 3; e.settings.distDrive = 0; } },
    };
    for (const auto& s : settings)
        for (int mode : { 0, 2 })
        {
            SCOPED_TRACE (s.name);
            BassEngine e;
            e.prepare (44100);
            s.set (e);
            e.settings.playMode = mode;
            e.clock.hostPlaying = true;
            e.clock.pattern = wild;
            e.noteOn (36, 127);
            e.pitchWheel (0);
            std::vector<float> l (1024), r (1024);
            for (int block = 0; block < 100; ++block)
            {
                e.process (l.data(), r.data(), 1024, *t);
                for (int i = 0; i < 1024; ++i)
                {
                    ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i]));
                    ASSERT_LT (std::fabs (l[i]), 1.0f);
                    ASSERT_LT (std::fabs (r[i]), 1.0f);
                }
            }
        }
}

TEST (Filter, ResonanceNeverRingsAtHalfTheRate)
{
    auto t = tablesFor (2); // a saw: harmonics all the way up
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        BassEngine e;
        e.prepare (rate);
        cleanVoice (e);
        e.settings.playMode = 3;  // a held key plays one note
        e.settings.cutoff = 1.0e9f; // at its ceiling of 0.35 of the rate
        e.settings.reso = 1.0f;
        e.settings.drive = 0.2f;
        e.noteOn (36, 100);
        const int n = 8192;
        auto x = renderLeft (e, *t, (int) rate / 2 + n);
        const auto p = powerSpectrum (x.data() + x.size() - n, n);
        double peakBelow = 0.0, peakAbove = 0.0;
        for (size_t k = 1; k < p.size(); ++k)
            (k >= (size_t) (0.4 * n) ? peakAbove : peakBelow) = std::max (k >= (size_t) (0.4 * n) ? peakAbove : peakBelow, p[k]);
        EXPECT_LT (peakAbove, 0.01 * peakBelow) << rate << " Hz: a peak above 0.4 of the rate";
        EXPECT_LT (energyShareAbove (p, 0.4), 0.01) << rate << " Hz";
    }
}

TEST (Filter, CutoffAboveTheCeilingSoundsAsAtTheCeiling)
{
    // The cutoff is held to 0.35 of the rate, and the resonance limit near the top belongs to the
    // held value: a cutoff set (or swept by the envelope) past the ceiling must change nothing.
    auto t = tablesFor (2);
    for (float reso : { 0.35f, 1.0f })
    {
        auto render = [&] (float cutoff) {
            BassEngine e;
            e.prepare (48000);
            e.settings.cutoff = cutoff;
            e.settings.reso = reso;
            e.clock.pattern = everyStep();
            e.clock.pattern.steps[2].accent = 1;
            e.noteOn (45, 100);
            return renderLeft (e, *t, 24000);
        };
        EXPECT_EQ (render (0.35f * 48000.0f), render (4.0f * 48000.0f)) << "resonance " << reso;
    }
}

TEST (RiffClock, SlideOntoASwungStepStaysLegato)
{
    auto t = tablesFor (0);
    struct Case { float swing, styleSwing; };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 0.13f, 0.52f }, { 1.0f, 0.0f }, { 1.0f, 0.8f } };
    for (const auto& c : cases)
        for (int first : { 0, 1 }) // a slide onto an odd (late) step, and from one
        {
            BassEngine e;
            e.prepare (48000);
            e.settings.gate = 0.5f;
            e.settings.swing = c.swing;
            e.settings.styleSwing = c.styleSwing;
            Pattern p = clearedPattern();
            p.steps[first].on = 1;
            p.steps[first + 1].on = 1;
            p.steps[first + 1].slide = 1;
            e.clock.pattern = p;
            e.noteOn (36, 100);
            float l, r;
            bool restarted = false, closed = false, started = false;
            float env = 0.0f;
            for (int i = 0; i < 6000 * (first + 2) + 3000; ++i)
            {
                const bool wasOn = e.voice.gateOn;
                e.process (&l, &r, 1, *t);
                if (started && e.voice.filterEnv > env)
                    restarted = true;
                if (started && wasOn && ! e.voice.gateOn && e.clock.lastStep <= first + 1 && e.clock.curStep == first)
                    closed = true;
                started = started || e.voice.gateOn;
                env = e.voice.filterEnv;
            }
            EXPECT_FALSE (restarted) << "swing " << c.swing << " + " << c.styleSwing << " from step " << first;
            EXPECT_FALSE (closed) << "swing " << c.swing << " + " << c.styleSwing << " from step " << first;
        }
}

TEST (FastMath, SineAndCosineHoldTheirStatedBoundOverTheWholeRange)
{
    // Arguments spread over the range, and the floats either side of whole turns, up to the clamp.
    double worstSin = 0.0, worstCos = 0.0;
    auto check = [&] (float x) {
        worstSin = std::max (worstSin, std::abs ((double) FastMath::sin (x) - std::sin ((double) x)));
        worstCos = std::max (worstCos, std::abs ((double) FastMath::cos (x) - std::cos ((double) x)));
    };
    for (double m = 0.0; m <= 1.0e5; m = m * 1.0007 + 0.01)
    {
        check ((float) m);
        check ((float) -m);
        const float turn = (float) (6.283185307179586 * std::floor (m / 6.283185307179586));
        check (std::nextafter (turn, 0.0f));
        check (std::nextafter (turn, 2.0e5f));
    }
    EXPECT_LT (worstSin, 4e-6);
    EXPECT_LT (worstCos, 4e-6);
    // Beyond the range the argument is clamped, never wrapped into garbage.
    EXPECT_FLOAT_EQ (FastMath::sin (3.0e7f), FastMath::sin (1.0e5f));
}

// The fused path's inline 2^x must be the library's exp2f bit for bit wherever a pitch can take
// it, (p - 69) / 12 for p in [-120, 180], or the oscillators' phases would move differently from
// the baseline path's (which calls the library). Where the library runs its FMA variant, as on
// every CPU the fused path runs on, equal; elsewhere within an ulp.
TEST (FastMath, ExactExp2IsTheLibrarysOwnForEveryPitch)
{
    const bool sameVariant = BassEngine::cpuHasFusedPath();
    auto bitsOf = [] (float v) {
        uint32_t u;
        std::memcpy (&u, &v, sizeof (u));
        return u;
    };
    int checked = 0, differ = 0;
    auto check = [&] (float x) {
        const float ours = FastMathFused::exp2Exact (x), lib = std::exp2 (x);
        ++checked;
        const uint32_t a = bitsOf (ours), b = bitsOf (lib);
        const uint32_t ulps = a > b ? a - b : b - a;
        if (sameVariant ? ulps != 0 : ulps > 1)
        {
            if (differ++ < 5)
                ADD_FAILURE() << "2^" << x << ": " << ours << " against the library's " << lib;
        }
    };
    // Every 997th float of the domain (both signs), and each pitch a 64th of a semitone apart.
    for (float lo : { 0.0f, -0.0f })
    {
        const float hi = std::signbit (lo) ? -15.75f : 9.25f;
        for (uint32_t u = bitsOf (lo); u <= bitsOf (hi); u += 997)
        {
            float x;
            std::memcpy (&x, &u, sizeof (x));
            check (x);
        }
    }
    for (int i = -120 * 64; i <= 180 * 64; ++i)
        check (((float) i / 64.0f - 69.0f) / 12.0f);
    // Where the table's index wraps and at the edges, and the library's own cases past them.
    for (float x : { -1.0f / 64.0f, 1.0f / 64.0f, 31.0f / 32.0f, -31.0f / 32.0f, 125.9f, -125.9f, 126.0f, -126.0f, 200.0f, -200.0f })
        check (x);
    EXPECT_EQ (differ, 0) << "of " << checked;
    EXPECT_GT (checked, 2000000);
}

// A note that starts over a sounding voice (a retrigger in the release, or a slide) must not
// click: its velocity and accent gain glide in instead of jumping. On a sine, no sample may step
// further than the sine itself moves at its steepest, plus what the attack adds in one sample.
TEST (Voice, NoteStartsOverASoundingVoiceDoNotClick)
{
    auto t = tablesFor (0); // sine
    for (float accentAmount : { 0.0f, 0.5f, 1.0f })
        for (bool slides : { false, true })
        {
            BassEngine e;
            e.prepare (48000);
            cleanVoice (e);
            e.settings.cutoff = 8000.0f;
            e.settings.accentAmt = accentAmount;
            e.settings.ampR = 0.08f;
            e.settings.gate = 0.97f; // the released note still sounds when the next starts
            e.clock.bpm = 113.0; // note starts fall on every phase of the sine, not only near its zeros
            e.settings.glide = 0.03f;
            e.settings.playMode = 0;
            qm::Pattern p = everyStep();
            for (int i = 0; i < 16; ++i)
            {
                p.steps[i].velocity = (i % 3 == 0) ? 1.0f : (i % 3 == 1 ? 0.2f : 0.6f);
                p.steps[i].accent = (i % 4 == 1) ? 1 : 0;
                p.steps[i].slide = slides && (i % 2 == 1) ? 1 : 0;
            }
            e.clock.pattern = p;
            e.noteOn (57, 100); // A3, 220 Hz
            std::vector<float> l (48000), r (48000);
            e.process (l.data(), r.data(), 48000, *t);
            float peak = 0.0f, worst = 0.0f;
            for (size_t i = 1; i < l.size(); ++i)
                peak = std::max (peak, std::abs (l[i]));
            // The sine's own steepest step, and the attack's (about 2 % of the level a sample).
            const float bound = peak * (float) (2.0 * M_PI * 220.0 / 48000.0 + 0.03);
            size_t at = 0;
            for (size_t i = 2000; i < l.size(); ++i) // after the first note's own attack
                if (std::abs (l[i] - l[i - 1]) > worst)
                {
                    worst = std::abs (l[i] - l[i - 1]);
                    at = i;
                }
            EXPECT_LE (worst, bound) << "accent " << accentAmount << (slides ? ", slides" : ", retriggers") << ": step of "
                                     << worst << " at sample " << at << " (peak " << peak << ")";
        }
}

// The exported MIDI puts each note where the riff clock plays it, swing and the style's own swing
// included: at 120 BPM and 48 kHz a tick is 25 samples, and every note starts within a tick.
TEST (RiffClock, ExportPlacesNotesWhereTheClockPlaysThem)
{
    auto t = tablesFor (0);
    struct Case { int style; float swing; };
    const Case cases[] = { { 0, 0.0f }, { 0, 0.3f }, { 9, 0.0f }, { 9, 1.0f }, { 13, 0.6f } };
    for (const auto& c : cases)
    {
        qm::GenParams gp;
        gp.style = c.style;
        gp.seed = 11;
        gp.density = 1.0f;
        const qm::Pattern riff = qm::generate (gp);
        BassEngine e;
        e.prepare (48000);
        e.settings.playMode = 0;
        e.settings.swing = c.swing;
        e.settings.styleSwing = qm::styleSwingAmount (c.style);
        e.clock.pattern = riff;
        e.noteOn (36, 100);
        std::vector<int> clockTicks;
        float l, r;
        for (int i = 0; i < 96000; ++i) // one bar
        {
            const auto before = e.clock.lastStep;
            e.process (&l, &r, 1, *t);
            if (e.clock.lastStep != before && riff.steps[e.clock.curStep].on == 1)
                clockTicks.push_back ((int) std::lround (i / 25.0));
        }
        qm::MidiNoteEvent ev[qm::kMaxRiffEvents];
        const int n = qm::riffToMidiEvents (riff, 36, 0, 0.8f, ev, qm::swingOffsetSteps (c.swing, e.settings.styleSwing));
        std::vector<int> exportTicks;
        for (int i = 0; i < n; ++i)
            if (ev[i].noteOn)
                exportTicks.push_back (ev[i].tick);
        ASSERT_EQ (clockTicks.size(), exportTicks.size()) << "style " << c.style << ", swing " << c.swing;
        bool swung = false;
        for (size_t k = 0; k < exportTicks.size(); ++k)
        {
            EXPECT_NEAR (exportTicks[k], clockTicks[k], 1) << "style " << c.style << ", swing " << c.swing << ", note " << k;
            swung = swung || exportTicks[k] % 240 != 0;
        }
        EXPECT_EQ (swung, qm::swingOffsetSteps (c.swing, e.settings.styleSwing) > 0.01) << "style " << c.style << ", swing " << c.swing;
    }
}

// The engine alone, with the live MIDI off (nothing but the riff itself marks where its events
// fall): a call of thousands of samples renders what calls of one sample do, so every step, gate
// end and slide lands on its own sample whatever the call size. Swung steps at tempos where steps
// fall between samples.
TEST (RiffClock, EveryStepOnItsSampleAtAnyCallSizeWithoutTheLiveMidi)
{
    auto t = tablesFor (0);
    struct Case { float rate; double bpm; int playMode; float swing; };
    const Case cases[] = { { 44100.0f, 123.45, 0, 0.3f }, { 48000.0f, 120.0, 2, 0.55f }, { 48000.0f, 97.3, 1, 0.0f } };
    qm::GenParams gp;
    gp.style = 0;
    gp.seed = 7;
    gp.density = 1.0f;
    gp.slides = 1.0f;
    const Pattern riff = qm::generate (gp);
    for (const auto& c : cases)
    {
        const int total = (int) (2.0f * c.rate);
        std::vector<float> reference;
        for (int call : { 1, 64, 100, 4096 })
        {
            BassEngine e;
            e.prepare (c.rate);
            ASSERT_FALSE (e.clock.midiOut.enabled);
            e.settings.playMode = c.playMode;
            e.settings.swing = c.swing;
            e.settings.gate = 0.6f;
            e.clock.pattern = riff;
            e.clock.bpm = c.bpm;
            if (c.playMode == 2)
                e.setTransport (0.0, true);
            else
                e.noteOn (36, 100);
            if (c.playMode == 1)
                e.noteOff (36); // latched
            std::vector<float> l ((size_t) total), r ((size_t) total);
            for (int at = 0; at < total; at += call)
                e.process (l.data() + at, r.data() + at, std::min (call, total - at), *t);
            if (call == 1)
            {
                reference = l;
                double energy = 0.0;
                for (float v : l)
                    energy += (double) v * v;
                ASSERT_GT (std::sqrt (energy / total), 0.01) << "the riff plays";
                continue;
            }
            float worst = 0.0f;
            int at = -1;
            for (int i = 0; i < total; ++i)
                if (std::fabs (l[(size_t) i] - reference[(size_t) i]) > worst)
                {
                    worst = std::fabs (l[(size_t) i] - reference[(size_t) i]);
                    at = i;
                }
            EXPECT_LE (worst, 1e-6f) << c.rate << " Hz, " << c.bpm << " BPM, mode " << c.playMode << ", calls of " << call
                                     << ": first differs at sample " << at;
        }
    }
}

// While nothing glides the output chain runs its stages that do not feed back over a whole
// stretch, and takes the width's taps after the line's writes; calls of one sample run every
// stage sample by sample. Both give the same samples at the lowest rates, where the line first
// outgrows a stretch (2167 Hz) and just below, and up to 192 kHz, for each shape of distortion,
// on the render path this CPU takes and on the baseline's; loud enough that the limiter works.
TEST (OutputChain, PassesAtRestGiveTheSamplesOfOneSampleCalls)
{
    FlushDenormals ftz;
    auto t = tablesFor (2);
    std::vector<BassEngine::RenderPath> paths { BassEngine::RenderPath::baseline };
    if (BassEngine::cpuHasFusedPath())
        paths.push_back (BassEngine::RenderPath::fused);
    for (double rate : { 2166.0, 2167.0, 44100.0, 96000.0, 192000.0 })
        for (auto path : paths)
            for (int distType : { 0, 1, 2 })
            {
                auto render = [&] (int call) {
                    BassEngine e;
                    e.prepare (rate);
                    EXPECT_TRUE (e.setRenderPath (path));
                    e.settings.playMode = 3;
                    e.settings.distType = distType;
                    e.settings.distDrive = 0.4f;
                    e.settings.distMix = 0.7f;
                    e.settings.subKeep = 0.6f;
                    e.settings.width = 0.8f;
                    e.settings.output = 2.5f;
                    const int total = (int) (0.4 * rate), change = (total / 2) & ~63; // on a call of 64
                    std::vector<float> l ((size_t) total), r ((size_t) total), both;
                    e.noteOn (33, 120);
                    for (int at = 0; at < total; at += call)
                    {
                        if (at == change)
                            e.noteOn (45, 90);
                        e.process (l.data() + at, r.data() + at, std::min (call, total - at), *t);
                    }
                    both = l;
                    both.insert (both.end(), r.begin(), r.end());
                    return both;
                };
                const auto whole = render (64), single = render (1);
                float worst = 0.0f, peak = 0.0f;
                for (size_t i = 0; i < whole.size(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (whole[i]));
                    worst = std::max (worst, std::abs (whole[i] - single[i]));
                    peak = std::max (peak, std::abs (whole[i]));
                }
                const char* pathName = path == BassEngine::RenderPath::fused ? "fused" : "baseline";
                EXPECT_GT (peak, 0.9f) << rate << " Hz, " << pathName << ", distortion " << distType;
                EXPECT_LE (worst, 1e-6f) << rate << " Hz, " << pathName << ", distortion " << distType;
            }
}
