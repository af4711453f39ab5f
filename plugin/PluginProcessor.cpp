#include "plugin/PluginProcessor.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginEditor.h"
#include "generator/Styles.h"
#include <cmath>
#include <cstring>

const char* const QuillmorProcessor::listenedIds[9] = { qm::ID::style,   qm::ID::scale,  qm::ID::harmony,
                                                        qm::ID::bars,    qm::ID::density, qm::ID::octaves,
                                                        qm::ID::slides,  qm::ID::accents, qm::ID::complexity };

QuillmorProcessor::QuillmorProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      pattern (qm::clearedPattern()),
      apvts (*this, nullptr, "PARAMS", qm::createLayout()),
      pendingPattern (qm::clearedPattern())
{
    for (int i = 0; i < qm::kNumParams; ++i)
    {
        raw[(size_t) i] = apvts.getRawParameterValue (qm::paramId (i));
        ranges[(size_t) i] = apvts.getParameterRange (qm::paramId (i));
        jassert (raw[(size_t) i] != nullptr);
    }
    keyboardEvents.ensureSize (kKeyboardEventBytes);
    qm::initWaveData (wave);
    rebuildWave();
    regenerate();
    for (int i = 0; i < qm::kNumParams; ++i)
        apvts.addParameterListener (qm::paramId (i), this);
    history.reset (snapshot());
    engine.clock.midiOut.enabled = true;
    if (wrapperType == wrapperType_Standalone)
        enableOwnTransport();
    startTimer (50);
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
    if (midiOutOnly.exchange (on) != on)
        notifyNonParameterStateChanged();
}

void QuillmorProcessor::setOwnTransport (bool playing, double bpm)
{
    ownTempo.store (juce::jlimit (kMinOwnTempo, kMaxOwnTempo, std::isfinite (bpm) ? bpm : 120.0));
    ownPlaying.store (playing);
}

QuillmorProcessor::~QuillmorProcessor()
{
    stopTimer();
    for (int i = 0; i < qm::kNumParams; ++i)
        apvts.removeParameterListener (qm::paramId (i), this);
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
void QuillmorProcessor::parameterChanged (const juce::String& id, float)
{
    for (auto* listened : listenedIds)
        if (id == listened)
        {
            regenRequested.store (true, std::memory_order_release);
            break;
        }
    soundChanged.store (true, std::memory_order_release);
}

void QuillmorProcessor::timerCallback() { settingsTick (juce::Time::getMillisecondCounter()); }

void QuillmorProcessor::settingsTick (juce::uint32 nowMs)
{
    if (waveChanged.exchange (false))
        rebuildWave();
    const bool regen = regenRequested.exchange (false);
    const bool changed = soundChanged.exchange (false);
    if (regen || changed)
    {
        if (regen)
            regenerate();
        // A parameter change is a step (with the riff it made); while it keeps moving, the same step.
        const bool continuing = lastStepWasSettings && nowMs - lastSettingsStepMs < kSettingsGestureMs;
        if (continuing)
            history.commitContinuing (snapshot());
        else
            recordHistory();
        lastStepWasSettings = true;
        lastSettingsStepMs = nowMs;
    }
}

RiffSnapshot QuillmorProcessor::snapshot() const
{
    static_assert (sizeof (listenedIds) / sizeof (listenedIds[0]) == RiffSnapshot::kGenSettings, "one value per setting");
    RiffSnapshot s;
    s.pattern = pattern;
    s.seed = seed;
    s.wave = wave;
    for (int i = 0; i < RiffSnapshot::kGenSettings; ++i)
        s.gen[i] = param (listenedIds[i]);
    static_assert (RiffSnapshot::kParams == qm::kNumParams, "one value per parameter");
    for (int i = 0; i < qm::kNumParams; ++i)
        s.params[i] = raw[(size_t) i]->load();
    s.program = currentProgram;
    return s;
}

void QuillmorProcessor::recordHistory()
{
    history.commit (snapshot());
    lastStepWasSettings = false; // any other change ends a settings gesture
}

void QuillmorProcessor::setGeneratorSettings (const float* gen)
{
    // Each tells the host of its own value, and would ask for a new riff, which the riff that
    // comes with the settings replaces. A value that is no number keeps the setting as it is.
    for (int i = 0; i < RiffSnapshot::kGenSettings; ++i)
        if (! std::isnan (gen[i]))
            setParam (listenedIds[i], gen[i]);
    regenRequested.store (false);
}

void QuillmorProcessor::storeSlot (int index)
{
    if (index < 0 || index >= kNumSlots)
        return;
    const auto now = snapshot();
    auto& slot = slots[(size_t) index];
    slot.used = true;
    slot.pattern = now.pattern;
    slot.seed = now.seed;
    std::copy (std::begin (now.gen), std::end (now.gen), slot.gen);
    notifyNonParameterStateChanged();
}

bool QuillmorProcessor::recallSlot (int index)
{
    if (index < 0 || index >= kNumSlots || ! slots[(size_t) index].used)
        return false;
    const auto slot = slots[(size_t) index];
    setGeneratorSettings (slot.gen);
    pattern = slot.pattern;
    seed = slot.seed;
    publishPattern();
    recordHistory();
    notifyNonParameterStateChanged();
    return true;
}

void QuillmorProcessor::clearSlot (int index)
{
    if (index < 0 || index >= kNumSlots || ! slots[(size_t) index].used)
        return;
    slots[(size_t) index] = RiffSlot {};
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::copySlot (int from, int to)
{
    if (from < 0 || from >= kNumSlots || to < 0 || to >= kNumSlots || from == to || ! slots[(size_t) from].used)
        return;
    slots[(size_t) to] = slots[(size_t) from];
    notifyNonParameterStateChanged();
}

// The host's 0-to-1 value that gives a parameter exactly this value: the plain conversion can land
// an ulp away on a skewed range, and a step back must give back the exact value (the state saves it).
float QuillmorProcessor::exactNormalised (const juce::RangedAudioParameter& p, float value)
{
    float n = p.convertTo0to1 (value);
    for (int k = 0; k < 64; ++k)
    {
        const float got = p.convertFrom0to1 (n);
        if (got == value)
            break;
        n = std::nextafter (n, got < value ? 2.0f : -1.0f);
        n = juce::jlimit (0.0f, 1.0f, n);
    }
    return n;
}

void QuillmorProcessor::restoreSnapshot (const RiffSnapshot& s)
{
    // The parameters first (each tells the host), then the riff that the settings made.
    for (int i = 0; i < qm::kNumParams; ++i)
        if (raw[(size_t) i]->load() != s.params[i])
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (qm::paramId (i))))
                p->setValueNotifyingHost (exactNormalised (*p, s.params[i]));
    regenRequested.store (false);
    currentProgram = s.program;
    pattern = s.pattern;
    seed = s.seed;
    wave = s.wave;
    rebuildWave();
    publishPattern();
    notifyNonParameterStateChanged();
}

bool QuillmorProcessor::undo()
{
    RiffSnapshot s;
    lastStepWasSettings = false;
    if (! history.undo (s))
        return false;
    restoreSnapshot (s);
    return true;
}

bool QuillmorProcessor::redo()
{
    RiffSnapshot s;
    lastStepWasSettings = false;
    if (! history.redo (s))
        return false;
    restoreSnapshot (s);
    return true;
}

// --- riff --------------------------------------------------------------------

qm::GenParams QuillmorProcessor::genParams() const { return genParams (seed); }

qm::GenParams QuillmorProcessor::genParams (int32_t riffSeed) const
{
    using qm::Param;
    qm::GenParams p;
    p.style = (int32_t) readParam (Param::style);
    p.scale = (int32_t) readParam (Param::scale);
    p.harmony = (int32_t) readParam (Param::harmony);
    const int b = (int) readParam (Param::bars);
    p.bars = b == 0 ? 1 : (b == 1 ? 2 : 4);
    p.seed = riffSeed;
    p.density = readParam (Param::density);
    p.octaves = readParam (Param::octaves);
    p.slides = readParam (Param::slides);
    p.accents = readParam (Param::accents);
    p.complexity = readParam (Param::complexity);
    return p;
}

void QuillmorProcessor::publishPattern()
{
    const auto gen = genParams();
    patternLock.enter();
    pendingPattern = pattern;
    pendingGen = gen;
    pendingLocks = stepLocks;
    patternReady = true;
    patternLock.exit();
    patternVersion.fetch_add (1);
}

void QuillmorProcessor::regenerate() { regenerate (genParams()); }

void QuillmorProcessor::regenerate (const qm::GenParams& p)
{
    const qm::Pattern before = pattern;
    pattern = qm::generate (p);
    keepLockedSteps (before);
    publishPattern();
}

void QuillmorProcessor::keepLockedSteps (const qm::Pattern& before)
{
    for (int i = 0; i < qm::kMaxSteps; ++i)
        if (isLocked (i))
            pattern.steps[i] = before.steps[i];
}

void QuillmorProcessor::toggleLock (int step)
{
    if (step < 0 || step >= qm::kMaxSteps)
        return;
    stepLocks ^= (uint64_t) 1 << step;
    publishPattern(); // the audio thread keeps the locks when the host changes a setting
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::notifyNonParameterStateChanged()
{
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void QuillmorProcessor::generateNewRiff()
{
    seed = 1 + juce::Random::getSystemRandom().nextInt (1073741824);
    regenerate();
    recordHistory();
    notifyNonParameterStateChanged();
}

bool QuillmorProcessor::setSeed (const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 10 || ! t.containsOnly ("0123456789"))
        return false;
    const long long v = t.getLargeIntValue();
    if (v < 1 || v > kMaxSeed)
        return false;
    if ((int32_t) v == seed)
        return true;
    seed = (int32_t) v;
    regenerate();
    recordHistory();
    notifyNonParameterStateChanged();
    return true;
}

void QuillmorProcessor::rerollRiff()
{
    auto p = genParams();
    p.seed = 1 + juce::Random::getSystemRandom().nextInt (1073741824);
    const qm::Pattern fresh = qm::generate (p);
    const qm::Pattern before = pattern;
    qm::mergeReroll (pattern, fresh, p.seed);
    keepLockedSteps (before);
    publishPattern();
    recordHistory();
    notifyNonParameterStateChanged();
}

// --- wave --------------------------------------------------------------------

void QuillmorProcessor::rebuildWave()
{
    const qm::Spectrum s = qm::analyseWave (wave);
    tableBuilder.build (s, tables.writeSet());
    tables.publish();
    qm::buildPreview (s, wavePreview);
}

void QuillmorProcessor::setBarsMode (bool harmonics)
{
    if (wave.barsMode == harmonics)
        return;
    wave.barsMode = harmonics;
    rebuildWave();
    recordHistory();
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::applyWavePreset (int index)
{
    if (wave.barsMode)
        qm::fillBarsPreset (wave.barsData, index);
    else
        qm::fillShapePreset (wave.shape, index);
    rebuildWave();
    recordHistory();
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::smoothWave()
{
    qm::smoothWave (wave);
    rebuildWave();
    recordHistory();
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::randomiseWave()
{
    juce::Random r;
    r.setSeedRandomly();
    qm::randomiseWave (wave, [] (void* ctx) { return static_cast<juce::Random*> (ctx)->nextFloat(); }, &r);
    rebuildWave();
    recordHistory();
    notifyNonParameterStateChanged();
}

// --- programs ------------------------------------------------------------------

int QuillmorProcessor::getNumPrograms() { return (int) qm::presets().size(); }

const juce::String QuillmorProcessor::getProgramName (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return {};
    return qm::presets()[(size_t) index].name;
}

void QuillmorProcessor::setCurrentProgram (int index)
{
    if ((unsigned) index >= (unsigned) getNumPrograms())
        return;
    currentProgram = index;
    const auto& preset = qm::presets()[(size_t) index];

    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (id == qm::ID::playMode || id == qm::ID::key || id == qm::ID::rootOct)
            continue;
        // A parameter already at its default is left alone, so an unchanged riff setting
        // does not ask for a regeneration.
        if (ranged->getValue() != ranged->getDefaultValue())
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }
    for (const auto& [id, value] : preset.values)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));

    wave.barsMode = preset.barsMode;
    qm::fillShapePreset (wave.shape, preset.wave);
    qm::fillBarsPreset (wave.barsData, preset.wave);
    rebuildWave();

    seed = 1 + juce::Random::getSystemRandom().nextInt (1073741824);
    regenerate();
    recordHistory();
    notifyNonParameterStateChanged();
}

// --- audio -----------------------------------------------------------------------

void QuillmorProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (newSampleRate >= 1000.0 && newSampleRate <= 1536000.0) ? newSampleRate : 48000.0;
    engine.prepare (sampleRate);
    // Mono outputs render the right channel here; larger blocks than announced are rendered in chunks.
    scratchRight.assign ((size_t) juce::jmax (maximumBlockSize, kMinScratch), 0.0f);
    keyboardEvents.ensureSize (kKeyboardEventBytes);
    // The master riff belongs to the message thread; the exchange copy always equals the
    // last published riff and is guarded.
    {
        const juce::SpinLock::ScopedLockType lock (patternLock);
        engine.clock.pattern = pendingPattern;
        playingGen = pendingGen;
        playingLocks = pendingLocks;
        patternReady = false;
    }
    keyboardState.reset();
}

void QuillmorProcessor::copySettingsToEngine()
{
    using qm::Param;
    auto& e = engine.settings;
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
}

void QuillmorProcessor::gatherMidiOut (int offset)
{
    auto& out = engine.clock.midiOut;
    for (int i = 0; i < out.numEvents() && outNoteCount < kMaxOutNotes; ++i)
    {
        const auto& e = out.event (i);
        outNotes[(size_t) outNoteCount++] = { offset + e.sample,
                                              { (juce::uint8) (e.on ? 0x90 : 0x80), e.note, e.on ? e.velocity : (juce::uint8) 0 } };
    }
    out.clearEvents();
}

void QuillmorProcessor::writeMidiOut (juce::MidiBuffer& midi)
{
    midi.clear();
    for (int i = 0; i < outNoteCount; ++i)
        midi.addEvent (outNotes[(size_t) i].bytes, 3, outNotes[(size_t) i].sample);
    outNoteCount = 0;
}

void QuillmorProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    engine.clock.midiOut.clearEvents();
    engine.clock.midiOut.allOff (0);
    outNoteCount = 0;
    gatherMidiOut (0);
    writeMidiOut (midi);
}

void QuillmorProcessor::renderStretch (float* left, float* right, int start, int end, const qm::TableSet& set)
{
    if (midiOutOnly.load (std::memory_order_relaxed))
    {
        // Only the riff clock runs: its MIDI goes out, the synth is silent and costs nothing.
        engine.processClockOnly (end - start);
        gatherMidiOut (start);
        std::fill (left + start, left + end, 0.0f);
        if (right != nullptr)
            std::fill (right + start, right + end, 0.0f);
        peakHold = 0.0f;
        return;
    }
    if (right != nullptr)
    {
        engine.process (left + start, right + start, end - start, set);
        gatherMidiOut (start);
        if (engine.lastCallSilent && peakHold == 0.0f)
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
        engine.process (left + a, r, len, set);
        gatherMidiOut (a);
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
        engine.noteOn (d1, d2);
    else if (type == 0x80 || type == 0x90)
        engine.noteOff (d1);
    else if (type == 0xB0 && (d1 == 120 || d1 == 123))
        engine.allNotesOff();
    else if (type == 0xE0)
        engine.pitchWheel (d1 | (d2 << 7));
}

static bool sameRiffInputs (const qm::GenParams& a, const qm::GenParams& b)
{
    return a.style == b.style && a.scale == b.scale && a.harmony == b.harmony && a.bars == b.bars
           && a.seed == b.seed && a.density == b.density && a.octaves == b.octaves && a.slides == b.slides
           && a.accents == b.accents && a.complexity == b.complexity;
}

static bool sameRiff (const qm::Pattern& a, const qm::Pattern& b)
{
    return std::memcmp (&a, &b, sizeof (qm::Pattern)) == 0; // no padding: every byte is a field
}

void QuillmorProcessor::takeRiffChanges()
{
    qm::Pattern& playing = engine.clock.pattern;
    bool changed = false;
    if (patternLock.tryEnter())
    {
        if (patternReady)
        {
            // The message thread's own regeneration of a setting the host moved is the riff this
            // thread already made from it: taking it changes nothing and restarts nothing.
            changed = ! sameRiff (playing, pendingPattern);
            playing = pendingPattern;
            playingGen = pendingGen;
            playingLocks = pendingLocks;
            patternReady = false;
        }
        patternLock.exit();
    }
    const qm::GenParams now = genParams (playingGen.seed);
    if (! sameRiffInputs (now, playingGen))
    {
        // The generator is bounded and works in place: no allocation, no lock.
        const qm::Pattern fresh = qm::generate (now);
        for (int i = 0; i < qm::kMaxSteps; ++i)
            if (((playingLocks >> i) & 1u) == 0)
                playing.steps[i] = fresh.steps[i];
        playing.bars = fresh.bars;
        std::copy (std::begin (fresh.chords), std::end (fresh.chords), std::begin (playing.chords));
        playingGen = now;
        changed = true;
    }
    if (changed)
        engine.clock.midiOut.invalidate();
}

void QuillmorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // audio thread: never blocks, never allocates.
    juce::ScopedNoDenormals noDenormals;
    const auto t0 = juce::Time::getHighResolutionTicks();
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    outNoteCount = 0;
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

    takeRiffChanges();

    // A host may send its position only when it changes (the LV2 time extension allows it, and
    // the framework's LV2 wrapper then reports none for the blocks between): in between, the
    // transport keeps the last tempo and state and runs on from where the clock stands.
    double tempo = hostTempo, ppq = hostPlaying ? engine.clock.beatPos : 0.0;
    bool playing = hostPlaying;
    bool hostPosition = false;
    if (auto* ph = getPlayHead())
        if (auto pos = ph->getPosition())
        {
            if (auto b = pos->getBpm())
                tempo = *b;
            if (auto q = pos->getPpqPosition())
            {
                ppq = *q;
                playing = pos->getIsPlaying();
                hostPosition = true;
            }
            else
                playing = false;
        }
    if (ownTransport && ! hostPosition)
    {
        // The Standalone's own transport: it runs on from where the clock stands, and starts
        // from the first step when it was stopped.
        tempo = ownTempo.load (std::memory_order_relaxed);
        playing = ownPlaying.load (std::memory_order_relaxed);
        ppq = playing && hostPlaying ? engine.clock.beatPos : 0.0;
    }
    // Host values are untrusted: a wild position or tempo must not overflow the step counter.
    if (! std::isfinite (ppq) || std::abs (ppq) > 1.0e9)
        ppq = 0.0;
    if (! (tempo > 0.0 && tempo < 1.0e6))
        tempo = 120.0;
    hostTempo = tempo;
    hostPlaying = playing;
    transportRunning.store (playing, std::memory_order_relaxed);

    copySettingsToEngine();
    engine.clock.bpm = (tempo > 20.0 && tempo <= 1000.0) ? tempo : (tempo > 1000.0 ? 1000.0 : 120.0);
    shownTempo.store (engine.clock.bpm, std::memory_order_relaxed);
    engine.setTransport (playing ? ppq : engine.clock.freeBeatPos, playing);

    const qm::TableSet& set = tables.claim();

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
    writeMidiOut (midi); // the host's events are replaced by the riff's own

    outputPeak.store (peakHold, std::memory_order_release);
    shownAmp.store (engine.voice.ampLevel, std::memory_order_release);
    shownRoot.store (engine.shownRoot(), std::memory_order_release);
    shownStep.store (engine.shownStep(), std::memory_order_release);

    const double elapsed = (double) (juce::Time::getHighResolutionTicks() - t0)
                           / (double) juce::Time::getHighResolutionTicksPerSecond();
    const float x = (float) (elapsed / ((double) n / sampleRate));
    loadAvg = std::fmaf (0.05f, x - loadAvg, loadAvg);
    cpuLoad.store (loadAvg, std::memory_order_release);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QuillmorProcessor(); }
