#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>

// The processor needs a message manager (its timer, its listeners); tests run headless.
int main (int argc, char** argv)
{
    // A home of their own: the editor keeps its zoom in the user's settings, which no test may
    // read or change.
    char home[] = "/tmp/quillmor-tests-XXXXXX";
    if (mkdtemp (home) == nullptr || setenv ("HOME", home, 1) != 0)
        return 2;
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (home).deleteRecursively();
    return result;
}
