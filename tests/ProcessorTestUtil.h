#pragma once
#include "plugin/PluginProcessor.h"
#include <cstring>

namespace testutil
{
inline bool samePattern (const qm::Pattern& a, const qm::Pattern& b) { return std::memcmp (&a, &b, sizeof (qm::Pattern)) == 0; }

inline void setParam (QuillmorProcessor& p, const char* id, float value) { p.setParam (id, value); }

// Counts the host notifications that data outside the parameters changed.
struct HostChangeRecorder : juce::AudioProcessorListener
{
    int nonParameterChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        nonParameterChanges += d.nonParameterStateChanged ? 1 : 0;
    }
};

// A play head whose transport the test moves by hand.
struct TestPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};
} // namespace testutil
