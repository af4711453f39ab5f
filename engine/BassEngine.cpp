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
        clock.heldNotes.push (note);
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
    clock.heldNotes.removeAll (note);
    if (settings.playMode == 3)
    {
        if (! clock.heldNotes.empty())
            voice.startNote (settings, (float) clock.heldNotes.last(), 0.8f, false, voice.gateOn);
        else
            voice.releaseNote();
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

template <class M>
void BassEngine::voiceStretch (const VoiceBlock<M>& b, const TableSet& tables, Stretch& st)
{
    LevelsNow levels = voice.levelsForStretch();
    NoteEvent ev; // made once: each step sets what it asks for
    int quiet = 0; // samples the clock has already counted, with nothing to do at them
    for (int j = 0; j < st.length; ++j)
    {
        if (quiet > 0)
            --quiet;
        else
        {
            clock.step (settings, ev);
            apply (ev);
            quiet = clock.quietAhead (settings, st.length - 1 - j);
            clock.skipQuiet (quiet);
        }
        voice.growlMove.kind = GrowlMove::none;
        st.mainSig[j] = st.cleanSig[j] = 0.0f;
        if (voice.active)
        {
            LadderInput ladder;
            voice.sample<M> (b, settings, tables, levels, ladder, st.cleanSig[j]);
            st.mainSig[j] = voice.ladderSample<M> (ladder);
        }
        st.move[j] = voice.growlMove.kind;
        st.vowelPos[j] = voice.growlMove.vowelPos;
    }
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
        if (idleSkip && ! voice.active && clock.idle (settings) && outputChain.quiet (settings))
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

        OutputBlock ob;
        outputChain.prepareBlock (ob, settings);
        VoiceBlock<M> vb;
        voice.prepareBlock (vb, settings, clock.beatsPerSample (rate), ob.growlOn);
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
            if constexpr (Fused)
            {
                voiceStretchFused (vb, tables, st);
                outputStretchFused (ob, st, left + start, right + start);
            }
            else
            {
                voiceStretch<M> (vb, tables, st);
                outputChain.stretch<M> (ob, settings, st, left + start, right + start);
            }
        }
        voice.sanitise();
        outputChain.sanitise();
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
    // The voice made no sound: it is quiet when the synth is heard again.
    voice.silence();
    lastCallSilent = true;
    renderedBefore = false;
    clock.endCall();
}

void BassEngine::process (float* left, float* right, int numSamples, const TableSet& tables)
{
    if (path == RenderPath::fused)
        processImpl<FastMath, true> (left, right, numSamples, tables);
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

QM_FUSED void BassEngine::voiceStretchFused (const VoiceBlock<FastMath>& b, const TableSet& tables, Stretch& st)
{
    voiceStretch<FastMath> (b, tables, st);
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
