// Quillmor against another LV2 synth, both hosted on lilv as any LV2 host would: the same phrase
// of bass notes (eighths from C1 to C3 at 120 BPM, 48 kHz, blocks of 256), rendered for 8 s of
// audio per run, the two synths' runs interleaved so that both see the same machine. Quillmor
// plays the notes as keys ("Keys only"), with its default sound (Init). The last line prints the
// ratio of the real-time factors (above 1: Quillmor is faster).
// usage: quillmor-synth-speed PATH/Quillmor.lv2 QUILLMOR_URI OTHER_URI [benchmark options]
// Run it on one core: taskset -c 1 quillmor-synth-speed …  (scripts/speed-vs-synthv1.sh does).
#include "Lv2BenchSupport.h"
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using lv2bench::mapUri;

LilvWorld* world = nullptr;
constexpr int kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr double kSeconds = 8.0;

// A worker that does the work at once, in the run that asked for it, and hands the responses back
// after the run, as a host's worker thread would a little later.
struct Worker
{
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<uint8_t>> responses;
    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* w = static_cast<Worker*> (h);
        const auto* bytes = static_cast<const uint8_t*> (data);
        w->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* w = static_cast<Worker*> (h);
        return w->iface != nullptr ? w->iface->work (w->handle, respond, w, size, data) : LV2_WORKER_ERR_UNKNOWN;
    }
    void deliver()
    {
        if (iface != nullptr)
            for (auto& r : responses)
                iface->work_response (handle, (uint32_t) r.size(), r.data());
        responses.clear();
        if (iface != nullptr && iface->end_run != nullptr)
            iface->end_run (handle);
    }
};

// One synth, instantiated and connected, ready to play the phrase.
struct HostedSynth
{
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    Worker worker;
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock), silence = std::vector<float> (kBlock);
    std::vector<float> controls;
    std::vector<uint64_t> in = std::vector<uint64_t> (8192), out = std::vector<uint64_t> (8192);
    LV2_URID_Map map { nullptr, mapUri };
    LV2_Worker_Schedule schedule { &worker, Worker::schedule };
    int32_t maxBlock = kBlock, minBlock = 1, sequenceSize = 65536;
    float rate = kRate;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr }, workerFeature {};
    std::vector<const LV2_Feature*> features;

    bool open (const char* uri, const std::map<std::string, float>& settings)
    {
        LilvNode* node = lilv_new_uri (world, uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        if (plugin == nullptr)
            return false;
        const LV2_URID intType = mapUri (nullptr, LV2_ATOM__Int), floatType = mapUri (nullptr, LV2_ATOM__Float);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), floatType, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature = { LV2_URID__map, &map };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        workerFeature = { LV2_WORKER__schedule, &schedule };
        features = { &mapFeature, &optionsFeature, &bounded, &workerFeature, nullptr };
        instance = lilv_plugin_instantiate (plugin, kRate, features.data());
        if (instance == nullptr)
            return false;
        worker.handle = lilv_instance_get_handle (instance);
        worker.iface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance, LV2_WORKER__interface));

        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        controls.assign (ports, 0.0f);
        std::vector<float> mins (ports), maxs (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        int audioOuts = 0;
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isInput = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, audio))
                lilv_instance_connect_port (instance, i, isInput ? silence.data() : (audioOuts++ == 0 ? left.data() : right.data()));
            else if (lilv_port_is_a (plugin, port, atom))
                lilv_instance_connect_port (instance, i, isInput ? in.data() : out.data());
            else
            {
                controls[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
                const auto symbol = std::string (lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
                if (const auto s = settings.find (symbol); s != settings.end())
                    controls[i] = s->second;
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        for (auto* n : { audio, atom, input })
            lilv_node_free (n);
        lilv_instance_activate (instance);
        return true;
    }

    // The phrase over the whole run: eighth notes at 120 BPM (6,000 samples apart), each held for
    // 5,000 samples, climbing C1, G1, C2, D#2, G2, C3 and round again.
    void play()
    {
        static constexpr uint8_t kNotes[] = { 24, 31, 36, 39, 43, 48 };
        constexpr int64_t kEvery = 6000, kHeld = 5000;
        const int64_t total = (int64_t) (kSeconds * kRate);
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        const LV2_URID midiType = mapUri (nullptr, LV2_MIDI__MidiEvent), sequenceType = mapUri (nullptr, LV2_ATOM__Sequence);
        for (int64_t start = 0; start < total; start += kBlock)
        {
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.data()), in.size() * 8);
            lv2_atom_forge_sequence_head (&forge, &frame, 0);
            for (int64_t t = start; t < start + kBlock; ++t)
            {
                const int64_t inNote = t % kEvery;
                if (inNote != 0 && inNote != kHeld)
                    continue;
                const uint8_t note = kNotes[(t / kEvery) % (int64_t) sizeof (kNotes)];
                const uint8_t msg[3] { (uint8_t) (inNote == 0 ? 0x90 : 0x80), note, 100 };
                lv2_atom_forge_frame_time (&forge, t - start);
                lv2_atom_forge_atom (&forge, 3, midiType);
                lv2_atom_forge_write (&forge, msg, 3);
            }
            lv2_atom_forge_pop (&forge, &frame);
            auto* o = reinterpret_cast<LV2_Atom_Sequence*> (out.data());
            o->atom.type = sequenceType;
            o->atom.size = (uint32_t) (out.size() * 8 - sizeof (LV2_Atom));
            lilv_instance_run (instance, kBlock);
            worker.deliver();
        }
        benchmark::DoNotOptimize (left[0]);
    }

    ~HostedSynth()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }
};

// Each run renders the phrase through a fresh instance; the instance is made outside the timing.
void BM_Synth (benchmark::State& state, const char* uri, std::map<std::string, float> settings)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto synth = std::make_unique<HostedSynth>();
        if (! synth->open (uri, settings))
        {
            state.SkipWithError ("cannot instantiate");
            return;
        }
        state.ResumeTiming();
        synth->play();
        state.PauseTiming();
        synth.reset();
        state.ResumeTiming();
    }
    state.counters["x_realtime"] = benchmark::Counter (kSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s PATH/Quillmor.lv2 QUILLMOR_URI OTHER_URI [benchmark options]\n", argv[0]);
        return 2;
    }
    // Some synths (synthv1) start a Qt application even without their editor: no display needed.
    setenv ("QT_QPA_PLATFORM", "offscreen", 0);
    world = lilv_world_new();
    lilv_world_load_all (world);
    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    const std::string ours = argv[2], other = argv[3];
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round)
    {
        // Interleaved: each round runs both, so a slower stretch of the machine slows both.
        benchmark::RegisterBenchmark (("BM_Synth/quillmor/round" + std::to_string (round)).c_str(), BM_Synth, ours.c_str(),
                                      std::map<std::string, float> { { "playMode", 3.0f } })
            ->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (1.0);
        benchmark::RegisterBenchmark (("BM_Synth/other/round" + std::to_string (round)).c_str(), BM_Synth, other.c_str(),
                                      std::map<std::string, float> {})
            ->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (1.0);
    }
    int benchArgc = argc - 3;
    std::vector<char*> benchArgv { argv[0] };
    for (int i = 4; i < argc; ++i)
        benchArgv.push_back (argv[i]);
    benchmark::Initialize (&benchArgc, benchArgv.data());
    lv2bench::RoundsReporter reporter ("x_realtime");
    benchmark::RunSpecifiedBenchmarks (&reporter);
    const double q = lv2bench::RoundsReporter::median (reporter.rounds["BM_Synth/quillmor"]);
    const double o = lv2bench::RoundsReporter::median (reporter.rounds["BM_Synth/other"]);
    if (q > 0.0 && o > 0.0)
        std::printf ("real time: Quillmor %.1fx, %s %.1fx (medians of %d interleaved rounds); Quillmor / other: %.2fx\n", q,
                     other.c_str(), o, kRounds, q / o);
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return q > 0.0 && o > 0.0 ? 0 : 1;
}
