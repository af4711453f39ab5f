// MIDI storms through the built LV2, hosted directly on lilv as any LV2 host would: one block of
// 256 samples carrying 16 to 16,384 note events in time order. The cost per event should not grow
// with the count; the last line prints the per-event cost at 16,384 events against 16.
// usage: quillmor-storm-bench PATH/Quillmor.lv2 PLUGIN_URI [benchmark options]
#include "Lv2BenchSupport.h"
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
using lv2bench::mapUri;

// Set by main before the benchmarks run. The plug-in pointer belongs to the world and is valid
// only as long as the world is.
LilvWorld* world = nullptr;
const LilvPlugin* plugin = nullptr;
constexpr int kBlock = 256;

// Measures one run() call per iteration for a given number of events. The instance is built once
// per call of this function, and the options, buffers and features are locals that outlive it,
// since it is freed on the last line.
void BM_MidiStorm (benchmark::State& state)
{
    const int events = (int) state.range (0);
    LV2_URID_Map map { nullptr, mapUri };
    // 1,048,576 bytes. An event takes 24: 8 for the time, 8 for the atom header, and 3 bytes of
    // MIDI padded to 8. The largest storm therefore needs 16,384 * 24 = 393,216 bytes plus the
    // sequence header. A larger range has to be checked against this size.
    int32_t maxBlock = kBlock, minBlock = 1, sequenceSize = 1 << 20;
    float rate = 48000.0f;
    const LV2_URID intType = mapUri (nullptr, LV2_ATOM__Int), floatType = mapUri (nullptr, LV2_ATOM__Float);
    LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), floatType, &rate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &optionsFeature, &bounded, nullptr };
    LilvInstance* instance = lilv_plugin_instantiate (plugin, rate, features);
    if (instance == nullptr)
    {
        state.SkipWithError ("cannot instantiate");
        return;
    }
    // Sized here once; the ports are connected to addresses inside these vectors, so none may be
    // resized while the instance lives.
    std::vector<float> left (kBlock), right (kBlock), controls (lilv_plugin_get_num_ports (plugin), 0.0f);
    std::vector<uint64_t> in ((size_t) sequenceSize / 8), out ((size_t) sequenceSize / 8);
    LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    std::vector<float> mins (controls.size()), maxs (controls.size()), defaults (controls.size());
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
    int audioOuts = 0;
    for (uint32_t i = 0; i < controls.size(); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (lilv_port_is_a (plugin, port, audio))
            lilv_instance_connect_port (instance, i, audioOuts++ == 0 ? left.data() : right.data());
        else if (lilv_port_is_a (plugin, port, atom))
            lilv_instance_connect_port (instance, i, lilv_port_is_a (plugin, port, input) ? in.data() : out.data());
        else
        {
            // Only NaN differs from itself, so a port without a default starts at 0.
            controls[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
            lilv_instance_connect_port (instance, i, &controls[i]);
        }
    }
    for (auto* n : { audio, atom, input })
        lilv_node_free (n);
    lilv_instance_activate (instance);

    // The storm: note ons and offs spread over the block in time order, as a host sends them.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    const LV2_URID midiType = mapUri (nullptr, LV2_MIDI__MidiEvent), sequenceType = mapUri (nullptr, LV2_ATOM__Sequence);
    // Writes the whole input sequence afresh and resets the output header, which the plug-in
    // overwrites in each run.
    auto fill = [&] {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.data()), in.size() * 8);
        lv2_atom_forge_sequence_head (&forge, &frame, 0);
        for (int e = 0; e < events; ++e)
        {
            // Events come in pairs, a note on and then the note off for the same key: e = 0 and 1
            // use key 36, e = 2 and 3 key 37. The keys run from 36 to 59 and start over after 48
            // events.
            const uint8_t msg[3] { (uint8_t) (e % 2 == 0 ? 0x90 : 0x80), (uint8_t) (36 + (e / 2) % 24), 100 };
            // Times never go backwards and stay inside the block. With 16 events they are 16
            // samples apart; with 16,384, 64 events share each sample and the last falls on 16,383
            // * 256 / 16,384 = 255.
            lv2_atom_forge_frame_time (&forge, (int64_t) e * kBlock / events);
            lv2_atom_forge_atom (&forge, 3, midiType);
            lv2_atom_forge_write (&forge, msg, 3);
        }
        lv2_atom_forge_pop (&forge, &frame);
        auto* o = reinterpret_cast<LV2_Atom_Sequence*> (out.data());
        o->atom.type = sequenceType;
        // The room after the atom header, 1,048,568 bytes, which the plug-in reads as its capacity
        // before writing.
        o->atom.size = (uint32_t) (out.size() * 8 - sizeof (LV2_Atom));
    };
    for (auto _ : state)
    {
        // Writing the storm takes time that grows with the number of events, so it is kept out of
        // the measured time.
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        lilv_instance_run (instance, kBlock);
        benchmark::DoNotOptimize (left[0]);
    }
    // The inverse of events per second, so the stored value is in seconds: 16 events in 8
    // microseconds give 5e-7. The ratio printed at the end does not depend on the unit.
    state.counters["ns_per_event"] = benchmark::Counter ((double) events * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}
// Gives six sizes: 16, 64, 256, 1,024, 4,096 and 16,384. main looks up the first and last by
// number, so changing the range means changing the lookup too.
BENCHMARK (BM_MidiStorm)->RangeMultiplier (4)->Range (16, 16384)->UseRealTime();

// Keeps the per-event figures to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by event count, parsed from the benchmark's argument text. A later run with the same
    // count replaces the earlier figure.
    std::map<int64_t, double> perEvent;
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
            if (auto c = r.counters.find ("ns_per_event"); c != r.counters.end())
                perEvent[std::atoll (r.run_name.args.c_str())] = c->second.value;
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s PATH/Quillmor.lv2 PLUGIN_URI [benchmark options]\n", argv[0]);
        return 2;
    }
    // Has to come before lilv_world_load_all, which searches this path. It replaces any value the
    // user has set, so only this folder and the bundle given on the command line are loaded.
    setenv ("LV2_PATH", "/usr/lib/lv2", 1);
    world = lilv_world_new();
    lilv_world_load_all (world);
    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    LilvNode* uri = lilv_new_uri (world, argv[2]);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", argv[2], bundle.c_str());
        return 1;
    }
    // The program name plus everything after the URI: with argc = 5 that is 3, which matches the
    // vector filled below.
    int benchArgc = argc - 2;
    std::vector<char*> benchArgv { argv[0] };
    for (int i = 3; i < argc; ++i)
        benchArgv.push_back (argv[i]);
    benchmark::Initialize (&benchArgc, benchArgv.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    // Both ends must have run; a filter that drops either leaves the line out. A cost per event
    // that does not depend on the count gives about 1.00x, while one proportional to the count
    // would give about 1,024x.
    if (reporter.perEvent.count (16) && reporter.perEvent.count (16384))
        std::printf ("per-event cost at 16384 events / at 16 events: %.2fx\n", reporter.perEvent[16384] / reporter.perEvent[16]);
    lilv_node_free (uri);
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return 0;
}
