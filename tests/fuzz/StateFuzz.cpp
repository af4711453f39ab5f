// A coverage-guided fuzzer for the saved state: any bytes restored into the plug-in, then a few
// blocks rendered with a key down. Built with clang's libFuzzer, AddressSanitizer and UBSan; a
// crash, a sanitizer report or a wild sample ends the run with the input that caused it.
#include "plugin/PluginProcessor.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
QuillmorProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
constexpr int kBlock = 128;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: the process ends with the fuzzer, and the framework's own statics go first.
    juce::initialiseJuce_GUI();
    processor = new QuillmorProcessor();
    processor->prepareToPlay (48000.0, kBlock);
    buffer = new juce::AudioBuffer<float> (2, kBlock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) INT32_MAX)
        return 0;
    processor->setStateInformation (data, (int) size);
    processor->runTimerTick(); // what the message thread does next: rebuild the wave, regenerate
    for (int b = 0; b < 6; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        if (b == 5)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        buffer->clear();
        processor->processBlock (*buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = buffer->getSample (ch, i);
                if (! std::isfinite (v) || std::abs (v) > 1.0f)
                    std::abort();
            }
    }
    return 0;
}
