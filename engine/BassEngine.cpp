#include "engine/BassEngine.h"
#include "engine/EngineDsp.h"
#include "engine/FastMath.h"
#include <cstring>

// The engine composes the riff clock (RiffClock.h), the voice (Voice.h) and the output chain
// (OutputChain.h); here are its preparation, the notes and the transport that reach more than
// one part, and the render loop.
namespace qm
{
using namespace dsp;

BassEngine::BassEngine()
{
    path = cpuHasFusedPath() ? RenderPath::fused : RenderPath::baseline;
    clock.pattern = clearedPattern();
    prepare (48000.0);
}

void BassEngine::prepare (double newSampleRate)
{
    if (! (newSampleRate >= 1000.0 && newSampleRate <= 1536000.0))
        newSampleRate = newSampleRate > 1536000.0 ? 1536000.0 : 48000.0;
    rate = (float) newSampleRate;
    voice.prepare (rate);
    outputChain.prepare (newSampleRate, settings);
    clock.reset();
    renderedBefore = false;
    region = Region {};
    fade = Fade {};
    regionQuiet = true;
    quality = std::min (std::max (settings.quality, 0), 2);
    delayFadeLength = std::max (kFadeLength, (int) std::lround (rate * 0.006f));
}

void BassEngine::startQuality()
{
    const int want = std::min (std::max (settings.quality, 0), 2);
    if (want == quality || fade.left > 0)
        return; // a change during a fade waits for its end
    if (renderedBefore)
    {
        fade.from = quality;
        fade.lead = quality == 0 ? outputChain.truePeak().latency() : 0;
        fade.left = (quality == 0) != (want == 0) ? fade.lead + delayFadeLength : kFadeLength;
        fade.done = 0;
        fade.primeNew = true;
        fade.ladder = voice.ladderState();
        fade.front = outputChain.frontState();
        fade.region = region;
    }
    else
    {
        region = Region {}; // from silence, nothing to fade
        regionQuiet = true;
    }
    if (quality == 0)
        outputChain.truePeak().reset(); // its delay starts empty; the fade waits for it to fill
    quality = want;
}

void BassEngine::swapFade()
{
    const Voice::LadderState ladder = voice.ladderState();
    voice.setLadderState (fade.ladder);
    fade.ladder = ladder;
    const OutputChain::FrontState front = outputChain.frontState();
    outputChain.setFrontState (fade.front);
    fade.front = front;
    std::swap (region, fade.region);
}

template <class M>
void BassEngine::voiceInputs (const VoiceBlock<M>& b, const TableSet& tables, Stretch& st, LadderInput* in, bool* active)
{
    LevelsNow levels = voice.levelsForStretch();
    NoteEvent ev;
    int quiet = 0;
    for (int j = 0; j < st.length; ++j)
    {
        clockSample (ev, quiet, st.length - 1 - j);
        voice.growlMove.kind = GrowlMove::none;
        st.cleanSig[j] = 0.0f;
        active[j] = voice.active;
        if (voice.active)
            voice.sample<M> (b, settings, tables, levels, in[j], st.cleanSig[j]);
        else
            in[j] = LadderInput { 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        st.move[j] = voice.growlMove.kind;
        st.vowelPos[j] = voice.growlMove.vowelPos;
    }
    voice.keepLevels (levels);
}

template <class M, int Factor>
void BassEngine::runRegion (const OutputBlock& ob, const Stretch& st, const LadderInput* in, const bool* active, float* mid, float* keepMix,
                            float* clean)
{
    const int n = st.length;
    float main[Stretch::kLength];
    delayClean<Factor> (st.cleanSig, n, clean);
    if constexpr (Factor == 1)
    {
        for (int j = 0; j < n; ++j)
            main[j] = active[j] ? voice.ladderSample<M> (in[j]) : 0.0f;
        outputChain.front<M, 1> (ob, settings, st, main, mid, keepMix);
    }
    else
    {
        float drive[Stretch::kLength], dry[Stretch::kLength];
        float high[Stretch::kLength * Factor], highDry[Stretch::kLength * Factor];
        for (int j = 0; j < n; ++j)
        {
            drive[j] = driveUpIn<Factor> (in[j]);
            dry[j] = in[j].dry;
        }
        Resampler::upPair<Factor> (region.driveUp, drive, high, region.dryUp, dry, highDry, n);
        {
            // The sub passes by the ladder, which delays the rest more at this rate than at the
            // base rate (half a sample less a stage's half of one of this rate, in each of its
            // four stages, at low cutoffs): it waits about as long.
            // The last samples are kept whatever the delay, so that a switch between HQ and
            // Ultra reads the sub's own recent samples.
            constexpr int D = Factor == 4 ? 4 : 1, K = Region::kDryKept;
            static_assert (D <= K);
            float all[K + Stretch::kLength * Factor];
            const int m = n * Factor;
            std::copy (region.dryKept, region.dryKept + K, all);
            std::copy (highDry, highDry + m, all + K);
            std::copy (all + K - D, all + K - D + m, highDry);
            std::copy (all + m, all + m + K, region.dryKept);
        }
        if (foldLater)
        {
            // The fold bends the band-limited wave far past the base rate's band: here it folds
            // back far less.
            float wave[Stretch::kLength], highWave[Stretch::kLength * Factor];
            for (int j = 0; j < n; ++j)
                wave[j] = in[j].wave;
            if (! region.waveRunning)
            {
                region.waveUp.prime (wave[0]);
                region.waveRunning = true;
            }
            region.waveUp.up<Factor> (wave, n, highWave);
            for (int j = 0; j < n * Factor; ++j)
                highWave[j] = M::sin (highWave[j] * foldMul);
            for (int j = 0; j < n; ++j)
            {
                float* h = high + j * Factor;
                const float* fw = highWave + j * Factor;
                for (int k = 0; k < Factor; ++k)
                    h[k] += in[j].waveGain * fw[k];
            }
        }
        else
            region.waveRunning = false;
        if (osc2Later)
            osc2AtRate<M, Factor> (in, n, high);
        else
            region.osc2Running = false;
        for (int j = 0; j < n; ++j)
        {
            float* h = high + j * Factor;
            const float* d = highDry + j * Factor;
            if (active[j])
            {
                // The coefficient for the same cutoff at the higher rate; the feedback is the
                // base rate's (held back there, it is safe here too).
                const float g = Voice::ladderCoefficientAt<Factor> (in[j].g);
                for (int k = 0; k < Factor; ++k)
                    h[k] = d[k] + in[j].wet * voice.ladderStep<M> (h[k], g, in[j].k);
            }
            else
                for (int k = 0; k < Factor; ++k)
                    h[k] = d[k];
        }
        // One sample later at the higher rate (see Region).
        const auto later = [this] (float* x, int m) {
            for (int i = 0; i < m; ++i)
                std::swap (x[i], region.highKept);
        };
        if (settings.distType == 3)
        {
            // The crush aliases on purpose, at the base rate.
            later (high, n * Factor);
            region.frontDown.down<Factor> (high, n, main);
            outputChain.front<M, 1> (ob, settings, st, main, mid, keepMix);
        }
        else
        {
            float out[Stretch::kLength * Factor];
            outputChain.front<M, Factor> (ob, settings, st, high, out, keepMix);
            later (out, n * Factor);
            region.frontDown.down<Factor> (out, n, mid);
        }
        regionQuiet = false;
    }
}

// The clean signal as late as the rate's filters make the rest (kRateDelay).
template <int Factor>
void BassEngine::delayClean (const float* in, int n, float* out)
{
    constexpr int D = kRateDelay[Factor == 4 ? 2 : Factor == 2 ? 1 : 0], K = Region::kCleanKept;
    if constexpr (D == 0)
        std::copy (in, in + n, out);
    else
    {
        float all[K + Stretch::kLength];
        std::copy (region.cleanKept, region.cleanKept + K, all);
        std::copy (in, in + n, all + K);
        std::copy (all + K - D, all + K - D + n, out);
        std::copy (all + n, all + n + K, region.cleanKept);
    }
}

bool BassEngine::Region::delaysSilent() const
{
    const auto zero = [] (float v) { return v == 0.0f; };
    return highKept == 0.0f && std::all_of (cleanKept, cleanKept + kCleanKept, zero) && std::all_of (dryKept, dryKept + kDryKept, zero);
}

// What goes up through driveUp: the drive without what this rate makes itself.
template <int Factor>
float BassEngine::driveUpIn (const LadderInput& x) const
{
    if (! foldLater && ! osc2Later)
        return x.drive;
    return x.rest;
}

// Oscillator 2 at the higher rate, from each base-rate sample's phases and steps. Its steps are
// smoothed over a whole base-rate sample, as at the base rate: the same tone below the base
// rate's band, without what folds back there. (Smoothed over one sample of this rate, its steps
// kept their harmonics up to this rate's band, which the ladder's saturation folded back: Ultra
// came out dirtier than HQ.) It waits as long as the half-band filters delay the wave that goes
// up with the rest (measured on a held note: 2 samples at 2x, 5 at 4x).
template <class M, int Factor>
void BassEngine::osc2AtRate (const LadderInput* in, int n, float* high)
{
    using namespace dsp;
    static_assert (Factor == 2 || Factor == 4);
    constexpr int kDelay = Factor == 4 ? 5 : 2;
    static_assert (kDelay <= Region::kOsc2DelayMax);
    float o[Region::kOsc2DelayMax + Stretch::kLength * Factor];
    if (! region.osc2Running)
    {
        // It was silent: nothing of it waits.
        std::fill (region.osc2Delay, region.osc2Delay + kDelay, 0.0f);
        region.osc2Running = true;
    }
    std::copy (region.osc2Delay, region.osc2Delay + kDelay, o);
    float* out = o + kDelay;
    const float step = 1.0f / (float) Factor;
    // One loop a shape, so that the shape's test is not made on every sample.
    const auto run = [&] (auto wave) {
        for (int j = 0; j < n; ++j)
        {
            const LadderInput& x = in[j];
            float pa = x.osc2PhaseA, pb = x.osc2PhaseB;
            const float da = x.osc2IncA * step, db = x.osc2IncB * step;
            const float wa = x.osc2IncA, wb = x.osc2IncB; // the steps' widths: a base-rate sample
            for (int k = 0; k < Factor; ++k)
                out[j * Factor + k] = x.osc2Gain * wave (pa, pb, da, db, wa, wb);
        }
    };
    const int shape = settings.osc2Shape;
    if (shape == 2)
        run ([] (float& pa, float& pb, float da, float db, float wa, float wb) {
            pa = wrapPhase (pa + da);
            pb = wrapPhase (pb + db);
            return 0.6f * ((2.0f * pa - 1.0f - blep (pa, wa)) + (2.0f * pb - 1.0f - blep (pb, wb)));
        });
    else if (shape == 1)
        run ([] (float& pa, float&, float da, float, float wa, float) {
            pa = wrapPhase (pa + da);
            float half = pa + 0.5f;
            half = half >= 1.0f ? half - 1.0f : half;
            return (pa < 0.5f ? 1.0f : -1.0f) + blep (pa, wa) - blep (half, wa);
        });
    else
        run ([] (float& pa, float&, float da, float, float wa, float) {
            pa = wrapPhase (pa + da);
            return 2.0f * pa - 1.0f - blep (pa, wa);
        });
    const int m = n * Factor;
    for (int i = 0; i < m; ++i)
        high[i] += o[i];
    std::copy (o + m, o + m + kDelay, region.osc2Delay);
}

template <class M>
void BassEngine::runRegionAt (int q, const OutputBlock& ob, const Stretch& st, const LadderInput* in, const bool* active, float* mid,
                              float* keepMix, float* clean)
{
    OutputBlock late = ob;
    late.crushLag = (uint64_t) kRateDelay[q];
    if (q == 2)
        runRegion<M, 4> (late, st, in, active, mid, keepMix, clean);
    else if (q == 1)
        runRegion<M, 2> (late, st, in, active, mid, keepMix, clean);
    else
        runRegion<M, 1> (ob, st, in, active, mid, keepMix, clean);
}

void BassEngine::limitAt (int q, float* left, float* right, int n)
{
    if (q == 0)
        OutputChain::limitStretch (left, right, n);
    else
        outputChain.truePeak().process (left, right, n);
}

template <class M>
void BassEngine::qualityStretch (const VoiceBlock<M>& vb, const OutputBlock& ob, const TableSet& tables, Stretch& st, float* left,
                                 float* right)
{
    constexpr int L = Stretch::kLength;
    LadderInput in[L];
    bool active[L];
    float mid[L], keepMix[L], clean[L];
    voiceInputs<M> (vb, tables, st, in, active);
    const int n = st.length;
    const bool fading = fade.left > 0;
    const bool regionFading = fading && fade.done < kFadeLength;
    float oldMid[L], oldKeep[L], oldClean[L], w[L];
    if (regionFading)
    {
        // The old quality on the fade's own copies of the states, then the new one on the real ones.
        swapFade();
        runRegionAt<M> (fade.from, ob, st, in, active, oldMid, oldKeep, oldClean);
        swapFade();
        if (fade.primeNew)
        {
            // The new quality's filters start on the signal, not from zero.
            fade.primeNew = false;
            if (fade.from == 0)
            {
                region.driveUp.prime (quality == 2 ? driveUpIn<4> (in[0]) : driveUpIn<2> (in[0]));
                region.dryUp.prime (in[0].dry);
                region.frontDown.prime (oldMid[0]);
                region.waveRunning = region.osc2Running = false;
                std::fill (region.cleanKept, region.cleanKept + Region::kCleanKept, st.cleanSig[0]);
                std::fill (region.dryKept, region.dryKept + Region::kDryKept, in[0].dry);
                region.highKept = oldMid[0];
            }
            else
            {
                region.driveUp.primeNarrow (quality == 2 ? driveUpIn<4> (in[0]) : driveUpIn<2> (in[0]));
                region.dryUp.primeNarrow (in[0].dry);
                region.frontDown.primeNarrow (oldMid[0]);
                region.waveUp.primeNarrow (in[0].wave);
            }
        }
        for (int j = 0; j < n; ++j)
            w[j] = std::min (1.0f, (float) (fade.done + j + 1) * (1.0f / (float) kFadeLength));
    }
    runRegionAt<M> (quality, ob, st, in, active, mid, keepMix, clean);
    if (regionFading)
        for (int j = 0; j < n; ++j)
        {
            mid[j] = oldMid[j] + w[j] * (mid[j] - oldMid[j]);
            clean[j] = oldClean[j] + w[j] * (clean[j] - oldClean[j]);
        }
    outputChain.back<M> (ob, st, mid, keepMix, clean, left, right);

    if (fading && (fade.from == 0) != (quality == 0))
    {
        // Between Standard's limiter and the delayed one of the higher qualities: both run, and
        // the output crossfades once the delayed one's first samples come out.
        float bentL[L], bentR[L];
        std::copy (left, left + n, bentL);
        std::copy (right, right + n, bentR);
        OutputChain::limitStretch (bentL, bentR, n);
        outputChain.truePeak().process (left, right, n);
        for (int j = 0; j < n; ++j)
        {
            const float t = (float) (fade.done + j + 1 - fade.lead) / (float) delayFadeLength;
            const float toHigher = std::min (1.0f, std::max (0.0f, t));
            const float wHigher = quality != 0 ? toHigher : 1.0f - toHigher;
            left[j] = bentL[j] + wHigher * (left[j] - bentL[j]);
            right[j] = bentR[j] + wHigher * (right[j] - bentR[j]);
        }
    }
    else
        limitAt (quality, left, right, n);
    if (fading)
    {
        fade.done += n;
        fade.left = std::max (0, fade.left - n);
        if (fade.left == 0 && quality == 0)
            outputChain.truePeak().reset(); // nothing of it is heard any more
    }
}

void BassEngine::syncFreeRunning (double atBeat)
{
    const uint64_t at = clock.samplesAt (atBeat, rate);
    outputChain.syncFreeRunning (at);
    voice.syncFreeRunning (at);
}

void BassEngine::setTransport (double newBeatPos, bool playing)
{
    const TransportChange change = clock.setTransport (settings, newBeatPos, playing, rate);
    if (change.endNote)
        voice.releaseNote();
    if (change.syncFreeRunning)
        syncFreeRunning (newBeatPos);
}

void BassEngine::noteOn (int note, int velocity127)
{
    if (velocity127 <= 0)
    {
        noteOff (note);
        return;
    }
    const float v = (float) velocity127 / 127.0f;
    if (settings.playMode == 3)
    {
        const bool g = voice.gateOn;
        if (! voice.active)
            syncFreeRunning (0.0);
        clock.heldNotes.push (note, v);
        voice.lfoDivOverride = -1;
        voice.startNote (settings, (float) note, v, v > 0.85f, g);
        return;
    }
    // From silence, what runs freely starts as in a fresh instance, so the same keys give the
    // same audio however long the instance idled before.
    if (clock.keyDown (settings, note) && ! voice.active)
        syncFreeRunning (0.0);
}

void BassEngine::noteOff (int note)
{
    const bool wasSounding = ! clock.heldNotes.empty() && clock.heldNotes.last() == note;
    clock.heldNotes.removeAll (note);
    if (settings.playMode == 3)
    {
        // Only the sounding key's release changes what plays: the last key still held comes
        // back, as it was played (its velocity, and the accent that velocity gave it).
        if (clock.heldNotes.empty())
            voice.releaseNote();
        else if (wasSounding)
        {
            const float v = clock.heldNotes.lastVelocity();
            voice.startNote (settings, (float) clock.heldNotes.last(), v, v > 0.85f, voice.gateOn);
        }
    }
    else if (settings.playMode != 1 && settings.playMode != 2)
    {
        if (clock.heldNotes.empty())
            voice.releaseNote();
    }
}

void BassEngine::allNotesOff()
{
    clock.heldNotes.clear();
    clock.latchedNote = -1;
    voice.releaseNote();
}

void BassEngine::pitchWheel (int value14)
{
    value14 = std::min (std::max (value14, 0), 16383);
    voice.pitchBend = 2.0f * (float) (value14 - 8192) / 8192.0f;
}

// The clock at one sample of a stretch: a step where something may happen, else one of the
// samples it already counted as quiet.
inline void BassEngine::clockSample (NoteEvent& ev, int& quiet, int samplesLeft)
{
    if (quiet > 0)
    {
        --quiet;
        return;
    }
    clock.step (settings, ev);
    apply (ev);
    quiet = clock.quietAhead (settings, samplesLeft);
    clock.skipQuiet (quiet);
}

inline void BassEngine::apply (const NoteEvent& ev)
{
    if (ev.release)
        voice.releaseNote();
    if (ev.start)
    {
        voice.lfoDivOverride = ev.lfoDiv;
        voice.startNote (settings, ev.pitch, ev.velocity, ev.accent, ev.slide && voice.gateOn);
    }
}

template <class M, bool Fused>
void BassEngine::voiceStretch (const VoiceBlock<M>& b, const TableSet& tables, Stretch& st)
{
    LevelsNow levels = voice.levelsForStretch();
    NoteEvent ev; // made once: each step sets what it asks for
    int quiet = 0; // samples the clock has already counted, with nothing to do at them
    float* const mainSig = st.mainSig;
    float* const cleanSig = st.cleanSig;
    const int n = st.length;
    // The ladder's state stays in registers rather than going through memory from one sample
    // to the next.
    Ladder ladder = voice.ladderState();
    // The ladder's four stages are one chain of dependent operations, and it sets the pace. The
    // voice's next sample does not wait for it: its parts are written between the stages, so
    // they run while the chain waits instead of queueing behind it (written after it, they
    // would not fit in what the core looks ahead). So iteration j makes sample j's input,
    // between the last three stages of sample j - 1, and starts sample j's ladder.
    bool before = false; // the ladder has a sample on its way
    Ladder::Step step {};
    float wet = 0.0f, dry = 0.0f; // that sample's gains
    for (int j = 0; j < n; ++j)
    {
        clockSample (ev, quiet, n - 1 - j);
        voice.growlMove.kind = GrowlMove::none;
        cleanSig[j] = 0.0f;
        const bool active = voice.active;
        Voice::SampleParts v;
        LadderInput in;
        if (before)
            ladder.stage2<M> (step);
        if (active)
            voice.sampleWave<M> (b, settings, tables, levels, v);
        if (before)
            ladder.stage3<M> (step);
        if (active)
            voice.sampleOsc2SubNoise<M> (b, settings, levels, in, v);
        if (before)
            mainSig[j - 1] = dry + wet * ladder.finish<M> (step);
        if (active)
        {
            voice.sampleModulation<M> (b, settings, v);
            voice.sampleLadderInput<M> (b, settings, levels, v, in, cleanSig[j]);
            // The drive's product stays unrounded where the render path fuses it into the
            // feedback's subtraction, as the whole step fused it.
            float x;
            if constexpr (Fused)
                x = __builtin_fmaf (in.driveSig, in.driveGain, -(in.k * ladder.y4));
            else
                x = in.drive - in.k * ladder.y4;
            step = ladder.beginAt<M> (x, in.g);
            wet = in.wet;
            dry = in.dry;
        }
        else
            mainSig[j] = 0.0f;
        st.move[j] = voice.growlMove.kind;
        st.vowelPos[j] = voice.growlMove.vowelPos;
        before = active;
    }
    if (before)
    {
        ladder.stage2<M> (step);
        ladder.stage3<M> (step);
        mainSig[n - 1] = dry + wet * ladder.finish<M> (step);
    }
    voice.setLadderState (ladder);
    voice.keepLevels (levels);
}

template <class M, bool Fused>
void BassEngine::processImpl (float* left, float* right, int numSamples, const TableSet& tables)
{
    clock.beginCall (settings, rate);
    if (numSamples > 0)
    {
        // Idle: nothing can start, nothing sounds, every state the chain feeds back is zero.
        // Write silence and move on only what keeps moving; no coefficient is needed.
        if (idleSkip && ! voice.active && regionQuiet && fade.left == 0 && clock.idle (settings) && outputChain.quiet (settings))
        {
            outputChain.updateCrushPeriod (settings);
            idleSamplesSkipped += (uint64_t) numSamples;
            std::memset (left, 0, sizeof (float) * (size_t) numSamples);
            std::memset (right, 0, sizeof (float) * (size_t) numSamples);
            if (settings.playMode != 3)
                clock.lastStep = -1;
            clock.advance (numSamples);
            outputChain.skipIdle (settings, numSamples);
            voice.settleLevels (settings);
            lastCallSilent = true;
            renderedBefore = false; // the next sound starts as from a fresh instance
            clock.endIdleCall();
            return;
        }
        lastCallSilent = false;
        startQuality();

        OutputBlock ob;
        outputChain.prepareBlock (ob, settings);
        VoiceBlock<M> vb;
        voice.prepareBlock (vb, settings, clock.beatsPerSample (rate), ob.growlOn);
        // (Also while a higher quality fades out: its own input must not change under it.)
        const bool higher = quality != 0 || (fade.left > 0 && fade.from != 0);
        foldLater = vb.foldLater = vb.foldOn && higher;
        osc2Later = vb.osc2Later = vb.osc2On && higher;
        foldMul = vb.foldMul;
        outputChain.beginCall<M> (ob, settings, renderedBefore);
        voice.beginCall (vb, ob.growlOn && ob.growlStatic);
        renderedBefore = true;

        // The voice and the output chain run one after the other over stretches of samples: the
        // filter's long chain of dependent operations then overlaps the voice's other work of the
        // next samples instead of waiting behind the output chain.
        Stretch st;
        for (int start = 0; start < numSamples; start += Stretch::kLength)
        {
            st.length = std::min (Stretch::kLength, numSamples - start);
            if (quality != 0 || fade.left > 0)
            {
                if constexpr (Fused)
                    qualityStretchFused (vb, ob, tables, st, left + start, right + start);
                else
                    qualityStretch<M> (vb, ob, tables, st, left + start, right + start);
            }
            else if constexpr (Fused)
            {
                voiceStretchFused (vb, tables, st);
                outputStretchFused (ob, st, left + start, right + start);
            }
            else
            {
                voiceStretch<M, false> (vb, tables, st);
                outputChain.stretch<M> (ob, settings, st, left + start, right + start);
            }
        }
        voice.sanitise();
        outputChain.sanitise();
        if (! regionQuiet)
        {
            const bool a = region.driveUp.sanitise(), b = region.dryUp.sanitise(), c = region.frontDown.sanitise();
            const bool d = region.waveUp.sanitise();
            regionQuiet = a && b && c && d && region.delaysSilent();
        }
        if (! std::isfinite (left[numSamples - 1]) || ! std::isfinite (right[numSamples - 1]))
            for (int k = 0; k < numSamples; ++k)
                left[k] = right[k] = 0.0f;
    }
    clock.endCall();
}

void BassEngine::processClockOnly (int numSamples)
{
    clock.beginCall (settings, rate);
    NoteEvent ev;
    for (int j = 0; j < numSamples;)
    {
        clock.step (settings, ev);
        apply (ev);
        ++j;
        const int quiet = clock.quietAhead (settings, numSamples - j);
        clock.skipQuiet (quiet);
        j += quiet;
    }
    // The voice made no sound: it is quiet when the synth is heard again, and so is what the
    // output chain and the higher rates' filters held from before.
    voice.silence();
    if (renderedBefore) // once, on the first call muted
    {
        outputChain.silence();
        region = Region {};
        fade = Fade {};
        regionQuiet = true;
    }
    lastCallSilent = true;
    renderedBefore = false;
    clock.endCall();
}

void BassEngine::process (float* left, float* right, int numSamples, const TableSet& tables)
{
    if (path == RenderPath::fused)
        processImpl<FastMathFused, true> (left, right, numSamples, tables);
    else
        processImpl<FastMath, false> (left, right, numSamples, tables);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same stretches, every call in them inlined and compiled for AVX2 with multiplies and adds
// fused (this file allows the compiler to contract; the baseline target has no instruction for it).
#define QM_FUSED __attribute__ ((target ("avx2,fma"), flatten))
bool BassEngine::cpuHasFusedPath()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
#define QM_FUSED
bool BassEngine::cpuHasFusedPath() { return false; }
#endif

QM_FUSED void BassEngine::voiceStretchFused (const VoiceBlock<FastMathFused>& b, const TableSet& tables, Stretch& st)
{
    voiceStretch<FastMathFused, true> (b, tables, st);
}

__attribute__ ((target ("avx2"), flatten)) void BassEngine::outputStretchFused (const OutputBlock& b, const Stretch& st, float* __restrict left,
                                                                               float* __restrict right)
{
    outputChain.stretch<FastMath, true> (b, settings, st, left, right);
}

// The output chain's high-pass, in this file since only here may the compiler fuse: each
// section's recursion then waits on one fused multiply-add instead of a multiply and a
// subtraction. (The rest of the output chain is not fused.)
__attribute__ ((noinline)) QM_FUSED void OutputChain::subsonicPassFused (const OutputBlock& b, HighPassState& h, float* x, int n)
{
    subsonicPass<FastMath> (b, h, x, n);
}

QM_FUSED void BassEngine::qualityStretchFused (const VoiceBlock<FastMathFused>& vb, const OutputBlock& ob, const TableSet& tables, Stretch& st,
                                               float* left, float* right)
{
    qualityStretch<FastMathFused> (vb, ob, tables, st, left, right);
}

bool BassEngine::setRenderPath (RenderPath p)
{
    if (p == RenderPath::fused && ! cpuHasFusedPath())
        return false;
    path = p;
    return true;
}

void BassEngine::processReference (float* left, float* right, int numSamples, const TableSet& tables)
{
    processImpl<ExactMath, false> (left, right, numSamples, tables);
}
} // namespace qm
