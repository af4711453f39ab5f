#pragma once
#include "engine/WaveShape.h"
#include <atomic>
#include <memory>
#include <vector>

namespace qm
{
constexpr int kTableLen = 2048;
constexpr int kNumTables = 9;
constexpr int kMaxHarmonic = 256;
constexpr int kPreviewSize = 256;

// Nine band-limited cycles, one per octave band; sample 2048 of each repeats
// sample 0 so linear interpolation never wraps.
struct TableSet
{
    float data[kNumTables][kTableLen + 1];

    const float* table (int t) const { return data[t]; }
};

// Harmonic content of the wave in force; index 0 is unused.
struct Spectrum
{
    float cosCoef[kMaxHarmonic + 1];
    float sinCoef[kMaxHarmonic + 1];
};

// Highest harmonic of table t: 256, 128, ... 2, 1.
inline int tableHarmonics (int t) { return (256 >> t) > 1 ? (256 >> t) : 1; }

Spectrum analyseWave (const WaveData& w);
void buildPreview (const Spectrum& s, float* preview);

// Scratch memory for fast rebuilds; keep one per owner so a rebuild never allocates.
struct TableBuilder
{
    TableBuilder();
    // Fills `out` from the spectrum: the same sums in the same order as
    // buildTablesDirect, with the sines and cosines looked up instead of computed.
    void build (const Spectrum& s, TableSet& out);

private:
    std::vector<double> cosTab, sinTab;
    std::vector<float> partials; // per-harmonic cycles, 256 x 2048
};

// Reference evaluation with a sine and cosine call per sample. Kept for
// tests and benchmarks only.
Spectrum analyseWaveDirect (const WaveData& w);
void buildTablesDirect (const Spectrum& s, TableSet& out);

// Hands finished table sets from the message thread to the audio thread.
// A triple buffer: the writer and the reader each own one set outright and
// the third sits in the middle. Publishing swaps the writer's set into the
// middle; claiming swaps the middle to the reader only when it holds a newer
// set. Neither side ever waits, no set is written while the reader can see it,
// and the newest published set always reaches the reader.
class Wavetable
{
public:
    Wavetable();

    // message thread: the set the next rebuild may write; nobody else reads it.
    TableSet& writeSet() { return *sets[back]; }
    // message thread: makes writeSet() the newest set.
    void publish();
    // audio thread, once per block: the newest published set. Never blocks.
    const TableSet& claim();

    // For tests: the set the audio thread claimed last.
    const TableSet& claimed() const { return *sets[front]; }

private:
    static constexpr int kFresh = 4;
    std::unique_ptr<TableSet> sets[3];
    std::atomic<int> middle { 1 };
    int front = 0; // audio thread only
    int back = 2;  // message thread only
};
} // namespace qm
