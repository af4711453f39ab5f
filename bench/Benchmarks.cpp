/*
 * Times two routes from the same initial wave to a full table set and a preview: one through a
 * reusable TableBuilder, the other through the Direct functions. Both analyse, build and preview
 * inside the timed loop, so their milliseconds per iteration compare directly.
 */
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace
{
// Both rebuild a drawn ramp into the nine tables plus the preview, as the editor's timer does.
void BM_RebuildWave (benchmark::State& state)
{
    qm::WaveData w;
    qm::initWaveData (w);
    auto set = std::make_unique<qm::TableSet>();
    // Made once outside the loop, so what its constructor does stays out of the timing.
    qm::TableBuilder builder;
    float preview[qm::kPreviewSize];
    for (auto _ : state)
    {
        const auto s = qm::analyseWave (w);
        builder.build (s, *set);
        qm::buildPreview (s, preview);
        benchmark::DoNotOptimize (set->data[0][5]);
    }
}
BENCHMARK (BM_RebuildWave)->Unit (benchmark::kMillisecond);

void BM_RebuildWaveDirect (benchmark::State& state)
{
    qm::WaveData w;
    qm::initWaveData (w);
    auto set = std::make_unique<qm::TableSet>();
    float preview[qm::kPreviewSize];
    for (auto _ : state)
    {
        const auto s = qm::analyseWaveDirect (w);
        qm::buildTablesDirect (s, *set);
        qm::buildPreview (s, preview);
        benchmark::DoNotOptimize (set->data[0][5]);
    }
}
BENCHMARK (BM_RebuildWaveDirect)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
