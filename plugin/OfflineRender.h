#pragma once
#include "plugin/PluginProcessor.h"
#include <functional>
#include <optional>
#include <string>

// The processor's riff rendered offline through a simulated host: the loop that the command-line
// tool's `render` runs, and that DRAG AUDIO runs on a fresh processor made from the current
// state, so the two give the same file for the same state and options.
struct OfflineRenderSpec
{
    double tempo = 120.0, rate = 48000.0;
    int loops = 2, block = 512;
    bool hold = false;            // a held key instead of the host's transport ("Auto (host)")
    std::optional<int> root;      // the held key; unset: the riff's own root
    std::optional<double> tail;   // seconds after the riff; unset: until 100 ms stay under -90 dBFS (at most 60 s)
};

struct OfflineRenderResult
{
    juce::int64 riffSamples = 0, rendered = 0;
    float peak = 0.0f;
    float truePeak = 0.0f; // between samples too, as a mastering meter reads it
    int root = 0, bars = 1, key = 0;
    bool stopped = false; // `progress` asked to stop, or the writer failed
};

// Plays the processor's riff for the given loops and tail into `writer`, block by block. Sets
// the play mode ("Auto (host)" or "Hold key") and prepares the processor. `writeFailed` is asked
// after every block; `progress` (0..1 of the riff) may return false to stop.
OfflineRenderResult renderRiff (QuillmorProcessor& proc, const OfflineRenderSpec& spec, juce::AudioFormatWriter& writer,
                                const std::function<bool()>& writeFailed = {},
                                const std::function<bool (double)>& progress = {});

// DRAG AUDIO: a fresh processor restores `state` and renders it as `quillmor render --state`
// with the same options does, to a 24-bit WAV `target` (written to a temporary file beside it
// and renamed when complete). Any thread; returns why not, or empty.
std::string renderStateToWavFile (const juce::MemoryBlock& state, const OfflineRenderSpec& spec, const juce::File& target,
                                  const std::function<bool (double)>& progress = {});
