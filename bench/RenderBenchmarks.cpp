#include "plugin/PluginProcessor.h"
#include <benchmark/benchmark.h>

namespace
{
// processBlock at 48 kHz in blocks of 512, a held key playing the program's riff.
void renderProgram (benchmark::State& state, int program, bool playNote,
                    std::initializer_list<std::pair<const char*, float>> settings = {},
                    qm::BassEngine::RenderPath path = qm::BassEngine::cpuHasFusedPath() ? qm::BassEngine::RenderPath::fused
                                                                                        : qm::BassEngine::RenderPath::baseline,
                    bool midiOutOnly = false, int quality = 0)
{
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    if (program >= 0)
        proc.setCurrentProgram (program);
    for (const auto& [id, value] : settings)
        proc.setParam (id, value);
    proc.riff().setSeed (1);
    proc.riff().regenerate();
    proc.setRenderPath (path);
    proc.setMidiOutOnly (midiOutOnly);
    proc.setQuality (quality);
    proc.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    if (playNote)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    proc.processBlock (buf, midi);
    for (auto _ : state)
    {
        midi.clear();
        proc.processBlock (buf, midi);
        benchmark::DoNotOptimize (buf.getReadPointer (0)[17]);
    }
    const double samples = (double) state.iterations() * 512.0;
    // Rates are per CPU second: samples / 1e9 per second inverted is nanoseconds per sample,
    // and audio seconds per CPU second is the real-time factor.
    state.counters["ns_per_sample"] = benchmark::Counter (samples / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / 48000.0, benchmark::Counter::kIsRate);
}

// Init played as keys in blocks of 256, with the phrase the comparison with other synths plays
// through an LV2 host (eighths climbing C1 to C3, each held 5,000 of 6,000 samples, so each note
// glides from the last one's release): the same processBlock without the host around it.
void BM_Render_InitKeys (benchmark::State& state)
{
    static constexpr int kNotes[] = { 24, 31, 36, 39, 43, 48 };
    constexpr int kBlock = 256, kEvery = 6000, kHeld = 5000;
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    proc.setParam (qm::ID::playMode, 3.0f);
    proc.prepareToPlay (48000, kBlock);
    juce::AudioBuffer<float> buf (2, kBlock);
    juce::MidiBuffer midi;
    int64_t t0 = 0;
    for (auto _ : state)
    {
        midi.clear();
        for (int64_t t = t0; t < t0 + kBlock; ++t)
            if (t % kEvery == 0 || t % kEvery == kHeld)
            {
                const int note = kNotes[(t / kEvery) % 6];
                midi.addEvent (t % kEvery == 0 ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note),
                               (int) (t - t0));
            }
        proc.processBlock (buf, midi);
        benchmark::DoNotOptimize (buf.getReadPointer (0)[17]);
        t0 += kBlock;
    }
    const double samples = (double) state.iterations() * kBlock;
    state.counters["ns_per_sample"] = benchmark::Counter (samples / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Render_Init (benchmark::State& s) { renderProgram (s, 0, true); }
void BM_Render_BrostepWobble (benchmark::State& s) { renderProgram (s, 6, true); }
void BM_Render_HooverReese (benchmark::State& s) { renderProgram (s, 17, true); }
void BM_Render_Idle (benchmark::State& s) { renderProgram (s, 0, false); }
// "MIDI out only": the same riff, only its clock and its MIDI.
void BM_Render_BrostepMidiOutOnly (benchmark::State& s)
{
    renderProgram (s, 6, true, {}, qm::BassEngine::cpuHasFusedPath() ? qm::BassEngine::RenderPath::fused : qm::BassEngine::RenderPath::baseline,
                   true);
}

// One stage at a time on top of Init, so that a slower stage shows by name.
void BM_Render_Distortion (benchmark::State& s)
{
    renderProgram (s, 0, true, { { qm::ID::distType, (float) s.range (0) }, { qm::ID::distMix, 0.8f } });
}
void BM_Render_Unison (benchmark::State& s) { renderProgram (s, 0, true, { { qm::ID::unison, (float) s.range (0) } }); }

// The render loop built for every x86-64 CPU, which machines without AVX2 and FMA run.
void BM_Render_InitBaseline (benchmark::State& s) { renderProgram (s, 0, true, {}, qm::BassEngine::RenderPath::baseline); }
void BM_Render_BrostepBaseline (benchmark::State& s)
{
    renderProgram (s, 6, true, {}, qm::BassEngine::RenderPath::baseline);
}
// Standard, HQ and Ultra side by side (range 0..2), on the fast path.
void BM_Render_InitQuality (benchmark::State& s)
{
    renderProgram (s, 0, true, {}, qm::BassEngine::cpuHasFusedPath() ? qm::BassEngine::RenderPath::fused : qm::BassEngine::RenderPath::baseline,
                   false, (int) s.range (0));
}
void BM_Render_BrostepQuality (benchmark::State& s)
{
    renderProgram (s, 6, true, {}, qm::BassEngine::cpuHasFusedPath() ? qm::BassEngine::RenderPath::fused : qm::BassEngine::RenderPath::baseline,
                   false, (int) s.range (0));
}
} // namespace

BENCHMARK (BM_Render_InitQuality)->Name ("BM_Render/Init/quality")->DenseRange (0, 2);
BENCHMARK (BM_Render_BrostepQuality)->Name ("BM_Render/BrostepWobble/quality")->DenseRange (0, 2);
BENCHMARK (BM_Render_Distortion)->Name ("BM_Render/Init/distType")->DenseRange (0, 3);
BENCHMARK (BM_Render_Unison)->Name ("BM_Render/Init/unison")->DenseRange (1, 4);

BENCHMARK (BM_Render_Init)->Name ("BM_Render/Init");
BENCHMARK (BM_Render_InitKeys)->Name ("BM_Render/Init/keys");
BENCHMARK (BM_Render_BrostepWobble)->Name ("BM_Render/BrostepWobble");
BENCHMARK (BM_Render_BrostepMidiOutOnly)->Name ("BM_Render/BrostepWobble/midiOutOnly");
BENCHMARK (BM_Render_InitBaseline)->Name ("BM_Render/Init/baseline");
BENCHMARK (BM_Render_BrostepBaseline)->Name ("BM_Render/BrostepWobble/baseline");
BENCHMARK (BM_Render_HooverReese)->Name ("BM_Render/HooverReese");
BENCHMARK (BM_Render_Idle)->Name ("BM_Render/Idle");
