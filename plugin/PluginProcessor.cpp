#include "plugin/PluginProcessor.h"
#include "plugin/PluginEditor.h"
#include "generator/Styles.h"
#include <algorithm>
#include <cmath>
#include <cstring>

const char* const QuillmorProcessor::listenedIds[qm::RiffSnapshot::kGenSettings] = {
    qm::ID::style, qm::ID::scale, qm::ID::harmony, qm::ID::bars, qm::ID::density,
    qm::ID::octaves, qm::ID::slides, qm::ID::accents, qm::ID::complexity
};

QuillmorProcessor::QuillmorProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", qm::createLayout())
{
    for (int i = 0; i < qm::kNumParams; ++i)
    {
        raw[(size_t) i] = apvts.getRawParameterValue (qm::paramId (i));
        ranges[(size_t) i] = apvts.getParameterRange (qm::paramId (i));
        jassert (raw[(size_t) i] != nullptr);
    }
    keyboardEvents.ensureSize (kKeyboardEventBytes);
    waveSession.edited = [this] {
        presetEdited.store (true);
        riffSession.commit();
    };
    riffSession.regenerate();
    for (int i = 0; i < qm::kNumParams; ++i)
    {
        auto& w = watches[(size_t) i];
        w.owner = this;
        w.riffSetting = std::any_of (std::begin (listenedIds), std::end (listenedIds),
                                     [i] (const char* id) { return std::strcmp (id, qm::paramId (i)) == 0; });
        w.soundSetting = SoundCompare::isSoundParam (qm::paramId (i));
        apvts.addParameterListener (qm::paramId (i), &w);
    }
    riffSession.resetHistory();
    bass.clock.midiOut.enabled = true;
    if (wrapperType == wrapperType_Standalone)
        hostTransport.enableOwnTransport();
    startTimer (50);
}

QuillmorProcessor::~QuillmorProcessor()
{
    stopTimer();
    for (int i = 0; i < qm::kNumParams; ++i)
        apvts.removeParameterListener (qm::paramId (i), &watches[(size_t) i]);
}

double QuillmorProcessor::getTailLengthSeconds() const
{
    // The release is a one-pole of a quarter of the Release time; the voice falls silent when its
    // level has gone from its peak (1.25, the attack's overshoot) to 1e-4. The width's delay, the
    // growl's formants and the output filters ring a little after it.
    constexpr double kOutputChainRing = 0.35; // measured: up to 0.24 s after a 5 ms release
    const double releaseTau = 0.25 * juce::jlimit (0.003, 2.0, (double) readParam (qm::Param::ampR));
    return releaseTau * std::log (1.25 / 1.0e-4) + kOutputChainRing;
}

void QuillmorProcessor::setMidiOutOnly (bool on)
{
    if (midiOnly.exchange (on) != on)
        notifyNonParameterStateChanged();
}

const char* QuillmorProcessor::qualityName (int q)
{
    static const char* const names[kNumQualities] = { "Standard", "HQ", "Ultra" };
    return names[juce::jlimit (0, kNumQualities - 1, q)];
}

void QuillmorProcessor::setQuality (int q)
{
    q = juce::jlimit (0, kNumQualities - 1, q);
    if (qualityMode.exchange (q) != q)
    {
        reportLatency();
        notifyNonParameterStateChanged();
    }
}

void QuillmorProcessor::reportLatency()
{
    setLatencySamples (qm::BassEngine::latencyAt (sampleRate, qualityMode.load()));
}

void QuillmorProcessor::notifyNonParameterStateChanged()
{
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

bool QuillmorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

juce::AudioProcessorEditor* QuillmorProcessor::createEditor() { return new QuillmorEditor (*this); }

// --- parameters -----------------------------------------------------------

float QuillmorProcessor::readParam (qm::Param p) const
{
    const auto i = (size_t) p;
    const float v = raw[i]->load (std::memory_order_relaxed);
    const auto& r = ranges[i];
    // Host values are untrusted: keep them inside the range, NaN included.
    if (! (v >= r.start))
        return r.start;
    return v > r.end ? r.end : v;
}

float QuillmorProcessor::param (const char* id) const
{
    for (int i = 0; i < qm::kNumParams; ++i)
        if (std::strcmp (qm::paramId (i), id) == 0)
            return readParam ((qm::Param) i);
    return 0.0f;
}

void QuillmorProcessor::setParam (const char* id, float realValue)
{
    if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

// Any thread (host automation calls it on the audio thread): only flags, for the next tick.
void QuillmorProcessor::parameterMoved (bool riffSetting, bool soundSetting)
{
    if (riffSetting)
        regenRequested.store (true, std::memory_order_release);
    soundChanged.store (true, std::memory_order_release);
    if (soundSetting)
        presetEdited.store (true, std::memory_order_relaxed);
}

void QuillmorProcessor::timerCallback() { settingsTick (juce::Time::getMillisecondCounter()); }

void QuillmorProcessor::settingsTick (juce::uint32 nowMs)
{
    waveSession.rebuildIfRequested();
    const bool regen = regenRequested.exchange (false);
    const bool changed = soundChanged.exchange (false);
    if (regen || changed)
        riffSession.settingsChanged (regen, nowMs);
}

// --- what the riff session asks of the processor ----------------------------------

qm::GenParams QuillmorProcessor::generatorSettings() const
{
    using qm::Param;
    qm::GenParams p;
    p.style = (int32_t) readParam (Param::style);
    p.scale = (int32_t) readParam (Param::scale);
    p.harmony = (int32_t) readParam (Param::harmony);
    const int b = (int) readParam (Param::bars);
    p.bars = b == 0 ? 1 : (b == 1 ? 2 : 4);
    p.density = readParam (Param::density);
    p.octaves = readParam (Param::octaves);
    p.slides = readParam (Param::slides);
    p.accents = readParam (Param::accents);
    p.complexity = readParam (Param::complexity);
    return p;
}

void QuillmorProcessor::captureSound (qm::RiffSnapshot& s) const
{
    s.wave = waveSession.data();
    for (int i = 0; i < qm::RiffSnapshot::kGenSettings; ++i)
        s.gen[i] = param (listenedIds[i]);
    static_assert (qm::RiffSnapshot::kParams == qm::kNumParams, "one value per parameter");
    for (int i = 0; i < qm::kNumParams; ++i)
        s.params[i] = raw[(size_t) i]->load();
    s.program = currentProgram;
    const auto preset = userPreset();
    s.presetName = preset.name;
    s.presetFile = preset.file;
    s.presetEdited = presetEdited.load();
}

void QuillmorProcessor::applyGeneratorSettings (const float* gen)
{
    // Each tells the host of its own value, and would ask for a new riff, which the riff that
    // comes with the settings replaces. A value that is no number keeps the setting as it is.
    for (int i = 0; i < qm::RiffSnapshot::kGenSettings; ++i)
        if (! std::isnan (gen[i]))
            setParam (listenedIds[i], gen[i]);
    regenRequested.store (false);
}

void QuillmorProcessor::restoreSound (const qm::RiffSnapshot& s)
{
    for (int i = 0; i < qm::kNumParams; ++i)
        if (raw[(size_t) i]->load() != s.params[i])
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (qm::paramId (i))))
                p->setValueNotifyingHost (qm::exactNormalised (*p, s.params[i]));
    regenRequested.store (false);
    currentProgram = s.program;
    waveSession.replace (s.wave);
    setUserPreset (s.presetName, s.presetFile);
    presetEdited.store (s.presetEdited); // after the parameters, which set it
}

// --- audio -----------------------------------------------------------------------

void QuillmorProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (newSampleRate >= 1000.0 && newSampleRate <= 1536000.0) ? newSampleRate : 48000.0;
    published.sampleRate.store (sampleRate);
    bass.prepare (sampleRate);
    reportLatency();
    // Mono outputs render the right channel here; larger blocks than announced are rendered in chunks.
    scratchRight.assign ((size_t) juce::jmax (maximumBlockSize, kMinScratch), 0.0f);
    catchUpLeft.assign ((size_t) qm::BassEngine::latencyAt (sampleRate, 2), 0.0f);
    catchUpRight.assign (catchUpLeft.size(), 0.0f);
    keyboardEvents.ensureSize (kKeyboardEventBytes);
    riffSession.exchange().takeLatest (bass.clock.pattern);
    keyboardState.reset();
}

void QuillmorProcessor::copySettingsToEngine()
{
    using qm::Param;
    auto& e = bass.settings;
    auto f = [this] (Param p) { return readParam (p); };
    auto i = [this] (Param p) { return (int) readParam (p); };
    e.wtLevel = f (Param::wtLevel);
    e.wtOct = i (Param::wtOct);
    e.warp = f (Param::warp);
    e.fold = f (Param::fold);
    e.unison = i (Param::unison);
    e.uniDetune = f (Param::uniDetune);
    e.osc2Shape = i (Param::osc2Shape);
    e.osc2Level = f (Param::osc2Level);
    e.osc2Semi = i (Param::osc2Semi);
    e.osc2Detune = f (Param::osc2Detune);
    e.subLevel = f (Param::subLevel);
    e.subOct = i (Param::subOct) == 0 ? -1 : -2;
    e.subShape = i (Param::subShape);
    e.noise = f (Param::noise);
    e.cutoff = f (Param::cutoff);
    e.reso = f (Param::reso);
    e.envAmt = f (Param::envAmt);
    e.fDecay = f (Param::fDecay);
    e.accentAmt = f (Param::accentAmt);
    e.keyTrack = f (Param::keyTrack);
    e.drive = f (Param::drive);
    e.ampA = f (Param::ampA);
    e.ampD = f (Param::ampD);
    e.ampS = f (Param::ampS);
    e.ampR = f (Param::ampR);
    e.glide = f (Param::glide);
    e.lfoDiv = i (Param::lfoDiv);
    e.lfoShape = i (Param::lfoShape);
    e.wobbleCut = f (Param::wobbleCut);
    e.wobbleGrowl = f (Param::wobbleGrowl);
    e.growlMix = f (Param::growlMix);
    e.vowel = f (Param::vowel);
    e.distType = i (Param::distType);
    e.distDrive = f (Param::distDrive);
    e.distMix = f (Param::distMix);
    e.subKeep = f (Param::subKeep);
    e.width = f (Param::width);
    const float db = f (Param::output);
    if (db != outputDb)
    {
        outputDb = db;
        outputGain = db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
    }
    e.output = outputGain;
    e.playMode = i (Param::playMode);
    e.key = i (Param::key);
    e.scale = i (Param::scale);
    e.gate = f (Param::gate);
    e.swing = f (Param::swing);
    e.rootOct = f (Param::rootOct);
    e.styleSwing = qm::styleSwingAmount (i (Param::style));
    e.quality = qualityMode.load (std::memory_order_relaxed);
}

void QuillmorProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    bass.clock.midiOut.clearEvents();
    bass.clock.midiOut.allOff (0);
    liveMidi.releaseWaiting();
    liveMidi.beginBlock (0);
    liveMidi.gather (bass.clock.midiOut, 0);
    liveMidi.write (midi, buffer.getNumSamples());
}

void QuillmorProcessor::catchUp (double hostBeat, int samples, const qm::TableSet& set)
{
    // The transport starts or jumps: the riff plays from the host's position for as long as the
    // output is delayed, unheard, so that what comes out from this block on is the position's own
    // (its first note too) and runs as Standard's does from there. Its notes go out at once.
    bass.setTransport (hostBeat, true);
    samples = std::min (samples, (int) catchUpLeft.size());
    if (samples <= 0)
        return; // not prepared yet: nothing to catch up with
    if (midiOnly.load (std::memory_order_relaxed))
        bass.processClockOnly (samples);
    else
        bass.process (catchUpLeft.data(), catchUpRight.data(), samples, set);
    liveMidi.gather (bass.clock.midiOut, -samples);
}

void QuillmorProcessor::renderStretch (float* left, float* right, int start, int end, const qm::TableSet& set)
{
    if (midiOnly.load (std::memory_order_relaxed))
    {
        // Only the riff clock runs: its MIDI goes out, the synth is silent and costs nothing.
        bass.processClockOnly (end - start);
        liveMidi.gather (bass.clock.midiOut, start);
        std::fill (left + start, left + end, 0.0f);
        if (right != nullptr)
            std::fill (right + start, right + end, 0.0f);
        peakHold = 0.0f;
        return;
    }
    if (right != nullptr)
    {
        bass.process (left + start, right + start, end - start, set);
        liveMidi.gather (bass.clock.midiOut, start);
        if (bass.lastCallSilent && peakHold == 0.0f)
            return; // silence into a zero peak leaves it zero
        // The louder side first: it does not wait for the running peak, so only a multiply and
        // one comparison carry from sample to sample.
        float peak = peakHold;
        for (int k = start; k < end; ++k)
            peak = std::max (peak * 0.9995f, std::max (std::abs (left[k]), std::abs (right[k])));
        peakHold = peak;
        return;
    }
    // One output channel: render the right side into scratch, a chunk at a time, and fold.
    const int cap = (int) scratchRight.size();
    float* r = scratchRight.data();
    for (int a = start; a < end; a += cap)
    {
        const int len = std::min (cap, end - a);
        bass.process (left + a, r, len, set);
        liveMidi.gather (bass.clock.midiOut, a);
        float peak = peakHold;
        for (int k = 0; k < len; ++k)
        {
            left[a + k] = 0.5f * (left[a + k] + r[k]);
            peak = std::max (std::max (peak * 0.9995f, std::abs (left[a + k])), std::abs (r[k]));
        }
        peakHold = peak;
    }
}

// audio thread: reads the raw bytes, so no message is ever copied.
void QuillmorProcessor::handleMidi (const juce::uint8* data, int numBytes)
{
    if (numBytes < 1 || data[0] >= 0xF0)
        return; // system messages (SysEx, clock, transport) play no part here
    const int type = data[0] & 0xF0;
    const int d1 = numBytes > 1 ? (data[1] & 0x7F) : 0;
    const int d2 = numBytes > 2 ? (data[2] & 0x7F) : 0;
    if (type == 0x90 && d2 > 0)
        bass.noteOn (d1, d2);
    else if (type == 0x80 || type == 0x90)
        bass.noteOff (d1);
    else if (type == 0xB0 && (d1 == 120 || d1 == 123))
        bass.allNotesOff();
    else if (type == 0xE0)
        bass.pitchWheel (d1 | (d2 << 7));
}

void QuillmorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // audio thread: never blocks, never allocates.
    juce::ScopedNoDenormals noDenormals;
    const auto t0 = juce::Time::getHighResolutionTicks();
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // The riff plays the latency ahead of the host's position and its live MIDI goes out as late
    // as the audio, so both land where the song has them: a host compensates an instrument's
    // latency by its notes and its output, not by the position it sends.
    const int latency = qm::BassEngine::latencyAt (sampleRate, qualityMode.load (std::memory_order_relaxed));
    liveMidi.beginBlock (latency);
    if (n <= 0 || channels <= 0)
    {
        midi.clear(); // what comes out is the riff's MIDI, never the host's echoed
        return;
    }

    // The on-screen keyboard's events go to a buffer of our own, sized in advance, and the host's
    // notes light up its keys. Only messages that fit a MidiMessage's inline storage are copied:
    // a longer one (SysEx) would allocate, and it plays no part here anyway.
    keyboardEvents.clear();
    keyboardState.processNextMidiBuffer (keyboardEvents, 0, n, true);
    for (const auto meta : midi)
        if (meta.numBytes > 0 && meta.numBytes <= 3)
            keyboardState.processNextMidiEvent (juce::MidiMessage (meta.data, meta.numBytes, 0.0));

    if (riffSession.exchange().take (bass.clock.pattern, generatorSettings()))
        bass.clock.midiOut.invalidate();

    const auto position = hostTransport.follow (getPlayHead(), bass.clock.beatPos);
    published.transportRunning.store (position.playing, std::memory_order_relaxed);

    copySettingsToEngine();
    const double tempo = position.tempo;
    bass.clock.bpm = (tempo > 20.0 && tempo <= 1000.0) ? tempo : (tempo > 1000.0 ? 1000.0 : 120.0);
    published.tempo.store (bass.clock.bpm, std::memory_order_relaxed);
    const qm::TableSet& set = waveSession.tables().claim();
    double beat = position.playing ? position.ppq : bass.clock.freeBeatPos;
    if (position.playing && position.fromHost && latency > 0)
    {
        beat += (double) latency / sampleRate * bass.clock.bpm / 60.0;
        // ("Keys only" follows no transport: what the keys play is not cut short.)
        if ((! bass.clock.hostPlaying || ! bass.clock.agrees (beat, (float) sampleRate)) && bass.settings.playMode != 3)
            catchUp (position.ppq, latency, set);
    }
    bass.setTransport (beat, position.playing);

    float* left = buffer.getWritePointer (0);
    float* right = (channels >= 2) ? buffer.getWritePointer (1) : nullptr;
    // The host's events and the on-screen keyboard's, merged in time order.
    int start = 0;
    auto host = midi.cbegin(), keys = keyboardEvents.cbegin();
    const auto hostEnd = midi.cend(), keysEnd = keyboardEvents.cend();
    while (host != hostEnd || keys != keysEnd)
    {
        const bool fromHost = keys == keysEnd || (host != hostEnd && (*host).samplePosition <= (*keys).samplePosition);
        const auto meta = fromHost ? *host++ : *keys++;
        const int pos = juce::jlimit (0, n, meta.samplePosition);
        if (pos > start)
        {
            renderStretch (left, right, start, pos, set);
            start = pos;
        }
        handleMidi (meta.data, meta.numBytes);
    }
    if (start < n)
        renderStretch (left, right, start, n, set);
    liveMidi.write (midi, n); // the host's events are replaced by the riff's own

    published.outputPeak.store (peakHold, std::memory_order_release);
    published.amp.store (bass.voice.ampLevel, std::memory_order_release);
    published.root.store (bass.shownRoot(), std::memory_order_release);
    published.step.store (bass.shownStep(), std::memory_order_release);

    const double elapsed = (double) (juce::Time::getHighResolutionTicks() - t0)
                           / (double) juce::Time::getHighResolutionTicksPerSecond();
    const float x = (float) (elapsed / ((double) n / sampleRate));
    loadAvg = std::fmaf (0.05f, x - loadAvg, loadAvg);
    published.cpuLoad.store (loadAvg, std::memory_order_release);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QuillmorProcessor(); }
