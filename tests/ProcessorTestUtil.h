#pragma once
#include "plugin/PluginProcessor.h"
#include <cstring>

namespace testutil
{
inline bool samePattern (const qm::Pattern& a, const qm::Pattern& b) { return std::memcmp (&a, &b, sizeof (qm::Pattern)) == 0; }

inline void setParam (QuillmorProcessor& p, const char* id, float value) { p.setParam (id, value); }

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
