#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include "ui/PresetBrowser.h"
#include <benchmark/benchmark.h>

namespace
{
// A folder holding `count` presets, for as long as it is in scope.
struct PresetFolder
{
    juce::File folder = juce::File::createTempFile ("quillmor-preset-bench");
    PresetFolder (QuillmorProcessor& proc, int count, benchmark::State& state)
    {
        folder.createDirectory();
        const qm::PresetLibrary lib (path());
        for (int i = 0; i < count; ++i)
        {
            std::string file;
            if (! lib.saveNew ("Preset " + std::to_string (i), proc.presetState ("Preset " + std::to_string (i)), file).empty())
                state.SkipWithError ("could not save");
        }
    }
    ~PresetFolder() { folder.deleteRecursively(); }
    std::string path() const { return folder.getFullPathName().toStdString(); }
};

// Listing a folder of 1,000 presets for the first time: every file read and its state parsed for
// the name and style, then sorted. In milliseconds, on the wall clock.
void BM_PresetList (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    const PresetFolder presets (proc, (int) state.range (0), state);
    for (auto _ : state)
    {
        const qm::PresetLibrary lib (presets.path()); // nothing read before
        const auto listed = lib.list();
        if ((int) listed.size() != (int) state.range (0))
            state.SkipWithError ("not every preset listed");
        benchmark::DoNotOptimize (listed.data());
    }
}

// Opening the editor's preset browser over the same folder again, as a click on the name does:
// the folder listed (files unchanged since the last opening are not read again), the list
// filtered and its rows made, the preset in use found.
void BM_PresetBrowserOpen (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    const PresetFolder presets (proc, (int) state.range (0), state);
    juce::PropertiesFile settings (presets.folder.getSiblingFile ("quillmor-bench.settings"), {});
    qmui::PresetBrowser browser (proc, settings, presets.path());
    browser.setBounds (0, 0, 600, 640);
    for (auto _ : state)
    {
        browser.setVisible (false);
        browser.setVisible (true);
        if (browser.numRows() != (int) state.range (0) + 26)
            state.SkipWithError ("not every preset listed");
    }
}
} // namespace

BENCHMARK (BM_PresetBrowserOpen)->Name ("BM_PresetBrowserOpen/presets")->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetList)->Name ("BM_PresetList/presets")->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);
