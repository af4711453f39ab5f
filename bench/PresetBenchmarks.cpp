#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include "ui/PresetBrowser.h"
#include <benchmark/benchmark.h>

namespace
{
// Listing a folder of 1,000 presets for the first time: every file read and its state parsed for
// the name and style, then sorted. In milliseconds, on the wall clock.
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
    for (auto _ : state)
    {
        const qm::PresetLibrary lib (folder.getFullPathName().toStdString()); // nothing read before
        const auto listed = lib.list();
        if ((int) listed.size() != (int) state.range (0))
            state.SkipWithError ("not every preset listed");
        benchmark::DoNotOptimize (listed.data());
    }
    folder.deleteRecursively();
}

// Opening the editor's preset browser over the same folder again, as a click on the name does:
// the folder listed (files unchanged since the last opening are not read again), the list
// filtered and its rows made, the preset in use found.
void BM_PresetBrowserOpen (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    const auto folder = juce::File::createTempFile ("quillmor-browser-bench");
    folder.createDirectory();
    QuillmorProcessor proc;
    {
        const qm::PresetLibrary lib (folder.getFullPathName().toStdString());
        for (int i = 0; i < (int) state.range (0); ++i)
        {
            std::string file;
            if (! lib.saveNew ("Preset " + std::to_string (i), proc.presetState ("Preset " + std::to_string (i)), file).empty())
                state.SkipWithError ("could not save");
        }
    }
    juce::PropertiesFile settings (folder.getChildFile ("bench.settings"), {});
    qmui::PresetBrowser browser (proc, settings, folder.getFullPathName().toStdString());
    browser.setBounds (0, 0, 600, 640);
    for (auto _ : state)
    {
        browser.setVisible (false);
        browser.setVisible (true);
        if (browser.numRows() != (int) state.range (0) + 26)
            state.SkipWithError ("not every preset listed");
    }
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_PresetBrowserOpen)->Name ("BM_PresetBrowserOpen/presets")->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetList)->Name ("BM_PresetList/presets")->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);
