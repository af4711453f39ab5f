#pragma once
// The riff clock: the play position, the sixteenth under it, held keys and the latch. It turns
// the transport and the keys into note starts and releases for the voice, and sends the riff as
// live MIDI. Its per-sample step is inline, so the render loop does not pay a call per sample.
#include "engine/EngineSettings.h"
#include "engine/FastMath.h"
#include "engine/RiffMidiOut.h"
#include "generator/Pattern.h"
#include "generator/Styles.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm
{
// Keys held down, oldest first; duplicates allowed. Fixed capacity so the audio
// thread never allocates: when full, the oldest key makes room.
struct HeldNotes
{
    static constexpr int kCapacity = 128;
    int notes[kCapacity];
    float velocities[kCapacity]; // each key's own, 0..1: a key sounding again after another is let go keeps it
    int count = 0;

    bool empty() const { return count == 0; }
    int last() const { return notes[count - 1]; }
    float lastVelocity() const { return velocities[count - 1]; }
    void clear() { count = 0; }
    void push (int n, float velocity = 0.8f);
    void removeAll (int n);
};

// What the clock asks of the voice at one sample: first the end of the sounding note, then the
// start of a new one.
struct NoteEvent
{
    bool release = false, start = false;
    float pitch = 0.0f, velocity = 0.0f;
    bool accent = false, slide = false; // a slide glides from a note whose gate is still open
    int lfoDiv = -1;                   // the step's own wobble rate, or -1
};

// What a transport change asks of the rest of the engine.
struct TransportChange
{
    bool endNote = false;      // "Auto (host)" stopped: the sounding note ends
    bool syncFreeRunning = false; // a start or a jump: the free-running modulations take the position's phase
};

class RiffClock
{
public:
    Pattern pattern; // the riff
    double bpm = 120.0;
    bool hostPlaying = false;
    double beatPos = 0.0, freeBeatPos = 0.0, gateOffBeat = -1.0;
    int64_t lastStep = -1;
    int curStep = 0;
    HeldNotes heldNotes;
    int latchedNote = -1;
    // The riff as live MIDI, sent as the clock reaches each note (off unless enabled); its events
    // are collected per engine call.
    RiffMidiOut midiOut;

    // A new sample rate or a fresh start: no keys, no note, the riff from its top.
    void reset();
    // Moves the clock to a position (a host jump, a riff restart). Between such moves the position
    // is an origin plus a count of samples, so each sample's position, and with it every step
    // and gate decision, is the same however the host cuts the stream into blocks.
    void setBeat (double position);
    double beatsPerSample (float sampleRate) const;
    // The sample count from the song's start to a position at the current tempo (0 before it).
    uint64_t samplesAt (double beat, float sampleRate) const;

    // The block's musical position and whether the host plays, with bpm already set. A note's
    // gate keeps its remaining time across stops and jumps; in "Auto (host)" a stop ends it.
    // A position within kHostRounding (and half a sample) of the clock's own is no jump.
    static constexpr double kHostRounding = 1.0 / 1920.0;
    bool agrees (double newBeatPos, float sampleRate) const
    {
        return std::abs (newBeatPos - beatPos) <= kHostRounding + 0.5 * beatsPerSample (sampleRate);
    }
    TransportChange setTransport (const EngineSettings& s, double newBeatPos, bool playing, float sampleRate);
    // A key goes down in a riff mode; true when it starts the riff over from its top.
    bool keyDown (const EngineSettings& s, int note);

    // Whether the riff is running now: the host plays in "Auto (host)", or a key is held or latched.
    bool running (const EngineSettings& s) const;
    int root (const EngineSettings& s) const; // the root it runs on (valid while it runs)
    // True when no sample of this call can start or end a note.
    bool idle (const EngineSettings& s) const;
    // The root and the step for display, or -1.
    int shownRoot (const EngineSettings& s) const;
    int shownStep (const EngineSettings& s) const;

    // At the start and end of each engine call.
    void beginCall (const EngineSettings& s, float sampleRate);
    void endCall();
    // The part of endCall an idle call needs.
    void endIdleCall()
    {
        if (! hostPlaying)
            freeBeatPos = beatPos;
    }

    void advance (int64_t samples)
    {
        clockTicks += samples;
        beatPos = clockOrigin + (double) clockTicks * clockBps;
    }

    // The clock for one sample: what the voice must do at it.
    inline void step (const EngineSettings& s, NoteEvent& ev);
    // How many of the samples after the last step, at most `limit`, surely pass with nothing to
    // do but count: no step, gate end or MIDI event can fall on them. The render loop counts them
    // at once (skipQuiet) instead of stepping through each; the bound keeps two samples clear of
    // the next event, so the position's rounding never moves one into them.
    inline int quietAhead (const EngineSettings& s, int limit) const;
    void skipQuiet (int samples)
    {
        clockSample += samples;
        advance (samples);
    }

private:
    // Whether the riff runs at this sample, and on which root.
    inline bool runsOn (const EngineSettings& s, int& root) const;
    void syncRate (double beatsPerSample);
    int clockSample = 0; // the sample of the current engine call that the clock is at
    // the clock's position: beatPos = clockOrigin + clockTicks * clockBps
    double clockOrigin = 0.0, clockBps = 0.0;
    int64_t clockTicks = 0;
};

inline bool RiffClock::runsOn (const EngineSettings& set, int& root) const
{
    if (set.playMode == 2)
    {
        root = (int) ((float) set.key + 12.0f * (float) (int) (set.rootOct + 1.0f));
        return root >= 0 && hostPlaying;
    }
    if (! heldNotes.empty())
    {
        root = heldNotes.last();
        return root >= 0;
    }
    if (set.playMode == 1 && latchedNote >= 0)
    {
        root = latchedNote;
        return true;
    }
    return false;
}

inline int RiffClock::quietAhead (const EngineSettings& set, int limit) const
{
    if (limit <= 0)
        return 0;
    if (set.playMode == 3)
        return limit;
    double next = gateOffBeat >= 0.0 ? gateOffBeat : 1.0e300; // the earliest position where step acts
    int root = -1;
    if (runsOn (set, root))
    {
        next = std::min (next, midiOut.dueTick() / 960.0);
        // The step under the position fires at its (swung) start; once fired, the next one does.
        const int64_t s = floorToInt64 (beatPos * 4.0 + 1e-9);
        const int64_t n = s != lastStep ? s : s + 1;
        const double offset = (n & 1) ? swingOffsetSteps (set.swing, set.styleSwing) : 0.0;
        next = std::min (next, ((double) n + offset - 1e-9) * 0.25);
    }
    const double samples = (next - beatPos) / clockBps; // beatPos is the next sample's position
    if (samples >= (double) limit + 3.0)
        return limit;
    if (! (samples > 3.0)) // NaN too
        return 0;
    return (int) samples - 2;
}

inline void RiffClock::step (const EngineSettings& set, NoteEvent& ev)
{
    ev.release = ev.start = false;
    if (set.playMode == 3)
    {
        ++clockSample;
        advance (1);
        return;
    }
    int root = -1;
    const bool runs = runsOn (set, root);

    const int sample = clockSample++;
    if (runs)
        midiOut.run (sample, beatPos); // whether it runs is settled per call: see beginCall

    if (gateOffBeat >= 0.0 && beatPos >= gateOffBeat)
    {
        ev.release = true;
        gateOffBeat = -1.0;
    }
    if (! runs)
    {
        lastStep = -1;
        advance (1);
        return;
    }

    const int64_t s = floorToInt64 (beatPos * 4.0 + 1e-9);
    const double swingOffset = swingOffsetSteps (set.swing, set.styleSwing); // of a sixteenth, on odd steps
    const double offset = (s & 1) ? swingOffset : 0.0;
    if (s != lastStep)
    {
        const double t = (offset + (double) s) * 0.25;
        // With the step index's own tolerance, so a step due on this sample is not put off to
        // the next by a rounding of the position.
        if (beatPos * 4.0 + 1e-9 >= offset + (double) s)
        {
            lastStep = s;
            const int bars = (pattern.bars == 1 || pattern.bars == 2 || pattern.bars == 4) ? pattern.bars : 1;
            const int N = 16 * bars;
            const int i = (int) (((s % N) + N) % N);
            curStep = i;
            const Step& st = pattern.steps[i];
            if (st.on == 1)
            {
                ev.start = true;
                ev.pitch = (float) stepPitch (pattern, i, root, set.scale);
                ev.lfoDiv = st.lfoDiv >= 0 ? st.lfoDiv : -1;
                ev.velocity = st.velocity;
                ev.accent = st.accent == 1;
                ev.slide = st.slide == 1;
                const int L = st.length < 1 ? 1 : (st.length > N ? N : st.length);
                double g = (double) (set.gate * (float) L);
                const Step& next = pattern.steps[(i + L) % N];
                if (next.on == 1 && next.slide == 1)
                {
                    // Held until just past the next note's start, wherever swing puts it, so the
                    // slide glides into it instead of starting it afresh.
                    const double nextOffset = ((s + L) & 1) ? swingOffset : 0.0;
                    g = (double) L + 0.2 + nextOffset - offset;
                }
                gateOffBeat = std::fma (0.25, g, t);
            }
        }
    }
    advance (1);
}
} // namespace qm
