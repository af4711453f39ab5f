#include "EngineTestUtil.h"
#include "ProcessorTestUtil.h"
#include "engine/TruePeak.h"
#include "engine/TruePeakLimiter.h"
#include "plugin/FactoryPresets.h"
#include "plugin/OfflineRender.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>

using namespace testutil;

TEST (Programs, NamesAndIndexChecks)
{
    QuillmorProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 24);
    EXPECT_EQ (p.getProgramName (0), "Init");
    EXPECT_EQ (p.getProgramName (6), "Brostep Wobble");
    EXPECT_EQ (p.getProgramName (23), "Crushed Minimal");
    EXPECT_EQ (p.getProgramName (24), "");
    EXPECT_EQ (p.getProgramName (-1), "");
    const int v = p.riff().exchange().version();
    const auto seed = p.riff().seed();
    for (int bad : { 24, -1, 1000 })
        p.setCurrentProgram (bad);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.riff().exchange().version(), v);
    EXPECT_EQ (p.riff().seed(), seed);
    // Every override names a real parameter.
    for (const auto& preset : qm::presets())
        for (const auto& kv : preset.values)
            EXPECT_NE (p.parameterTree().getParameter (kv.first), nullptr) << preset.name << " " << kv.first;
}

TEST (Programs, ResetKeepsPlayModeKeyAndOctave)
{
    QuillmorProcessor p;
    setParam (p, qm::ID::key, 2);
    setParam (p, qm::ID::playMode, 1);
    setParam (p, qm::ID::rootOct, 3);
    setParam (p, qm::ID::width, 0.9f);
    p.setCurrentProgram (1); // Acid Squelch
    EXPECT_EQ (p.param (qm::ID::key), 2.0f);
    EXPECT_EQ (p.param (qm::ID::playMode), 1.0f);
    EXPECT_EQ (p.param (qm::ID::rootOct), 3.0f);
    EXPECT_FLOAT_EQ (p.param (qm::ID::width), 0.3f);
    EXPECT_FLOAT_EQ (p.param (qm::ID::cutoff), 320.0f);
    EXPECT_FLOAT_EQ (p.param (qm::ID::reso), 0.82f);
    p.setCurrentProgram (3); // Psy Gallop sets the key
    EXPECT_EQ (p.param (qm::ID::key), 6.0f);
    EXPECT_EQ (p.param (qm::ID::playMode), 1.0f);
}

TEST (Programs, WaveSeedAndRiff)
{
    QuillmorProcessor p;
    p.setCurrentProgram (5); // Garage Warble: harmonic mode, sine spectrum, sine drawn too
    EXPECT_TRUE (p.wave().data().barsMode);
    EXPECT_EQ (p.wave().data().barsData[0], 1.0f);
    for (int k = 1; k < 32; ++k)
        EXPECT_EQ (p.wave().data().barsData[k], 0.0f);
    EXPECT_NEAR (p.wave().data().shape[128], 1.0f, 1e-6f);
    EXPECT_TRUE (samePattern (p.riff().pattern, qm::generate (p.riff().genParams())));

    p.setCurrentProgram (0);
    EXPECT_FALSE (p.wave().data().barsMode);
    EXPECT_EQ (p.wave().data().shape[0], 1.0f);
    const auto firstSeed = p.riff().seed();
    p.setCurrentProgram (0);
    EXPECT_NE (p.riff().seed(), firstSeed); // the same program twice draws two seeds
    EXPECT_GE (p.riff().seed(), 1);
    EXPECT_LE (p.riff().seed(), 1 << 30);
}

TEST (Programs, PatternVersionBumps)
{
    QuillmorProcessor p;
    p.runTimerTick();
    int v = p.riff().exchange().version();
    p.setCurrentProgram (1); // Acid Squelch moves a listened parameter (slides)
    EXPECT_EQ (p.riff().exchange().version(), v + 1);
    p.runTimerTick();
    EXPECT_EQ (p.riff().exchange().version(), v + 2);
    const auto riff = p.riff().pattern;
    EXPECT_TRUE (samePattern (riff, qm::generate (p.riff().genParams())));

    QuillmorProcessor fresh;
    v = fresh.riff().exchange().version();
    fresh.setCurrentProgram (0); // every parameter already at its default
    fresh.runTimerTick();
    EXPECT_EQ (fresh.riff().exchange().version(), v + 1);
}

TEST (Programs, EveryProgramSoundsFiniteAndBounded)
{
    for (int prog = 0; prog < 24; ++prog)
    {
        QuillmorProcessor p;
        p.setCurrentProgram (prog);
        p.prepareToPlay (48000, 512);
        juce::AudioBuffer<float> buf (2, 512);
        float peak = 0;
        // A whole bar and more (a sparse riff may rest until its last steps: Log Drum's first
        // note falls on step 14 for one seed in about sixty).
        for (int b = 0; b < 240; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 0);
            p.processBlock (buf, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float v = buf.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 1.0f) << p.getProgramName (prog);
                    peak = std::max (peak, std::abs (v));
                }
        }
        EXPECT_GT (peak, 0.01f) << p.getProgramName (prog);
    }
}

// The render loop built for CPUs with AVX2 and fused multiply-add must sound like the baseline
// build, and each must give the same samples every time.
TEST (Programs, BothRenderPathsRenderTheSameAndRepeatably)
{
    if (! qm::BassEngine::cpuHasFusedPath())
        GTEST_SKIP() << "this CPU has no AVX2 and FMA";
    auto render = [] (int prog, qm::BassEngine::RenderPath path, int quality) {
        QuillmorProcessor p;
        p.setCurrentProgram (prog);
        p.setQuality (quality);
        p.riff().setSeed (1);
        p.riff().regenerate();
        EXPECT_TRUE (p.setRenderPath (path));
        p.prepareToPlay (48000, 512);
        juce::AudioBuffer<float> buf (2, 512);
        std::vector<float> out;
        for (int b = 0; b < 190; ++b) // two bars at 120 BPM
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 0);
            p.processBlock (buf, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.insert (out.end(), buf.getReadPointer (ch), buf.getReadPointer (ch) + 512);
        }
        return out;
    };
    // Every program in Standard; in HQ and Ultra the programs that between them use every stage
    // the higher rates run (the growl moving and held, each distortion, the crush, unison, fold).
    const int higherQualityPrograms[] = { 0, 6, 16, 17, 19, 21, 23 };
    for (int quality = 0; quality < 3; ++quality)
        for (int prog = 0; prog < 24; ++prog)
        {
            if (quality > 0 && std::find (std::begin (higherQualityPrograms), std::end (higherQualityPrograms), prog) == std::end (higherQualityPrograms))
                continue;
            const auto base = render (prog, qm::BassEngine::RenderPath::baseline, quality);
            const auto fused = render (prog, qm::BassEngine::RenderPath::fused, quality);
            EXPECT_EQ (fused, render (prog, qm::BassEngine::RenderPath::fused, quality)) << "program " << prog << ", quality " << quality;
            double worst = 0;
            for (size_t i = 0; i < base.size(); ++i)
                worst = std::max (worst, (double) std::abs (base[i] - fused[i]));
            // The higher qualities run two and four times the samples through the distortion's
            // steepest slopes ("Growl Monster": 1.4e-5, -97 dB).
            EXPECT_LE (worst, quality == 0 ? 1e-5 : 3e-5) << "program " << prog << ", quality " << quality;
        }
}

namespace
{
// A program held at a key in "Keys only", 2 s at 48 kHz in blocks of 512: the left channel.
std::vector<float> heldProgram (int program, int quality, int note, std::initializer_list<std::pair<const char*, float>> sets = {})
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    p.setParam (qm::ID::playMode, 3.0f);
    for (const auto& [id, v] : sets)
        p.setParam (id, v);
    p.setParam (qm::ID::width, 0.0f);
    p.setParam (qm::ID::wobbleCut, 0.0f);
    p.setParam (qm::ID::wobbleGrowl, 0.0f);
    p.setParam (qm::ID::uniDetune, 0.0f);
    p.setParam (qm::ID::osc2Detune, 0.0f);
    p.setQuality (quality);
    p.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    std::vector<float> out;
    for (int b = 0; b < 48000 * 2 / 512; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        p.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
    }
    return out;
}
} // namespace

// A program's riff from a held key, a bar at 120 BPM and 48 kHz: the true peak of both sides, in dBTP.
static double riffTruePeakDb (int program, int quality, float outputDb)
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    if (outputDb > -100.0f)
        p.setParam (qm::ID::output, outputDb);
    p.setQuality (quality);
    p.riff().setSeed (3);
    p.riff().regenerate();
    p.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    qm::TruePeakMeter meter[2];
    for (int b = 0; b < 48000 * 2 / 512; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 0);
        p.processBlock (buf, midi);
        for (int c = 0; c < 2; ++c)
            meter[c].process (buf.getReadPointer (c), 512);
    }
    return 20.0 * std::log10 (std::max (meter[0].peak(), meter[1].peak()));
}

// HQ and Ultra hold every factory program (Init among them) under 0 dBTP, between the samples
// too, at its own Output and pushed 12 dB louder.
TEST (Programs, HigherQualitiesHoldThePeaksBetweenSamples)
{
    double worst = -200.0;
    for (int prog = 0; prog < 24; ++prog)
    {
        SCOPED_TRACE (prog);
        for (int q : { 1, 2 })
            for (float outputDb : { -200.0f, 12.0f })
            {
                const double tp = riffTruePeakDb (prog, q, outputDb);
                EXPECT_LE (tp, 0.0) << "quality " << q << (outputDb > 0.0f ? ", Output +12 dB" : "");
                worst = std::max (worst, tp);
            }
    }
    std::printf ("loudest true peak in HQ and Ultra: %.2f dBTP\n", worst);
}

namespace
{
// An offline render's samples, kept as they arrive.
struct CaptureWriter : juce::AudioFormatWriter
{
    explicit CaptureWriter (double rate) : juce::AudioFormatWriter (nullptr, "capture", rate, 2, 32) { usesFloatingPointData = true; }
    bool write (const int** samples, int numSamples) override
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto* f = reinterpret_cast<const float*> (samples[c]);
            channel[c].insert (channel[c].end(), f, f + numSamples);
        }
        return true;
    }
    std::vector<float> channel[2];
};
} // namespace

// Renders in HQ and Ultra start on the riff's first sample as Standard's do: the delay of the
// limiter and of the higher rate's filters is reported to the host, and an offline render drops
// it, so the files have the same length (at 44.1 and 192 kHz, where the delay differs) and every
// factory program lines up with its Standard render to the sample (before, 1.3 to 6.6 late).
TEST (Programs, HigherQualitiesRenderInTimeWithStandard)
{
    auto renderAt = [] (int program, int q, double rate, QuillmorProcessor& p) {
        p.setCurrentProgram (program);
        p.riff().setSeed (1);
        p.riff().regenerate();
        p.setQuality (q);
        p.setParam (qm::ID::playMode, 2.0f); // "Auto (host)"
        OfflineRenderSpec spec;
        spec.rate = rate;
        spec.loops = 1;
        spec.tail = 0.2;
        CaptureWriter w (rate);
        const auto r = renderRiff (p, spec, w);
        EXPECT_EQ (r.rendered, r.riffSamples + (juce::int64) std::llround (0.2 * rate));
        EXPECT_EQ ((juce::int64) w.channel[0].size(), r.rendered);
        return w.channel[0];
    };
    for (double rate : { 44100.0, 192000.0 })
        for (int q : { 1, 2 })
        {
            QuillmorProcessor p;
            renderAt (1, q, rate, p);
            EXPECT_EQ (p.getLatencySamples(), qm::BassEngine::latencyAt (rate, q)) << rate;
            EXPECT_GT (p.getLatencySamples(), qm::TruePeakLimiter::latencyAt (rate)) << rate;
        }
    for (int program = 0; program < 24; ++program)
    {
        std::vector<float> left[3];
        for (int q : { 0, 1, 2 })
        {
            QuillmorProcessor p;
            left[q] = renderAt (program, q, 48000.0, p);
        }
        for (int q : { 1, 2 })
        {
            auto alignedAt = [&] (int lag) {
                double sum = 0.0;
                for (size_t i = 1000; i + 1000 < left[0].size(); ++i)
                    sum += (double) left[0][i] * (double) left[q][(size_t) ((int) i + lag)];
                return sum;
            };
            int best = -8;
            for (int lag = -8; lag <= 8; ++lag)
                if (alignedAt (lag) > alignedAt (best))
                    best = lag;
            EXPECT_EQ (best, 0) << "program " << program << ", quality " << q;
        }
    }
}

// Held high (F5) with what moves the pitch or the level left out (the wobble, the width, the
// detunes: their sidebands would count as folded back), Ultra leaves less between the harmonics
// of three bright programs than Standard ("FM Grit" with its crush, which aliases on purpose, off).
// (Their fold, and Ultra's oscillator 2, run at the higher rate.)
TEST (Programs, UltraFoldsBackLessOnHighNotes)
{
    struct Case
    {
        const char* name;
        int program;
        std::initializer_list<std::pair<const char*, float>> sets;
    };
    const Case cases[] = { { "Brostep Wobble", 6, {} }, { "Growl Monster", 16, {} }, { "FM Grit", 19, { { qm::ID::distMix, 0.0f } } } };
    const double f0 = 698.456 / 4.0; // F5, and the sub's octaves below it
    for (const auto& c : cases)
    {
        const double standard = testutil::inharmonicDb (heldProgram (c.program, 0, 77, c.sets), f0);
        const double ultra = testutil::inharmonicDb (heldProgram (c.program, 2, 77, c.sets), f0);
        EXPECT_LE (ultra, standard - 20.0) << c.name << ": Standard " << standard << " dB";
    }
}
