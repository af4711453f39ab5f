// The riff clock and note control: keys, transport, and the sixteenth under the play position.
#include "engine/EngineDsp.h"
#include "engine/RiffClock.h"
#include "engine/FastMath.h"
#include <cstring>

namespace qm
{
using namespace dsp;

void HeldNotes::push (int n)
{
    if (count == kCapacity)
    {
        std::memmove (notes, notes + 1, sizeof (int) * (kCapacity - 1));
        --count;
    }
    notes[count++] = n;
}

void HeldNotes::removeAll (int n)
{
    int w = 0;
    for (int i = 0; i < count; ++i)
        if (notes[i] != n)
            notes[w++] = notes[i];
    count = w;
}


double BassEngine::beatsPerSample() const
{
    const double safeBpm = (bpm > 0.0 && bpm < 100000.0) ? bpm : 120.0;
    return (safeBpm / 60.0) / (double) sampleRate;
}


void BassEngine::setBeat (double position)
{
    beatPos = clockOrigin = position;
    clockTicks = 0;
}

void BassEngine::syncClockRate (double bps)
{
    if (bps != clockBps)
    {
        clockOrigin = beatPos;
        clockTicks = 0;
        clockBps = bps;
    }
}

void BassEngine::setTransport (double newBeatPos, bool playing)
{
    // A host's position that agrees with the clock's own to within half a sample is the clock's
    // own: taking it instead would move each sample's position by where the block starts.
    const double jump = newBeatPos - beatPos;
    const bool agrees = std::abs (jump) <= 0.5 * beatsPerSample();
    const bool started = playing && ! hostPlaying;
    const bool stopped = ! playing && hostPlaying;
    if (gateOffBeat >= 0.0)
    {
        if (stopped && playMode == 2)
        {
            // The riff follows the transport: when it stops, so does the note.
            releaseNote();
            gateOffBeat = -1.0;
        }
        else if (! agrees)
            gateOffBeat += jump; // the note keeps the time it had left
    }
    // A start, or a jump of more than half a sample: the modulations that run freely take the
    // phase the position implies, so a render from a position never depends on what ran before.
    if (started || (playing && ! agrees))
        syncFreeRunning (newBeatPos);
    if (! agrees)
        setBeat (newBeatPos);
    hostPlaying = playing;
}

void BassEngine::syncFreeRunning (double atBeat)
{
    const double seconds = atBeat * 60.0 / (bpm > 0.0 && bpm < 100000.0 ? bpm : 120.0);
    const double samples = seconds * (double) sampleRate;
    // Positions before zero (a pre-roll) start where zero does; the far end stays within 2^53.
    const uint64_t at = samples > 0.0 ? (uint64_t) std::min (samples + 0.5, 9.0e15) : 0;
    widthSamples = at;
    crushCount = at;
    crushIndex = at > 0 ? crushIndexAt (at - 1) : ~(uint64_t) 0;
    uint32_t seed = (uint32_t) (at ^ (at >> 32)) * 2654435761u;
    noiseState = seed != 0 ? seed : 30583u;
    // A silent voice starts over as a new one would; one still sounding keeps its phases, so a
    // loop in the middle of a note does not click.
    if (! voiceActive)
    {
        std::fill (uniPhase, uniPhase + 4, 0.0f);
        osc2PhaseA = osc2PhaseB = subPhase = 0.0f;
        lfoPhase = lfoValue = 0.0f;
        y1 = y2 = y3 = y4 = ty1 = ty2 = ty3 = ty4 = 0.0f;
        cleanState = 0.0f;
    }
}

void BassEngine::noteOn (int note, int velocity127)
{
    if (velocity127 <= 0)
    {
        noteOff (note);
        return;
    }
    const float v = (float) velocity127 / 127.0f;
    if (playMode == 3)
    {
        const bool g = gateOn;
        if (! voiceActive)
            syncFreeRunning (0.0);
        heldNotes.push (note);
        lfoDivOverride = -1;
        startNote ((float) note, v, v > 0.85f, g);
        return;
    }
    if (heldNotes.empty() && ! hostPlaying)
    {
        setBeat (0.0);
        freeBeatPos = 0.0;
        lastStep = -1;
        // From silence, what runs freely starts as in a fresh instance, so the same keys give the
        // same audio however long the instance idled before.
        if (! voiceActive)
            syncFreeRunning (0.0);
    }
    heldNotes.push (note);
    if (playMode == 1)
        latchedNote = note;
}

void BassEngine::noteOff (int note)
{
    heldNotes.removeAll (note);
    if (playMode == 3)
    {
        if (! heldNotes.empty())
            startNote ((float) heldNotes.last(), 0.8f, false, gateOn);
        else
            releaseNote();
    }
    else if (playMode != 1 && playMode != 2)
    {
        if (heldNotes.empty())
            releaseNote();
    }
}

void BassEngine::allNotesOff()
{
    heldNotes.clear();
    latchedNote = -1;
    releaseNote();
}

void BassEngine::pitchWheel (int value14)
{
    value14 = std::min (std::max (value14, 0), 16383);
    pitchBend = 2.0f * (float) (value14 - 8192) / 8192.0f;
}

int BassEngine::shownRoot() const
{
    if (playMode == 2)
        return key + 12 * (int) (rootOct + 1.0f);
    if (! heldNotes.empty())
        return heldNotes.last();
    if (playMode == 1 && latchedNote >= 0)
        return latchedNote;
    return -1;
}

int BassEngine::shownStep() const
{
    if (playMode == 2) // the column stands still only while the transport runs
        return shownRoot() >= 0 && hostPlaying ? curStep : -1;
    if (! heldNotes.empty())
        return heldNotes.last() >= 0 ? curStep : -1;
    if (playMode == 1 && latchedNote >= 0)
        return curStep;
    return -1;
}

bool BassEngine::riffRunning() const
{
    if (playMode == 3)
        return false;
    if (playMode == 2)
        return hostPlaying && key + 12 * (int) (rootOct + 1.0f) >= 0;
    if (! heldNotes.empty())
        return heldNotes.last() >= 0;
    return playMode == 1 && latchedNote >= 0;
}

int BassEngine::riffRoot() const
{
    if (playMode == 2)
        return key + 12 * (int) (rootOct + 1.0f);
    if (! heldNotes.empty())
        return heldNotes.last();
    return latchedNote;
}

// True when no sample of this call can start or end a note.
bool BassEngine::clockIdle() const
{
    if (playMode == 3)
        return true;
    if (gateOffBeat >= 0.0)
        return false;
    if (playMode == 2)
        return ! (hostPlaying && key + 12 * (int) (rootOct + 1.0f) >= 0);
    if (! heldNotes.empty())
        return heldNotes.last() < 0;
    return ! (playMode == 1 && latchedNote >= 0);
}

} // namespace qm
