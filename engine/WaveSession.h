#pragma once
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include <atomic>
#include <functional>
#include <random>

namespace qm
{
// The player's wave on the message thread: its two drawn forms, the presets, Smooth and Random,
// and the rebuild of the band-limited tables that the audio thread claims. Every finished edit
// calls `edited` once (the owner records it as a step of history and tells the host).
class WaveSession
{
public:
    WaveSession();

    const WaveData& data() const { return wave; }
    // For drawing in place: a stroke edits the data, calls drawn() as it goes and strokeEnded()
    // once at the end.
    WaveData& drawData() { return wave; }
    // A stroke moved: the tables are rebuilt at the next tick (any thread).
    void drawn() { rebuildRequested.store (true, std::memory_order_release); }
    void strokeEnded() { finish(); }
    bool rebuildPending() const { return rebuildRequested.load (std::memory_order_acquire); }
    // The tick: rebuilds when a stroke asked for it. True when it did.
    bool rebuildIfRequested();

    void setBarsMode (bool harmonics);
    void applyPreset (int index); // writes only the form in force
    void smooth();
    void randomise();
    // A wave from a saved state or the history: taken as it is, no step of history.
    void replace (const WaveData& w);

    // The single cycle as the tables play it, for the canvas.
    const float* preview() const { return previewCycle; }
    // The audio thread claims the newest set from here, once per block.
    Wavetable& tables() { return waveTables; }

    std::function<void()> edited;

private:
    void rebuild();
    void finish();

    WaveData wave;
    float previewCycle[kPreviewSize] = {};
    Wavetable waveTables;
    TableBuilder builder;
    std::atomic<bool> rebuildRequested { false };
    std::mt19937 randomSource { std::random_device {}() };
};
} // namespace qm
