#pragma once
#include "plugin/PluginProcessor.h"
#include <cstring>
#include <functional>
#include <vector>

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

// A host's transport: playing from 0 at a tempo. `reportEvery` = 0 reports the position in every
// block; otherwise only in the first block (as an LV2 host that sends it on changes only).
struct ScriptedPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0, rate = 48000.0;
    juce::int64 sample = 0;
    bool playing = true, onlyFirstBlock = false;
    double ticksPerBeat = 0.0; // > 0: the position rounded to these ticks, as Ardour reports it
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (onlyFirstBlock && sample > 0)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (sample);
        const double ppq = (double) sample / rate * bpm / 60.0;
        info.setPpqPosition (ticksPerBeat > 0.0 ? std::round (ppq * ticksPerBeat) / ticksPerBeat : ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

struct MidiAt
{
    juce::int64 sample;
    juce::MidiMessage message;
};

struct Render
{
    std::vector<float> left, right;
};

// Renders `total` samples in blocks of `block`, with MIDI events at absolute samples and an
// optional hook that sets parameters before each block.
inline Render render (QuillmorProcessor& p, double rate, int block, juce::int64 total, ScriptedPlayHead* head,
               const std::vector<MidiAt>& events, const std::function<void (juce::int64)>& beforeBlock = {})
{
    p.setPlayHead (head);
    p.prepareToPlay (rate, block);
    Render out;
    out.left.reserve ((size_t) total);
    out.right.reserve ((size_t) total);
    juce::AudioBuffer<float> buf (2, block);
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<juce::int64> (block, total - pos);
        buf.setSize (2, n, false, false, true);
        buf.clear();
        juce::MidiBuffer midi;
        for (const auto& e : events)
            if (e.sample >= pos && e.sample < pos + n)
                midi.addEvent (e.message, (int) (e.sample - pos));
        if (head != nullptr)
            head->sample = pos;
        if (beforeBlock)
            beforeBlock (pos);
        p.processBlock (buf, midi);
        out.left.insert (out.left.end(), buf.getReadPointer (0), buf.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buf.getReadPointer (1), buf.getReadPointer (1) + n);
    }
    p.setPlayHead (nullptr);
    return out;
}
} // namespace testutil
