#include "ProcessorTestUtil.h"
#include "plugin/FactoryPresets.h"
#include <gtest/gtest.h>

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
    auto render = [] (int prog, qm::BassEngine::RenderPath path) {
        QuillmorProcessor p;
        p.setCurrentProgram (prog);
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
    for (int prog = 0; prog < 24; ++prog)
    {
        const auto base = render (prog, qm::BassEngine::RenderPath::baseline);
        const auto fused = render (prog, qm::BassEngine::RenderPath::fused);
        EXPECT_EQ (fused, render (prog, qm::BassEngine::RenderPath::fused)) << "program " << prog;
        double worst = 0;
        for (size_t i = 0; i < base.size(); ++i)
            worst = std::max (worst, (double) std::abs (base[i] - fused[i]));
        EXPECT_LE (worst, 1e-5) << "program " << prog;
    }
}
