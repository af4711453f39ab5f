// What a host pays for Quillmor beside what the engine costs: a factory program played through
// the built LV2 on lilv, as a DAW plays it (cycles of 1,024 at 48 kHz, the program loaded from its
// preset with its port values, a rolling transport's position in every cycle, the atom output
// read back), against the same processor called directly with the same program, key and
// block size. Rounds of the two are interleaved so that both see the same machine; the last line
// prints the medians in nanoseconds a sample and their ratio (host / engine).
// usage: quillmor-host-cost PATH/Quillmor.lv2 QUILLMOR_URI [PROGRAM] [benchmark options]
#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "Lv2BenchSupport.h"
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 1024;
constexpr double kRate = 48000.0;
// 47 blocks of 1,024 are 48,128 samples, 1.003 s at 48 kHz. The warm-up in BM_Cost counts in the
// same unit.
constexpr int kBlocksPerIteration = 47; // about a second of audio
constexpr float kBpm = 120.0f;
constexpr uint8_t kKey = 36;

using lv2bench::mapUri;

// Both are set by main before a benchmark runs, and HostedLv2 uses them without checking. The
// plug-in belongs to the world, so the world has to outlive every instance.
LilvWorld* world = nullptr;
const LilvPlugin* plugin = nullptr;
std::string programName = "Acid Squelch";

// The built LV2 in a host's hands.
struct HostedLv2
{
    LilvInstance* instance = nullptr;
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock);
    // One slot per port, indexed by port number; the slots of audio and atom ports stay unused at
    // 0. The plug-in holds pointers into this vector, so it must not be resized once open() has
    // connected the ports.
    std::vector<float> controls;
    // 8,192 words of 8 bytes give the 65,536 bytes announced as sequenceSize, so the two have to
    // change together. The 64-bit element type also gives the alignment that atoms need.
    std::vector<uint64_t> in = std::vector<uint64_t> (8192), out = std::vector<uint64_t> (8192);
    LV2_URID_Map map { nullptr, mapUri };
    // The options hold the addresses of these members rather than their values, so an opened
    // HostedLv2 must stay where it is in memory.
    int32_t maxBlock = kBlock, minBlock = 1, sequenceSize = 65536;
    float rate = (float) kRate;
    // Four entries are filled in; the fifth stays zeroed and ends the list. The features array
    // below ends with a null pointer in the same way.
    LV2_Options_Option options[5] {};
    LV2_Feature mapFeature {}, optionsFeature {}, bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] {};
    LV2_Atom_Forge forge {};
    // Mapped once, as a host keeps them: the cycle measures the plug-in, not the host's map.
    struct Urids
    {
        LV2_URID position, frame, speed, bpm, bar, barBeat, beatUnit, beatsPerBar, midiEvent, sequence;
    } urid {};
    // Transport position in samples, moved on by one block after each run.
    int64_t frame = 0;
    bool keyDown = false;

    // Called by lilv_state_restore for each port value of a preset. It writes to the slot the port
    // is connected to, so the plug-in reads the new value at its next run. A symbol the plug-in
    // lacks, or a value that is not a single float, is skipped.
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* h = static_cast<HostedLv2*> (self);
        LilvNode* sym = lilv_new_string (world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, sym);
        lilv_node_free (sym);
        if (port != nullptr && size == sizeof (float) && type == mapUri (nullptr, LV2_ATOM__Float))
            h->controls[lilv_port_get_index (plugin, port)] = *static_cast<const float*> (value);
    }

    // Sets the instance up in the order LV2 asks for: features and options first, then
    // instantiate, connect every port, activate. The program comes last, since its port values go
    // into the connected controls. False means that the plug-in did not instantiate or that no
    // preset has the program's name.
    bool open()
    {
        const LV2_URID intType = mapUri (nullptr, LV2_ATOM__Int), floatType = mapUri (nullptr, LV2_ATOM__Float);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, "http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), floatType, &rate };
        mapFeature = { LV2_URID__map, &map };
        optionsFeature = { LV2_OPTIONS__options, options };
        features[0] = &mapFeature;
        features[1] = &optionsFeature;
        features[2] = &bounded;
        instance = lilv_plugin_instantiate (plugin, kRate, features);
        if (instance == nullptr)
            return false;
        lv2_atom_forge_init (&forge, &map);
        urid = { mapUri (nullptr, LV2_TIME__Position), mapUri (nullptr, LV2_TIME__frame), mapUri (nullptr, LV2_TIME__speed),
                 mapUri (nullptr, LV2_TIME__beatsPerMinute), mapUri (nullptr, LV2_TIME__bar), mapUri (nullptr, LV2_TIME__barBeat),
                 mapUri (nullptr, LV2_TIME__beatUnit), mapUri (nullptr, LV2_TIME__beatsPerBar), mapUri (nullptr, LV2_MIDI__MidiEvent),
                 mapUri (nullptr, LV2_ATOM__Sequence) };

        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        // Sized before the loop below hands out addresses of its elements.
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
            // Ports are taken in index order: the first audio port gets the left buffer and a
            // later one the right.
            if (lilv_port_is_a (plugin, port, audio))
                lilv_instance_connect_port (instance, i, audioOuts++ == 0 ? left.data() : right.data());
            else if (lilv_port_is_a (plugin, port, atom))
                lilv_instance_connect_port (instance, i, isInput ? in.data() : out.data());
            else
            {
                // lilv reports a missing default as NaN, which must not reach a control port, so
                // such a port starts at 0.
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        for (auto* n : { audio, atom, input })
            lilv_node_free (n);
        lilv_instance_activate (instance);
        return loadProgram();
    }

    // The factory program as a host's preset menu loads it: its state and its port values.
    bool loadProgram()
    {
        LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
        LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
        LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
        bool loaded = false;
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get (presets, i);
            // The preset's own data has to be loaded into the world before its label can be read.
            lilv_world_load_resource (world, preset);
            LilvNode* name = lilv_world_get (world, preset, label, nullptr);
            // The label must equal the program name exactly. The first match wins; the loop still
            // runs to the end, passing over later presets of the same name.
            if (! loaded && name != nullptr && programName == lilv_node_as_string (name))
                if (LilvState* state = lilv_state_new_from_world (world, &map, preset))
                {
                    // Restores both halves of the preset in one call: the port values through
                    // setPortValue, and the plug-in's own state through the instance.
                    lilv_state_restore (state, instance, setPortValue, this, 0, features);
                    lilv_state_free (state);
                    loaded = true;
                }
            lilv_node_free (name);
        }
        lilv_nodes_free (presets);
        lilv_node_free (label);
        lilv_node_free (presetClass);
        return loaded;
    }

    // One cycle: the transport's position (it rolls, so it changes every cycle), the key on the
    // first cycle, then the run and a look at what came out.
    void cycle()
    {
        LV2_Atom_Forge_Frame seq, pos;
        // Starts again at the head of the buffer, so each cycle overwrites the events of the one
        // before.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (in.data()), in.size() * 8);
        lv2_atom_forge_sequence_head (&forge, &seq, 0);
        // At frame 144,000, 3 s have passed: 3 * 120 / 60 = 6 beats, so the bar is floor (6 / 4) =
        // 1 and the beat within it is 6 - 4 = 2. Bars count from 0.
        const double beat = (double) frame / kRate * kBpm / 60.0;
        const double bar = std::floor (beat / 4.0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &pos, 0, urid.position);
        lv2_atom_forge_key (&forge, urid.frame);
        lv2_atom_forge_long (&forge, frame);
        lv2_atom_forge_key (&forge, urid.speed);
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_key (&forge, urid.bpm);
        lv2_atom_forge_float (&forge, kBpm);
        lv2_atom_forge_key (&forge, urid.bar);
        lv2_atom_forge_long (&forge, (int64_t) bar);
        lv2_atom_forge_key (&forge, urid.barBeat);
        lv2_atom_forge_float (&forge, (float) (beat - bar * 4.0));
        lv2_atom_forge_key (&forge, urid.beatUnit);
        lv2_atom_forge_int (&forge, 4);
        lv2_atom_forge_key (&forge, urid.beatsPerBar);
        lv2_atom_forge_float (&forge, 4.0f);
        // The position object has to be closed before the note is written, or the note would land
        // inside the object instead of following it in the sequence.
        lv2_atom_forge_pop (&forge, &pos);
        // A note on for channel 1 at velocity 100, sent once and not released, so the key stays
        // held for the life of the instance. It shares time 0 with the position, which is written
        // first.
        if (! keyDown)
        {
            const uint8_t on[3] { 0x90, kKey, 100 };
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_atom (&forge, 3, urid.midiEvent);
            lv2_atom_forge_write (&forge, on, 3);
            keyDown = true;
        }
        lv2_atom_forge_pop (&forge, &seq);
        // Before a run, the size of an output atom tells the plug-in how much room it has: 65,536
        // - 8 = 65,528 bytes after the header. The plug-in replaces it with the size of what it
        // wrote, so it is set again every cycle.
        auto* o = reinterpret_cast<LV2_Atom_Sequence*> (out.data());
        o->atom.type = urid.sequence;
        o->atom.size = (uint32_t) (out.size() * 8 - sizeof (LV2_Atom));
        lilv_instance_run (instance, kBlock);
        // Moved on only after the run, so that the position sent describes the first sample of the
        // block being rendered.
        frame += kBlock;
        benchmark::DoNotOptimize (left[17]);
        benchmark::DoNotOptimize (o->atom.size);
    }
    // Largest absolute sample of the left channel in the last block alone; BM_Cost collects the
    // maximum over the warm-up.
    float peak() const
    {
        float p = 0.0f;
        for (float v : left)
            p = std::max (p, std::abs (v));
        return p;
    }

    // The instance is null when open() could not create it, and then there is nothing to release.
    // It is freed before the buffers it is connected to, since members are destroyed after this
    // body.
    ~HostedLv2()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }
};

// The same processor with no wrapper around it: the program chosen, the key held from the start,
// the same rolling transport.
struct DirectProcessor
{
    // Gives the processor the position that HostedLv2::cycle writes as atoms, from the same
    // formula. At frame 144,000 that is beat 6, with the last bar starting at beat 4.
    struct Transport : juce::AudioPlayHead
    {
        int64_t frame = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo p;
            p.setIsPlaying (true);
            p.setBpm (kBpm);
            p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            p.setTimeInSamples (frame);
            const double beat = (double) frame / kRate * kBpm / 60.0;
            p.setPpqPosition (beat);
            p.setPpqPositionOfLastBarStart (std::floor (beat / 4.0) * 4.0);
            return p;
        }
    };
    // Declared ahead of the processor so that JUCE is initialised before the processor is built
    // and shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    Transport transport;
    juce::AudioBuffer<float> buf { 2, kBlock };
    juce::MidiBuffer midi;
    bool keyDown = false;

    // The position in qm::presets() is used as the program number, so the two orders must agree.
    // Program and play head are in place before prepareToPlay. False means that no preset has the
    // name.
    bool open()
    {
        const auto& all = qm::presets();
        const auto found = std::find_if (all.begin(), all.end(), [] (const qm::Preset& p) { return programName == p.name; });
        if (found == all.end())
            return false;
        proc.setCurrentProgram ((int) (found - all.begin()));
        proc.setPlayHead (&transport);
        proc.prepareToPlay (kRate, kBlock);
        return true;
    }

    void cycle()
    {
        // processBlock uses the one buffer for MIDI in and out, so whatever the last block left
        // there has to go before the next.
        midi.clear();
        if (! keyDown)
        {
            // Same channel, key, velocity and sample offset as the note in HostedLv2::cycle; the
            // comparison depends on the two staying equal.
            midi.addEvent (juce::MidiMessage::noteOn (1, kKey, (juce::uint8) 100), 0);
            keyDown = true;
        }
        proc.processBlock (buf, midi);
        transport.frame += kBlock;
        benchmark::DoNotOptimize (buf.getReadPointer (0)[17]);
    }
    float peak() const { return buf.getMagnitude (0, 0, kBlock); }
};

// Each benchmark keeps one instance playing across its iterations (a session plays on); a few
// seconds are played before the timing, past the first notes' set-up; a player that stays
// silent through them is not measured (a cost of doing nothing says nothing).
template <typename Player>
void BM_Cost (benchmark::State& state)
{
    // Player needs open(), cycle() and peak(). Each call of this function builds a new one, so the
    // loading and warm-up below are repeated but stay outside the timed loop.
    Player player;
    if (! player.open())
    {
        state.SkipWithError (("cannot load \"" + programName + "\"").c_str());
        return;
    }
    float loudest = 0.0f;
    // 3 * 47 = 141 cycles, a little over 3 s of audio.
    for (int i = 0; i < 3 * kBlocksPerIteration; ++i)
    {
        player.cycle();
        loudest = std::max (loudest, player.peak());
    }
    // 0.01 is -40 dB relative to full scale. A round skipped here is marked as an error, and
    // RoundsReporter leaves it out of the median.
    if (! (loudest > 0.01f))
    {
        state.SkipWithError ("silent: the program did not play");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < kBlocksPerIteration; ++i)
            player.cycle();
    const double samples = (double) state.iterations() * kBlocksPerIteration * kBlock;
    // The rate is billions of samples per second, and its inverse is nanoseconds per sample: an
    // iteration of 48,128 samples taking 2 ms gives about 41.6.
    state.counters["ns_per_sample"] = benchmark::Counter (samples / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s PATH/Quillmor.lv2 QUILLMOR_URI [PROGRAM] [benchmark options]\n", argv[0]);
        return 2;
    }
    int firstOption = 3;
    // A third argument is the program name unless it starts with two dashes;
    // "--benchmark_filter=lv2" there leaves the default program and counts as the first option.
    if (argc >= 4 && std::string (argv[3]).rfind ("--", 0) != 0)
    {
        programName = argv[3];
        firstOption = 4;
    }
    world = lilv_world_new();
    std::string bundle = argv[1];
    // A bundle's URI names a directory and has to end in a slash.
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    LilvNode* uri = lilv_new_uri (world, argv[2]);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", argv[2], argv[1]);
        return 2;
    }

    constexpr int kRounds = 5;
    // Registration order is running order, so the engine and LV2 rounds alternate. The part of the
    // name before "/round" is the key under which the medians are looked up below.
    for (int round = 0; round < kRounds; ++round)
    {
        benchmark::RegisterBenchmark (("BM_Cost/engine/round" + std::to_string (round)).c_str(), BM_Cost<DirectProcessor>)
            ->Unit (benchmark::kMillisecond)->MinTime (1.0);
        benchmark::RegisterBenchmark (("BM_Cost/lv2/round" + std::to_string (round)).c_str(), BM_Cost<HostedLv2>)
            ->Unit (benchmark::kMillisecond)->MinTime (1.0);
    }
    // Bundle path, URI and program name are left out, so that the benchmark library sees only its
    // own options.
    std::vector<char*> benchArgv { argv[0] };
    for (int i = firstOption; i < argc; ++i)
        benchArgv.push_back (argv[i]);
    int benchArgc = (int) benchArgv.size();
    benchmark::Initialize (&benchArgc, benchArgv.data());
    lv2bench::RoundsReporter reporter ("ns_per_sample");
    benchmark::RunSpecifiedBenchmarks (&reporter);
    // A side with no usable round, because it was filtered out or skipped, has an empty list and a
    // median of 0. The ratio is then not printed and the exit code is 1.
    const double engine = lv2bench::RoundsReporter::median (reporter.rounds["BM_Cost/engine"]);
    const double host = lv2bench::RoundsReporter::median (reporter.rounds["BM_Cost/lv2"]);
    if (engine > 0.0 && host > 0.0)
        std::printf ("\"%s\", cycles of %d at 48 kHz: engine %.1f ns a sample, through the LV2 on lilv %.1f ns a sample "
                     "(medians of %d interleaved rounds); host / engine: %.3f\n",
                     programName.c_str(), kBlock, engine, host, kRounds, host / engine);
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    return engine > 0.0 && host > 0.0 ? 0 : 1;
}
