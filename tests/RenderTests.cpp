#include "EngineTestUtil.h"
#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>

// Timing through the whole processor, as a host drives it.
TEST (Render, RiffStepsLandOnTheSampleThroughProcessBlock)
{
    QuillmorProcessor proc;
    testutil::TestPlayHead head;
    proc.setPlayHead (&head);
    proc.setParam (qm::ID::playMode, 2);
    proc.setParam (qm::ID::ampA, 0.001f);
    proc.riff().pattern = qm::clearedPattern();
    proc.riff().pattern.steps[4].on = 1; // one note, on beat 2
    proc.riff().publishPattern();
    proc.prepareToPlay (48000, 480);
    head.playing = true;
    juce::AudioBuffer<float> buf (2, 480);
    int firstSound = -1;
    for (int b = 0; b < 60 && firstSound < 0; ++b)
    {
        head.ppq = b * 480 / 48000.0 * 2.0;
        juce::MidiBuffer midi;
        proc.processBlock (buf, midi);
        for (int i = 0; i < 480 && firstSound < 0; ++i)
            if (buf.getSample (0, i) != 0.0f)
                firstSound = b * 480 + i;
    }
    EXPECT_EQ (firstSound, 24000); // quarter note 1 at 120 BPM
    proc.setPlayHead (nullptr);
}

namespace
{
// Renders blocks of 512 at 48 kHz, moving the test play head with the audio while it plays.
std::vector<float> renderBlocks (QuillmorProcessor& proc, testutil::TestPlayHead& head, int blocks)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        proc.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        out.insert (out.end(), buf.getReadPointer (1), buf.getReadPointer (1) + 512);
        if (head.playing)
            head.ppq += 512.0 / 48000.0 * head.bpm / 60.0;
    }
    return out;
}

float peakOf (const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}
} // namespace

TEST (Render, TransportStopEndsTheNoteWithinItsRelease)
{
    QuillmorProcessor proc;
    testutil::TestPlayHead head;
    head.bpm = 960.0; // 200 beats in 12.5 s
    proc.setPlayHead (&head);
    proc.setParam (qm::ID::playMode, 2); // Auto (host)
    proc.setParam (qm::ID::gate, 1.0f);
    proc.setParam (qm::ID::ampR, 0.1f);
    proc.riff().pattern = qm::clearedPattern();
    proc.riff().pattern.steps[0].on = 1;
    proc.riff().pattern.steps[0].length = 16; // a whole bar: sounding whenever the transport stops
    proc.riff().publishPattern();
    proc.prepareToPlay (48000, 512);
    head.playing = true;
    const int playBlocks = (int) (199.5 / (512.0 / 48000.0 * 16.0));
    const auto played = renderBlocks (proc, head, playBlocks);
    ASSERT_GT (head.ppq, 199.0);
    ASSERT_GT (peakOf (played, played.size() - 4096, played.size()), 0.05f);

    head.playing = false;
    const auto after = renderBlocks (proc, head, 94); // 1 s
    const size_t releaseEnd = 2 * (size_t) (3 * 0.1 * 48000); // three release times, stereo interleaved by block
    EXPECT_LT (peakOf (after, releaseEnd, after.size()), 1e-3f);
    EXPECT_FALSE (proc.engine().voice.gateOn);
    proc.setPlayHead (nullptr);
}

TEST (Render, SameStateAndPositionRenderTheSameWhateverRanBefore)
{
    // Every free-running stage in use: the width modulation, the crush's hold and noise.
    auto setUp = [] (QuillmorProcessor& p, testutil::TestPlayHead& head) {
        p.setCurrentProgram (6);
        p.riff().setSeed (5);
        p.riff().regenerate();
        p.setParam (qm::ID::width, 0.8f);
        p.setParam (qm::ID::noise, 0.3f);
        p.setParam (qm::ID::distType, 3);
        p.setParam (qm::ID::distDrive, 0.5f);
        p.setParam (qm::ID::playMode, 2);
        p.setPlayHead (&head);
        p.prepareToPlay (48000, 512);
    };
    QuillmorProcessor a, b;
    testutil::TestPlayHead headA, headB;
    setUp (a, headA);
    setUp (b, headB);
    // b idles 12,345 samples with the transport stopped before the bounce.
    juce::AudioBuffer<float> idle (2, 12345);
    juce::MidiBuffer none;
    b.processBlock (idle, none);
    for (auto* h : { &headA, &headB })
    {
        h->ppq = 8.0;
        h->playing = true;
    }
    const auto ra = renderBlocks (a, headA, 200);
    const auto rb = renderBlocks (b, headB, 200);
    ASSERT_GT (peakOf (ra, 0, ra.size()), 0.05f);
    EXPECT_TRUE (ra == rb) << "the bounce depends on how long the instance idled";

    // Stop, let the tail die away, and bounce the same stretch again in the same session.
    headA.playing = false;
    renderBlocks (a, headA, 200);
    headA.ppq = 8.0;
    headA.playing = true;
    EXPECT_TRUE (renderBlocks (a, headA, 200) == ra) << "a second bounce in the same session differs";
    a.setPlayHead (nullptr);
    b.setPlayHead (nullptr);
}

TEST (Render, FactoryProgramsKeepTheirEnergyBelowTheTopOfTheBand)
{
    // Each program's share of energy above 0.375 of the rate (18 kHz at 48 kHz), measured at
    // seed 7 and doubled for headroom (at least 1e-5). A ringing filter once put 40 % of "Acid
    // Squelch" up there; the hard sine fold of "Growl Monster" writes about 7 % by design.
    const double bound[24] = { 0.0012, 0.0017, 1e-5,   0.0004, 0.00015, 3e-5,   0.0001, 1e-5,   2e-5,   0.0005, 0.0009, 0.0004,
                               1e-5,   1e-5,   0.00065, 1e-5,  0.1,     0.0001, 0.0055, 0.0024, 1e-5,   0.0003, 0.0001, 0.006 };
    ASSERT_EQ (QuillmorProcessor().getNumPrograms(), 24);
    for (int program = 0; program < QuillmorProcessor().getNumPrograms(); ++program)
    {
        QuillmorProcessor proc;
        proc.setCurrentProgram (program);
        proc.riff().setSeed (7);
        proc.riff().regenerate();
        proc.prepareToPlay (48000, 512);
        std::vector<float> left;
        juce::AudioBuffer<float> buf (2, 512);
        for (int b = 0; b < 180; ++b) // about two seconds: two bars at 120 BPM
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 33, (juce::uint8) 110), 0);
            proc.processBlock (buf, midi);
            left.insert (left.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        double worst = 0.0;
        for (size_t at = 0; at + 2048 <= left.size(); at += 1024)
        {
            const auto p = testutil::powerSpectrum (left.data() + at, 2048);
            double total = 0.0;
            for (double v : p)
                total += v;
            if (total > 1e-6) // frames with sound only
                worst = std::max (worst, testutil::energyShareAbove (p, 0.375));
        }
        EXPECT_LT (worst, bound[program]) << proc.getProgramName (program);
    }
}
