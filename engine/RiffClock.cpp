// The riff clock: keys, transport, and the sixteenth under the play position.
#include "engine/RiffClock.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{
void HeldNotes::push (int n, float velocity)
{
    if (count == kCapacity)
    {
        std::memmove (notes, notes + 1, sizeof (int) * (kCapacity - 1));
        std::memmove (velocities, velocities + 1, sizeof (float) * (kCapacity - 1));
        --count;
    }
    velocities[count] = velocity;
    notes[count++] = n;
}

void HeldNotes::removeAll (int n)
{
    int w = 0;
    for (int i = 0; i < count; ++i)
        if (notes[i] != n)
        {
            velocities[w] = velocities[i];
            notes[w++] = notes[i];
        }
    count = w;
}

void RiffClock::reset()
{
    heldNotes.clear();
    latchedNote = -1;
    lastStep = -1;
    gateOffBeat = -1.0;
    freeBeatPos = 0.0;
    setBeat (beatPos);
}

double RiffClock::beatsPerSample (float sampleRate) const
{
    const double safeBpm = (bpm > 0.0 && bpm < 100000.0) ? bpm : 120.0;
    return (safeBpm / 60.0) / (double) sampleRate;
}

uint64_t RiffClock::samplesAt (double beat, float sampleRate) const
{
    const double seconds = beat * 60.0 / (bpm > 0.0 && bpm < 100000.0 ? bpm : 120.0);
    const double samples = seconds * (double) sampleRate;
    // Positions before zero (a pre-roll) start where zero does; the far end stays within 2^53.
    return samples > 0.0 ? (uint64_t) std::min (samples + 0.5, 9.0e15) : 0;
}

void RiffClock::setBeat (double position)
{
    beatPos = clockOrigin = position;
    clockTicks = 0;
}

void RiffClock::syncRate (double bps)
{
    if (bps != clockBps)
    {
        clockOrigin = beatPos;
        clockTicks = 0;
        clockBps = bps;
    }
}

TransportChange RiffClock::setTransport (const EngineSettings& s, double newBeatPos, bool playing, float sampleRate)
{
    TransportChange change;
    // A host's position that agrees with the clock's own is the clock's own: taking it instead
    // would move each sample's position by where the block starts. Hosts round what they report
    // (Ardour 7 to 1/1920 of a beat, up to 12 samples at 48 kHz and 120 BPM), and a rounding
    // taken for a jump would end every sounding note at every block: within one such tick and
    // half a sample, the position agrees.
    const double jump = newBeatPos - beatPos;
    const bool agrees = this->agrees (newBeatPos, sampleRate);
    const bool started = playing && ! hostPlaying;
    const bool stopped = ! playing && hostPlaying;
    if (gateOffBeat >= 0.0)
    {
        if (stopped && s.playMode == 2)
        {
            // The riff follows the transport: when it stops, so does the note.
            change.endNote = true;
            gateOffBeat = -1.0;
        }
        else if (! agrees)
            gateOffBeat += jump; // the note keeps the time it had left
    }
    // A start, or a jump of more than half a sample: the modulations that run freely take the
    // phase the position implies, so a render from a position never depends on what ran before.
    change.syncFreeRunning = started || (playing && ! agrees);
    if (! agrees)
        setBeat (newBeatPos);
    hostPlaying = playing;
    return change;
}

bool RiffClock::keyDown (const EngineSettings& s, int note)
{
    bool fromTop = false;
    if (heldNotes.empty() && ! hostPlaying)
    {
        setBeat (0.0);
        freeBeatPos = 0.0;
        lastStep = -1;
        fromTop = true;
    }
    heldNotes.push (note);
    if (s.playMode == 1)
        latchedNote = note;
    return fromTop;
}

int RiffClock::shownRoot (const EngineSettings& s) const
{
    if (s.playMode == 2)
        return s.key + 12 * (int) (s.rootOct + 1.0f);
    if (! heldNotes.empty())
        return heldNotes.last();
    if (s.playMode == 1 && latchedNote >= 0)
        return latchedNote;
    return -1;
}

int RiffClock::shownStep (const EngineSettings& s) const
{
    if (s.playMode == 2) // the column stands still only while the transport runs
        return shownRoot (s) >= 0 && hostPlaying ? curStep : -1;
    if (! heldNotes.empty())
        return heldNotes.last() >= 0 ? curStep : -1;
    if (s.playMode == 1 && latchedNote >= 0)
        return curStep;
    return -1;
}

bool RiffClock::running (const EngineSettings& s) const
{
    if (s.playMode == 3)
        return false;
    if (s.playMode == 2)
        return hostPlaying && s.key + 12 * (int) (s.rootOct + 1.0f) >= 0;
    if (! heldNotes.empty())
        return heldNotes.last() >= 0;
    return s.playMode == 1 && latchedNote >= 0;
}

int RiffClock::root (const EngineSettings& s) const
{
    if (s.playMode == 2)
        return s.key + 12 * (int) (s.rootOct + 1.0f);
    if (! heldNotes.empty())
        return heldNotes.last();
    return latchedNote;
}

bool RiffClock::idle (const EngineSettings& s) const
{
    if (s.playMode == 3)
        return true;
    if (gateOffBeat >= 0.0)
        return false;
    if (s.playMode == 2)
        return ! (hostPlaying && s.key + 12 * (int) (s.rootOct + 1.0f) >= 0);
    if (! heldNotes.empty())
        return heldNotes.last() < 0;
    return ! (s.playMode == 1 && latchedNote >= 0);
}

void RiffClock::beginCall (const EngineSettings& s, float sampleRate)
{
    syncRate (beatsPerSample (sampleRate));
    clockSample = 0;
    // The live MIDI: whether the riff runs is the same for the whole call (keys, the transport
    // and the mode change only between calls), so it is settled here, once.
    if (midiOut.enabled)
        midiOut.startCall (running (s), beatPos, pattern, root (s), s.scale, s.gate, swingOffsetSteps (s.swing, s.styleSwing));
}

void RiffClock::endCall()
{
    endIdleCall();
    if (midiOut.enabled)
        midiOut.endCall (beatPos);
}
} // namespace qm
