// The plug-in as hosts drive it: any block size, a position sent only when it changes, idle
// time before the first note, and automation that arrives once per block.
#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace testutil;

namespace
{
float maxDifference (const Render& a, const Render& b, size_t fromA = 0, size_t fromB = 0)
{
    float d = 0.0f;
    const size_t n = std::min (a.left.size() - fromA, b.left.size() - fromB);
    for (size_t i = 0; i < n; ++i)
        d = std::max ({ d, std::abs (a.left[fromA + i] - b.left[fromB + i]), std::abs (a.right[fromA + i] - b.right[fromB + i]) });
    return d;
}

double rms (const Render& r)
{
    double s = 0.0;
    for (float v : r.left)
        s += (double) v * v;
    return std::sqrt (s / (double) r.left.size());
}

// A riff that sounds on most steps, with the free-running parts (noise, crush, width) in play.
void setUp (QuillmorProcessor& p, int playMode)
{
    p.setCurrentProgram (1);
    p.riff().setSeed (5);
    p.setParam (qm::ID::density, 0.9f);
    p.riff().regenerate();
    p.setParam (qm::ID::playMode, (float) playMode);
    p.setParam (qm::ID::noise, 0.3f);
    p.setParam (qm::ID::distType, 3.0f);
    p.setParam (qm::ID::width, 0.8f);
    p.setParam (qm::ID::swing, 0.3f);
    p.runTimerTick();
}
} // namespace

// One song bounced at several buffer sizes gives the same samples, with the transport running,
// at tempos where steps fall between samples, and with keys pressed exactly on step boundaries.
TEST (HostTiming, TheSameAudioAtAnyBlockSize)
{
    struct Case { double rate, bpm; int playMode; };
    const Case cases[] = { { 44100.0, 120.0, 2 }, { 48000.0, 120.0, 2 }, { 48000.0, 123.45, 2 }, { 44100.0, 123.45, 0 }, { 48000.0, 120.0, 0 } };
    for (const auto& c : cases)
    {
        const auto total = (juce::int64) (1.5 * c.rate);
        const double samplesPerStep = c.rate * 60.0 / c.bpm / 4.0;
        std::vector<MidiAt> keys;
        if (c.playMode == 0)
            for (int k = 0; k < 4; ++k)
            {
                const auto on = (juce::int64) std::ceil ((4 * k + 1) * samplesPerStep);
                keys.push_back ({ on, juce::MidiMessage::noteOn (1, 33 + 5 * k, (juce::uint8) 100) });
                keys.push_back ({ (juce::int64) std::ceil ((4 * k + 4) * samplesPerStep), juce::MidiMessage::noteOff (1, 33 + 5 * k) });
            }
        Render reference;
        for (int block : { 512, 1, 32, 100, 4096 })
        {
            QuillmorProcessor p;
            setUp (p, c.playMode);
            ScriptedPlayHead head;
            head.rate = c.rate;
            head.bpm = c.bpm;
            const auto r = render (p, c.rate, block, total, &head, keys);
            if (block == 512)
            {
                reference = r;
                ASSERT_GT (rms (r), 0.01) << "the riff plays";
            }
            else
                EXPECT_LE (maxDifference (r, reference), 1e-6f)
                    << c.rate << " Hz, " << c.bpm << " BPM, mode " << c.playMode << ", blocks of " << block;
        }
    }
}

// A host that sends the position only when it changes: the riff follows the transport between
// updates instead of stopping after the first block.
TEST (HostTiming, PositionSentOnlyOnChangesKeepsTheTransportRunning)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        const auto total = (juce::int64) (1.5 * rate);
        QuillmorProcessor every, once;
        setUp (every, 2);
        setUp (once, 2);
        ScriptedPlayHead a, b;
        a.rate = b.rate = rate;
        b.onlyFirstBlock = true;
        const auto full = render (every, rate, 256, total, &a, {});
        const auto sparse = render (once, rate, 256, total, &b, {});
        ASSERT_GT (rms (full), 0.01);
        EXPECT_LE (maxDifference (full, sparse), 1e-6f) << rate;
    }
}

// Two bounces in a row, the host preparing the plug-in again before each and running it stopped in
// between (Ardour's VST3 exports): the same samples, though a note sounded as the first one ended.
TEST (HostTiming, BouncesInARowAfterPreparingAgainAreTheSame)
{
    for (int playMode : { 2, 0 })
    {
        const double rate = 48000.0;
        const auto total = (juce::int64) (7.0 * rate);
        const std::vector<MidiAt> key { { 0, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100) } };
        QuillmorProcessor p;
        setUp (p, playMode);
        p.setParam (qm::ID::gate, 1.0f); // long notes: one sounds as the bounce ends
        ScriptedPlayHead head;
        head.rate = rate;
        const auto first = render (p, rate, 1024, total, &head, playMode == 0 ? key : std::vector<MidiAt> {});
        float tail = 0.0f;
        for (size_t i = first.left.size() - 1000; i < first.left.size(); ++i)
            tail = std::max (tail, std::abs (first.left[i]));
        ASSERT_GT (tail, 0.01f) << "a note sounds as the first bounce ends";
        head.playing = false;
        const std::vector<MidiAt> up { { 0, juce::MidiMessage::noteOff (1, 36) } };
        render (p, rate, 1024, (juce::int64) (0.5 * rate), &head, playMode == 0 ? up : std::vector<MidiAt> {});
        head.playing = true;
        const auto second = render (p, rate, 1024, total, &head, playMode == 0 ? key : std::vector<MidiAt> {});
        EXPECT_LE (maxDifference (first, second), 1e-6f) << "mode " << playMode;
    }
}

// The tail a host is told covers what a note rings for after its key goes up (to -90 dBFS), and
// is not padded far beyond it (a quarter, and 0.3 s), at short and long releases with resonance
// and width.
TEST (HostTiming, ReportedTailCoversTheRingOut)
{
    struct Case { int program; float release; };
    for (const auto [program, release] : { Case { 0, 0.005f }, { 0, 0.2f }, { 0, 2.0f }, { 16, 0.005f }, { 16, 2.0f }, { 6, 0.005f } })
    {
        const double rate = 48000.0;
        QuillmorProcessor p;
        p.setCurrentProgram (program);
        p.setParam (qm::ID::playMode, 3.0f); // the key itself
        p.setParam (qm::ID::ampR, release);
        p.setParam (qm::ID::reso, 0.9f);
        p.setParam (qm::ID::width, 0.8f);
        p.setParam (qm::ID::output, 6.0f);
        const juce::int64 off = (juce::int64) (0.5 * rate);
        const std::vector<MidiAt> keys { { 0, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127) },
                                         { off, juce::MidiMessage::noteOff (1, 36) } };
        const auto r = render (p, rate, 512, off + (juce::int64) (8.0 * rate), nullptr, keys);
        size_t last = 0; // the last sample above -90 dBFS
        for (size_t i = 0; i < r.left.size(); ++i)
            if (std::max (std::abs (r.left[i]), std::abs (r.right[i])) > 3.1623e-5f)
                last = i;
        const double ringOut = (double) ((juce::int64) last - off) / rate;
        const double tail = p.getTailLengthSeconds();
        EXPECT_GE (tail, ringOut) << "program " << program << ", Release " << release;
        EXPECT_LE (tail, 1.25 * ringOut + 0.3) << "program " << program << ", Release " << release;
    }
}

// Without a transport, the same keys give the same audio whatever came before the silence.
TEST (HostTiming, NoTransportSameKeysSameAudioAfterAnyIdleTime)
{
    for (int playMode : { 0, 1, 3 })
        for (double rate : { 44100.0, 48000.0 })
        {
            const juce::int64 idle = 12345, length = (juce::int64) rate;
            auto keys = [] (juce::int64 at) {
                return std::vector<MidiAt> { { at, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100) },
                                             { at + 20000, juce::MidiMessage::noteOff (1, 36) } };
            };
            QuillmorProcessor fresh, idled;
            setUp (fresh, playMode);
            setUp (idled, playMode);
            const auto a = render (fresh, rate, 256, length, nullptr, keys (0));
            const auto b = render (idled, rate, 256, idle + length, nullptr, keys (idle));
            ASSERT_GT (rms (a), 0.01);
            EXPECT_LE (maxDifference (a, b, 0, (size_t) idle), 1e-6f) << "mode " << playMode << ", " << rate << " Hz";
        }
}

// Output automated from -24 to 0 dB in 250 ms, sent once per block of 1024: the gain glides and
// never moves by more than 0.05 dB from one sample to the next. At rest it is exactly the setting.
TEST (HostTiming, OutputAutomationGlidesInsteadOfStepping)
{
    const double rate = 48000.0;
    const juce::int64 total = 24000, rampEnd = 12000;
    auto keys = std::vector<MidiAt> { { 0, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 80) } };
    auto setUpHeld = [] (QuillmorProcessor& p) {
        p.setCurrentProgram (0);
        p.setParam (qm::ID::playMode, 3.0f); // keys: one held tone
        p.setParam (qm::ID::width, 0.0f);
        p.setParam (qm::ID::output, -6.0f);
        p.runTimerTick();
    };
    QuillmorProcessor steady, automated;
    setUpHeld (steady);
    setUpHeld (automated);
    steady.setParam (qm::ID::output, 0.0f);
    automated.setParam (qm::ID::output, -24.0f);
    const auto ref = render (steady, rate, 1024, total, nullptr, keys);
    const auto out = render (automated, rate, 1024, total, nullptr, keys, [&] (juce::int64 pos) {
        const double t = std::min (1.0, (double) pos / (double) rampEnd);
        automated.setParam (qm::ID::output, (float) (-24.0 + 24.0 * t));
    });
    double worst = 0.0, last = 0.0;
    bool have = false;
    float peak = 0.0f;
    for (size_t i = 2000; i < (size_t) total; ++i)
    {
        peak = std::max (peak, std::abs (ref.left[i]));
        if (std::abs (ref.left[i]) < 0.05f)
        {
            have = false;
            continue;
        }
        const double db = 20.0 * std::log10 (std::abs ((double) out.left[i] / ref.left[i]));
        if (have)
            worst = std::max (worst, std::abs (db - last));
        last = db;
        have = true;
    }
    ASSERT_LT (peak, 0.9f) << "the limiter would bend the measurement";
    EXPECT_LT (worst, 0.05) << "largest gain change between two samples, dB";
    EXPECT_NEAR (last, 0.0, 1e-4) << "at rest, the gain is the setting";
}

// A level, mix, drive or cutoff that the host moves at a block boundary glides too: around the
// change, no sample steps further than the largest step of the same sine rendered with either
// value held.
TEST (HostTiming, SettingChangesGlideInsteadOfStepping)
{
    struct Case { const char* id; float from, to; };
    const Case cases[] = { { qm::ID::width, 0.2f, 1.0f }, { qm::ID::width, 0.0f, 1.0f }, { qm::ID::distMix, 0.0f, 1.0f }, { qm::ID::growlMix, 1.0f, 0.0f },
                           { qm::ID::subKeep, 0.0f, 1.0f }, { qm::ID::wtLevel, 1.0f, 0.3f }, { qm::ID::subLevel, 0.0f, 1.0f },
                           { qm::ID::drive, 0.0f, 1.0f }, { qm::ID::cutoff, 8000.0f, 200.0f } };
    const double rate = 48000.0;
    const juce::int64 total = 16384, at = 8192;
    auto keys = std::vector<MidiAt> { { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) } };
    auto largestStep = [] (const Render& r, size_t from, size_t to) {
        float worst = 0.0f;
        for (size_t i = from + 1; i < to; ++i)
            worst = std::max ({ worst, std::abs (r.left[i] - r.left[i - 1]), std::abs (r.right[i] - r.right[i - 1]) });
        return worst;
    };
    for (const auto& c : cases)
    {
        auto held = [&] (float value, const std::function<void (QuillmorProcessor&, juce::int64)>& change) {
            QuillmorProcessor p;
            p.setCurrentProgram (18); // "Pure Sub": a sine, so a jump stands out
            p.setParam (qm::ID::playMode, 3.0f);
            p.setParam (qm::ID::distType, 1.0f);
            p.setParam (qm::ID::distDrive, 0.6f);
            p.setParam (qm::ID::output, -6.0f);
            p.setParam (c.id, value);
            p.runTimerTick();
            return render (p, rate, 1024, total, nullptr, keys, [&] (juce::int64 pos) { change (p, pos); });
        };
        const auto a = held (c.from, [] (QuillmorProcessor&, juce::int64) {});
        const auto b = held (c.to, [] (QuillmorProcessor&, juce::int64) {});
        const auto moved = held (c.from, [&] (QuillmorProcessor& p, juce::int64 pos) {
            if (pos == at)
                p.setParam (c.id, c.to);
        });
        const float steady = std::max (largestStep (a, 4096, (size_t) total), largestStep (b, 4096, (size_t) total));
        EXPECT_LE (largestStep (moved, (size_t) at - 64, (size_t) at + 512), 1.1f * steady) << c.id << " (steady " << steady << ")";
    }
}

// A host ramp sent once per block gives the same sound at blocks of 32 as at blocks of 1, within
// -45 dBFS at an Output of 0 dB, on a held key and with the riff playing: the settings glide
// between the blocks' values (a ramp sent sample by sample glides too, rather than being followed
// exactly), a sound that comes in from a level of 0 starts at a phase that no block boundary
// decides (Osc 2 Level from 0 differed by -23 dBFS here), and so does the width's modulation when
// the width comes on from 0 (-24 dBFS with the riff).
TEST (HostTiming, RampsSentPerBlockSoundAlikeAtAnyBlockSize)
{
    struct Case { const char* id; float from, to; };
    const Case cases[] = { { qm::ID::osc2Level, 0.0f, 1.0f }, { qm::ID::width, 0.0f, 1.0f }, { qm::ID::width, 0.2f, 1.0f },
                           { qm::ID::wtLevel, 0.0f, 1.0f }, { qm::ID::subLevel, 0.0f, 1.0f }, { qm::ID::distMix, 0.0f, 1.0f },
                           { qm::ID::subKeep, 0.0f, 1.0f } };
    const double rate = 48000.0;
    const juce::int64 total = 36000, rampEnd = 12000;
    const std::vector<MidiAt> keys { { 0, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100) } };
    for (const bool riff : { false, true })
        for (const auto& c : cases)
        {
            auto ramped = [&] (int block) {
                QuillmorProcessor p;
                p.setCurrentProgram (0);
                p.riff().setSeed (5);
                p.setParam (qm::ID::density, 0.9f);
                p.riff().regenerate();
                p.setParam (qm::ID::playMode, riff ? 2.0f : 3.0f);
                p.setParam (qm::ID::osc2Shape, 1.0f);
                p.setParam (qm::ID::output, 0.0f);
                p.setParam (c.id, c.from);
                p.runTimerTick();
                ScriptedPlayHead head;
                head.rate = rate;
                return render (p, rate, block, total, riff ? &head : nullptr, riff ? std::vector<MidiAt> {} : keys, [&] (juce::int64 pos) {
                    const double t = std::min (1.0, (double) pos / (double) rampEnd);
                    p.setParam (c.id, (float) (c.from + (c.to - c.from) * t));
                });
            };
            const auto fine = ramped (1), coarse = ramped (32);
            ASSERT_GT (rms (fine), 0.01);
            const float d = maxDifference (fine, coarse);
            EXPECT_LT (20.0 * std::log10 (d + 1e-12), -45.0) << c.id << " from " << c.from << " to " << c.to << (riff ? ", the riff" : ", a key");
        }
}

// Width switched off and on again while a note sounds starts from an empty delay line: what the
// line held from before (here, loud noise or none) never comes back out.
TEST (HostTiming, WidthSwitchedOnAgainHoldsNothingStale)
{
    const double rate = 48000.0;
    const juce::int64 offAt = 14336, onAt = 38912, total = 49152;
    auto keys = std::vector<MidiAt> { { 0, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100) } };
    auto run = [&] (float noiseBefore) {
        QuillmorProcessor p;
        p.setCurrentProgram (0);
        p.setParam (qm::ID::playMode, 3.0f);
        p.setParam (qm::ID::width, 0.8f);
        p.setParam (qm::ID::noise, noiseBefore);
        p.runTimerTick();
        return render (p, rate, 1024, total, nullptr, keys, [&] (juce::int64 pos) {
            if (pos == offAt)
                p.setParam (qm::ID::width, 0.0f);
            if (pos == offAt + 8192) // the width has faded out; the line holds noise
                p.setParam (qm::ID::noise, 0.0f);
            if (pos == onAt)
                p.setParam (qm::ID::width, 0.8f);
        });
    };
    const auto clean = run (0.0f), noisy = run (1.0f);
    ASSERT_GT (maxDifference (clean, noisy, (size_t) offAt - 2048, (size_t) offAt - 2048), 0.05f) << "the noise must be heard";
    EXPECT_LT (maxDifference (clean, noisy, (size_t) onAt, (size_t) onAt), 1e-5f);
}

// A generator setting moved by the host makes the new riff at the block where it arrives, on the
// audio thread, keeping the locked steps (the style and density, the complexity, the length with
// its bar count); the message thread's own regeneration then agrees with it, and handing that over
// changes nothing that plays.
TEST (HostTiming, HostSettingMakesTheRiffAtItsBlockKeepingLocks)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    } cases[] = {
        { "style and density", { { qm::ID::style, 9.0f }, { qm::ID::density, 0.9f } } },
        { "complexity", { { qm::ID::complexity, 0.95f } } },
        { "length", { { qm::ID::bars, 2.0f } } },
    };
    for (const auto& c : cases)
    {
        QuillmorProcessor proc;
        testutil::ScriptedPlayHead head;
        proc.setParam (qm::ID::playMode, 2.0f);
        proc.runTimerTick();
        for (int step : { 0, 5, 9 })
            proc.riff().toggleLock (step);
        const qm::Pattern before = proc.riff().pattern;
        proc.setPlayHead (&head);
        proc.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buf (2, 256);
        juce::MidiBuffer midi;
        proc.processBlock (buf, midi);

        // As a host's wrapper does on the audio thread: the values, then the block.
        for (const auto& [id, value] : c.settings)
            proc.setParam (id, value);
        head.sample += 256;
        proc.processBlock (buf, midi);
        const qm::Pattern& playing = proc.engine().clock.pattern;
        const qm::Pattern fresh = qm::generate (proc.riff().genParams());
        EXPECT_EQ (playing.bars, fresh.bars) << c.name;
        for (int i = 0; i < qm::kMaxSteps; ++i)
        {
            const bool locked = i == 0 || i == 5 || i == 9;
            const auto& want = locked ? before.steps[i] : fresh.steps[i];
            EXPECT_EQ (0, std::memcmp (&playing.steps[i], &want, sizeof want)) << c.name << ", step " << i;
        }
        EXPECT_FALSE (testutil::samePattern (playing, before)) << c.name;

        // The message thread's tick makes the same riff for the editor.
        proc.runTimerTick();
        EXPECT_TRUE (testutil::samePattern (proc.riff().pattern, playing)) << c.name;
        head.sample += 256;
        proc.processBlock (buf, midi);
        EXPECT_TRUE (testutil::samePattern (proc.engine().clock.pattern, proc.riff().pattern)) << c.name;

        // A riff edited by hand and published is not overwritten by the settings it was made under.
        proc.riff().pattern.steps[3].on = 1;
        proc.riff().pattern.steps[3].degree = 4;
        proc.riff().publishPattern();
        head.sample += 256;
        proc.processBlock (buf, midi);
        EXPECT_TRUE (testutil::samePattern (proc.engine().clock.pattern, proc.riff().pattern)) << c.name;
        proc.setPlayHead (nullptr);
    }
}

// A host compensates an instrument's latency by what it does with the notes and the output, not
// by the position it sends (Ardour's bounce takes the output as it comes): HQ and Ultra play their
// riff as far ahead as they delay it, so their output lines up with Standard's to the sample,
// first note included. (Before, each came the latency late.)
TEST (HostTiming, HigherQualitiesPlayTheirLatencyAheadOfTheHostsPosition)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        const auto total = (juce::int64) (2.0 * rate);
        Render out[3];
        int latency[3] = {};
        for (int q : { 0, 1, 2 })
        {
            QuillmorProcessor p;
            p.setCurrentProgram (0); // (a resonant low cutoff's own phase differs between the rates by more)
            p.riff().setSeed (5);
            p.riff().regenerate();
            p.setParam (qm::ID::playMode, 2.0f);
            p.setQuality (q);
            ScriptedPlayHead head;
            head.rate = rate;
            out[q] = render (p, rate, 256, total, &head, {});
            latency[q] = p.getLatencySamples();
        }
        ASSERT_GT (rms (out[0]), 0.01);
        const auto onset = [] (const std::vector<float>& x, size_t from) {
            return std::find_if (x.begin() + (long) from, x.end(), [] (float v) { return std::fabs (v) > 1e-3f; }) - x.begin();
        };
        for (int q : { 1, 2 })
        {
            ASSERT_EQ (latency[q], qm::BassEngine::latencyAt (rate, q));
            // (The filters' own delay lies on both sides of a whole sample, and their onset leads it.)
            EXPECT_NEAR ((double) onset (out[q].left, 0), (double) onset (out[0].left, 0), 4.0)
                << "the first note, quality " << q << " at " << rate;
            auto alignedAt = [&] (int lag) {
                double sum = 0.0;
                for (size_t i = 1000; i + 1000 < out[0].left.size(); ++i)
                    sum += (double) out[0].left[i] * (double) out[q].left[(size_t) ((int) i + lag)];
                return sum;
            };
            int best = -8;
            for (int lag = -8; lag <= 8; ++lag)
                if (alignedAt (lag) > alignedAt (best))
                    best = lag;
            const double a = alignedAt (best - 1), b = alignedAt (best), c = alignedAt (best + 1);
            EXPECT_NEAR (best + 0.5 * (a - c) / (a - 2.0 * b + c), 0.0, 0.6) << "quality " << q << " at " << rate;
        }
    }
}
