#include "cli/Pack.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// `quillmor pack` on 1 and 2 threads: eight renders (four styles, two seeds, one loop each) into
// a fresh folder every iteration, timed on the wall clock. The speed-up is the ratio of the two.
void BM_Pack (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto folder = juce::File::createTempFile ("quillmor-pack-bench");
    const auto plan = cli::planPack ({ "--styles", "Acid,Techno,Dubstep,Funk", "--seeds", "1,2", "--loops", "1", "--out",
                                       folder.getFullPathName().toStdString() });
    for (auto _ : state)
    {
        state.PauseTiming();
        folder.deleteRecursively();
        folder.createDirectory();
        state.ResumeTiming();
        const auto stats = cli::runPackItems (plan, (int) state.range (0));
        if (stats.rendered != (int) plan.size())
            state.SkipWithError ("a render failed");
    }
    folder.deleteRecursively();
    state.counters["renders_per_s"] = benchmark::Counter ((double) plan.size() * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_Pack)->Name ("BM_Pack/threads")->Arg (1)->Arg (2)->UseRealTime()->Unit (benchmark::kMillisecond);
