#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include <benchmark/benchmark.h>

namespace
{
// Opening the preset list over a folder of 1,000 presets: every file read and its state parsed
// for the name and style, then sorted. In milliseconds, on the wall clock.
void BM_PresetList (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto folder = juce::File::createTempFile ("quillmor-preset-bench");
    folder.createDirectory();
    {
        QuillmorProcessor proc;
        const qm::PresetLibrary lib (folder.getFullPathName().toStdString());
        for (int i = 0; i < (int) state.range (0); ++i)
        {
            std::string file;
            if (! lib.saveNew ("Preset " + std::to_string (i), proc.presetState ("Preset " + std::to_string (i)), file).empty())
                state.SkipWithError ("could not save");
        }
    }
    const qm::PresetLibrary lib (folder.getFullPathName().toStdString());
    for (auto _ : state)
    {
        const auto listed = lib.list();
        if ((int) listed.size() != (int) state.range (0))
            state.SkipWithError ("not every preset listed");
        benchmark::DoNotOptimize (listed.data());
    }
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_PresetList)->Name ("BM_PresetList/presets")->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);
