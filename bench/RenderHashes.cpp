// For developers: a fingerprint of what every factory program renders, on both render paths, and
// of the state each saves. A change meant to leave the sound alone (a faster loop, a moved stage)
// must leave every line the same:
//   quillmor-render-hashes > before.txt; (change, build); quillmor-render-hashes | diff before.txt -
#include "plugin/PluginProcessor.h"
#include <cstdio>

namespace
{
uint64_t fnv (const void* data, size_t bytes, uint64_t h = 1469598103934665603ull)
{
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Three seconds at 48 kHz in blocks of 512, a key held from the start, as the render benchmarks play.
uint64_t renderHash (int program, int seed, qm::BassEngine::RenderPath path, uint64_t& stateHash)
{
    QuillmorProcessor proc;
    proc.setCurrentProgram (program);
    proc.riff().setSeed ((uint32_t) seed);
    proc.riff().regenerate();
    proc.setRenderPath (path);
    proc.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    uint64_t h = 1469598103934665603ull;
    for (int block = 0; block < 48000 * 3 / 512; ++block)
    {
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        proc.processBlock (buf, midi);
        for (int c = 0; c < 2; ++c)
            h = fnv (buf.getReadPointer (c), sizeof (float) * 512, h);
    }
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    stateHash = fnv (state.getData(), state.getSize());
    return h;
}

// The program played as keys, in blocks of 256, with the phrase the speed comparison plays
// (eighths climbing C1 to C3, each held 5,000 of 6,000 samples): notes that glide from the last
// one's release, and MIDI in the middle of blocks.
uint64_t keysHash (int program, qm::BassEngine::RenderPath path)
{
    static constexpr int kNotes[] = { 24, 31, 36, 39, 43, 48 };
    constexpr int kBlock = 256, kEvery = 6000, kHeld = 5000;
    QuillmorProcessor proc;
    proc.setCurrentProgram (program);
    proc.setParam (qm::ID::playMode, 3.0f);
    proc.setRenderPath (path);
    proc.prepareToPlay (48000, kBlock);
    juce::AudioBuffer<float> buf (2, kBlock);
    juce::MidiBuffer midi;
    uint64_t h = 1469598103934665603ull;
    for (int start = 0; start < 48000 * 3; start += kBlock)
    {
        midi.clear();
        for (int t = start; t < start + kBlock; ++t)
            if (t % kEvery == 0 || t % kEvery == kHeld)
            {
                const int note = kNotes[(t / kEvery) % 6];
                midi.addEvent (t % kEvery == 0 ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note),
                               t - start);
            }
        proc.processBlock (buf, midi);
        for (int c = 0; c < 2; ++c)
            h = fnv (buf.getReadPointer (c), sizeof (float) * kBlock, h);
    }
    return h;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI init;
    const bool fused = qm::BassEngine::cpuHasFusedPath();
    QuillmorProcessor names;
    for (int program = 0; program < names.getNumPrograms(); ++program)
        for (int seed : { 1, 7 })
        {
            uint64_t state = 0;
            const uint64_t base = renderHash (program, seed, qm::BassEngine::RenderPath::baseline, state);
            const uint64_t fast = fused ? renderHash (program, seed, qm::BassEngine::RenderPath::fused, state) : 0;
            std::printf ("%-18s seed %d  baseline %016llx  fused %016llx  state %016llx\n", names.getProgramName (program).toRawUTF8(), seed,
                         (unsigned long long) base, (unsigned long long) fast, (unsigned long long) state);
        }
    for (int program = 0; program < names.getNumPrograms(); ++program)
    {
        const uint64_t base = keysHash (program, qm::BassEngine::RenderPath::baseline);
        const uint64_t fast = fused ? keysHash (program, qm::BassEngine::RenderPath::fused) : 0;
        std::printf ("%-18s keys    baseline %016llx  fused %016llx\n", names.getProgramName (program).toRawUTF8(), (unsigned long long) base,
                     (unsigned long long) fast);
    }
    return 0;
}
