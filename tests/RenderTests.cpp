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
    proc.pattern = qm::clearedPattern();
    proc.pattern.steps[4].on = 1; // one note, on beat 2
    proc.publishPattern();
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
