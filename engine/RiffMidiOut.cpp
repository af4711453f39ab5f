#include "engine/RiffMidiOut.h"
#include <cmath>

namespace qm
{
namespace
{
    // The riff clock's own tolerance (a step due on this sample is not put off by rounding),
    // in ticks: 1e-9 of a step.
    constexpr double kToleranceTicks = 240.0e-9;
} // namespace

void RiffMidiOut::startCall (bool running, double beat, const Pattern& p, int root, int scale, float gate, double swingSteps)
{
    if (! running)
    {
        if (soundingCount > 0)
            allOff (0);
        positioned = false;
        dueAt = 1.0e300;
        return;
    }
    if (! built || root != builtRoot || scale != builtScale || gate != builtGate || swingSteps != builtSwing)
        rebuild (0, beat, p, root, scale, gate, swingSteps);
    else if (! positioned || std::abs (beat - lastBeat) > 1.0e-9)
        reposition (0, beat); // started, or the position jumped: from here on
}

void RiffMidiOut::sendDue (int sample, double beat)
{
    const double ticks = beat * 960.0;
    for (int guard = 0; count > 0 && ticks >= dueAt && guard < kMaxRiffEvents * 2; ++guard)
        sendNext (sample);
}

void RiffMidiOut::rebuild (int sample, double beat, const Pattern& p, int root, int scale, float gate, double swingSteps)
{
    // A new root or riff cuts what sounds: its note offs would name other pitches.
    allOff (sample);
    MidiNoteEvent exported[kMaxRiffEvents];
    count = riffToMidiEvents (p, root, scale, gate, exported, swingSteps);
    const int bars = (p.bars == 1 || p.bars == 2 || p.bars == 4) ? p.bars : 1;
    loopTicks = 3840 * bars;
    placeInLoop (exported);
    built = true;
    builtRoot = root;
    builtScale = scale;
    builtGate = gate;
    builtSwing = swingSteps;
    reposition (sample, beat);
}

void RiffMidiOut::placeInLoop (const MidiNoteEvent* exported)
{
    // Each note on's own note off: the export keeps the notes of one pitch apart (an earlier note
    // ends where a later one starts), so they pair in order.
    int offOf[kMaxRiffEvents], pending[128];
    for (int& v : pending)
        v = -1;
    for (int i = 0; i < count; ++i)
    {
        offOf[i] = -1;
        const int n = exported[i].note < 0 ? 0 : (exported[i].note > 127 ? 127 : exported[i].note);
        if (exported[i].noteOn)
            pending[n] = i;
        else if (pending[n] >= 0)
        {
            offOf[pending[n]] = i;
            pending[n] = -1;
        }
    }
    // The loop repeats: what ends past its end (a long last note, a slide into the first step)
    // ends in the next loop, in time order with that loop's own events, so nothing waits for it.
    // At one tick, what comes from the loop before goes first: a note as long as the loop ends
    // before it starts again.
    int order[kMaxRiffEvents], tickOf[kMaxRiffEvents];
    auto key = [&] (int i) { return 2 * (int64_t) tickOf[i] + (exported[i].tick >= loopTicks ? 0 : 1); };
    for (int i = 0; i < count; ++i)
    {
        const int t = exported[i].tick;
        tickOf[i] = t < 0 ? 0 : t % loopTicks;
        // insertion by that order, keeping the export's order where it ties
        int j = i;
        while (j > 0 && key (order[j - 1]) > key (i))
        {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    int placeOf[kMaxRiffEvents];
    for (int k = 0; k < count; ++k)
    {
        table[k] = exported[order[k]];
        table[k].tick = tickOf[order[k]];
        placeOf[order[k]] = k;
    }
    for (int k = 0; k < count; ++k)
        offAt[k] = table[k].noteOn && offOf[order[k]] >= 0 ? placeOf[offOf[order[k]]] : -1;
}

void RiffMidiOut::reposition (int sample, double beat)
{
    if (positioned)
        allOff (sample);
    positioned = true;
    lastBeat = beat;
    dueAt = 1.0e300;
    if (count == 0)
        return;
    // The first event at or after this position (within the tolerance): notes already under way
    // are not started in the middle.
    const double ticks = beat * 960.0;
    loopBase = std::floor (ticks / loopTicks) * loopTicks;
    next = 0;
    while (next < count && loopBase + table[next].tick + kToleranceTicks < ticks)
        ++next;
    if (next == count)
    {
        next = 0;
        loopBase += loopTicks;
    }
    dueAt = loopBase + table[next].tick - kToleranceTicks;
}

void RiffMidiOut::sendNext (int sample)
{
    const auto& e = table[next];
    const int n = e.note < 0 ? 0 : (e.note > 127 ? 127 : e.note);
    if (e.noteOn)
    {
        // A note of a pitch that still sounds (a slide into the same pitch across the loop's
        // end) ends where the new one starts, as the export pairs them within the loop.
        if (isOn[n])
            emit (sample, n, 0, false);
        emit (sample, n, e.velocity, true);
        endsAt[n] = offAt[next];
    }
    else if (isOn[n] && endsAt[n] == next)
        emit (sample, n, 0, false); // only the note it started: the off of an earlier note, or of one never sent, is dropped
    if (++next == count)
    {
        next = 0;
        loopBase += loopTicks;
    }
    dueAt = loopBase + table[next].tick - kToleranceTicks;
}

void RiffMidiOut::emit (int sample, int note, int velocity, bool on)
{
    if (note < 0 || note > 127)
        return;
    // Note ons stop short of the end, so the note offs of everything sounding always fit.
    if (eventCount >= (on ? kMaxEvents - 128 : kMaxEvents))
        return;
    events[eventCount++] = { sample, (uint8_t) note, (uint8_t) (velocity < 1 && on ? 1 : (velocity > 127 ? 127 : velocity)), on };
    if (on && ! isOn[note])
        ++soundingCount;
    if (! on && isOn[note])
        --soundingCount;
    isOn[note] = on;
}

void RiffMidiOut::allOff (int sample)
{
    if (soundingCount > 0)
        for (int n = 0; n < 128; ++n)
            if (isOn[n])
                emit (sample, n, 0, false);
    for (int& k : endsAt)
        k = -1;
    positioned = false;
    dueAt = 1.0e300; // nothing more until the riff is placed again
}
} // namespace qm
