#include "plugin/OfflineRender.h"
#include "engine/TruePeak.h"
#include <algorithm>
#include <cmath>

namespace
{
// The host side of an offline render: a transport that plays from 0 at a fixed tempo.
struct SimulatedPlayHead : juce::AudioPlayHead
{
    double bpm = 120.0, rate = 48000.0;
    juce::int64 sample = 0;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (sample);
        info.setTimeInSeconds ((double) sample / rate);
        info.setPpqPosition ((double) sample / rate * bpm / 60.0);
        info.setIsPlaying (playing);
        return info;
    }
};
} // namespace

OfflineRenderResult renderRiff (QuillmorProcessor& proc, const OfflineRenderSpec& spec, juce::AudioFormatWriter& writer,
                                const std::function<bool()>& writeFailed, const std::function<bool (double)>& progress)
{
    SimulatedPlayHead head;
    head.bpm = spec.tempo;
    head.rate = spec.rate;
    proc.setPlayHead (&head);
    // A render is audio: "MIDI out only" mutes the live instrument, never a bounce of it.
    proc.setMidiOutOnly (false);
    proc.setPlayConfigDetails (0, 2, spec.rate, spec.block);
    proc.prepareToPlay (spec.rate, spec.block);

    OfflineRenderResult r;
    r.bars = proc.riff().pattern.bars;
    r.key = (int) proc.param (qm::ID::key);
    const int autoRoot = r.key + 12 * (int) (proc.param (qm::ID::rootOct) + 1.0f);
    r.root = spec.hold ? spec.root.value_or (autoRoot) : autoRoot;
    const double riffSeconds = (double) spec.loops * r.bars * 4.0 * 60.0 / spec.tempo;
    r.riffSamples = (juce::int64) std::llround (riffSeconds * spec.rate);
    // The tail runs until the output has stayed under -90 dBFS for 100 ms (at most a minute), or
    // for the time asked for: a long release is never cut off, a short one not padded.
    constexpr double kAutoTailCapSeconds = 60.0;
    const auto tailSamples = (juce::int64) std::llround ((spec.tail ? *spec.tail : kAutoTailCapSeconds) * spec.rate);
    // The higher qualities delay the output. Following the transport the riff plays that far
    // ahead of it, as in a host, so the file starts on the riff's first sample and the transport
    // stops that much before the riff's end; a held key starts at once, and the delay's first
    // samples are dropped and as many more rendered.
    const int delay = proc.getLatencySamples();
    const int latency = spec.hold ? delay : 0;
    const auto riffEnd = spec.hold ? r.riffSamples : std::max<juce::int64> (0, r.riffSamples - delay);
    const auto total = r.riffSamples + tailSamples + latency;
    const float silence = std::pow (10.0f, -90.0f / 20.0f);
    const auto silentRunWanted = (juce::int64) std::llround (0.1 * spec.rate);
    juce::int64 silentRun = 0;
    qm::TruePeakMeter truePeak[2];

    juce::AudioBuffer<float> buffer (2, spec.block);
    juce::MidiBuffer midi;
    for (juce::int64 pos = 0; pos < total;)
    {
        int n = (int) std::min<juce::int64> (spec.block, total - pos);
        // The transport stops at the riff's end to the sample, as a host's bounce range ends: a
        // block running past it would let the next loop's first note sound for as long as the
        // block lasts, so the tail would depend on the block size.
        if (! spec.hold && pos < riffEnd)
            n = (int) std::min<juce::int64> (n, riffEnd - pos);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        midi.clear();
        head.sample = pos;
        head.playing = ! spec.hold && pos < riffEnd;
        if (spec.hold && pos == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, r.root, (juce::uint8) 100), 0);
        if (riffEnd >= pos && riffEnd < pos + n)
        {
            // The riff ends here: a key goes up, or the transport stops and sends all-notes-off like a host.
            const int at = (int) (riffEnd - pos);
            midi.addEvent (spec.hold ? juce::MidiMessage::noteOff (1, r.root) : juce::MidiMessage::controllerEvent (1, 123, 0), at);
        }
        proc.processBlock (buffer, midi);
        // An automatic tail ends on the sample where the output has been quiet for long enough,
        // not at the end of the block that sample falls in.
        const int skip = (int) std::clamp<juce::int64> (latency - pos, 0, n);
        int keep = n;
        bool quietEnough = false;
        for (int k = skip; k < n && ! quietEnough; ++k)
        {
            silentRun = std::max (std::abs (buffer.getSample (0, k)), std::abs (buffer.getSample (1, k))) < silence ? silentRun + 1 : 0;
            quietEnough = ! spec.tail && pos + k + 1 - latency >= r.riffSamples && silentRun >= silentRunWanted;
            if (quietEnough)
                keep = k + 1;
        }
        r.peak = std::max (r.peak, buffer.getMagnitude (skip, keep - skip));
        for (int ch = 0; ch < 2; ++ch)
            r.truePeak = std::max (r.truePeak, truePeak[ch].process (buffer.getReadPointer (ch) + skip, keep - skip));
        if (! writer.writeFromAudioSampleBuffer (buffer, skip, keep - skip) || (writeFailed && writeFailed()))
        {
            r.stopped = true;
            break;
        }
        r.rendered = std::max<juce::int64> (0, pos + keep - latency);
        pos += n;
        if (quietEnough)
            break;
        if (progress && ! progress (std::min (1.0, (double) r.rendered / (double) std::max<juce::int64> (1, r.riffSamples))))
        {
            r.stopped = true;
            break;
        }
    }
    proc.setPlayHead (nullptr);
    return r;
}

std::string renderStateToWavFile (const juce::MemoryBlock& state, const OfflineRenderSpec& spec, const juce::File& target,
                                  const std::function<bool (double)>& progress)
{
    auto proc = std::make_unique<QuillmorProcessor>();
    if (auto why = proc->restoreState (state.getData(), state.getSize()); ! why.empty())
        return "the state was refused: " + why;
    proc->setParam (qm::ID::playMode, spec.hold ? 0.0f : 2.0f);

    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (static_cast<juce::FileOutputStream*> (stream.get())->failedToOpen())
            return "cannot write " + temp.getFile().getFullPathName().toStdString();
        auto* fileStream = static_cast<juce::FileOutputStream*> (stream.get());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), spec.rate, 2, 24, {}, 0));
        if (writer == nullptr)
            return "cannot write a WAV file";
        stream.release(); // the writer owns it now
        const auto result = renderRiff (*proc, spec, *writer, [fileStream] { return fileStream->getStatus().failed(); }, progress);
        if (result.stopped)
            return "stopped";
        writer.reset(); // completes the header
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot write " + target.getFullPathName().toStdString();
    return {};
}
