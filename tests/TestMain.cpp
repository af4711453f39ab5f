#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor needs a message manager (its timer, its listeners); tests run headless.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
