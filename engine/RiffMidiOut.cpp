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
    count = riffToMidiEvents (p, root, scale, gate, table, swingSteps);
    const int bars = (p.bars == 1 || p.bars == 2 || p.bars == 4) ? p.bars : 1;
    loopTicks = 3840 * bars;
    built = true;
    builtRoot = root;
    builtScale = scale;
    builtGate = gate;
    builtSwing = swingSteps;
    reposition (sample, beat);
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
        // end): it ends where the new one starts, and its own note off is dropped, as the
        // export pairs them within the loop.
        if (isOn[n])
        {
            emit (sample, n, 0, false);
            dropOff[n] = true;
        }
        emit (sample, n, e.velocity, true);
    }
    else if (dropOff[n])
        dropOff[n] = false;
    else if (isOn[n])
        emit (sample, n, 0, false); // only notes it started: one off for every on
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
    for (bool& d : dropOff)
        d = false;
    positioned = false;
    dueAt = 1.0e300; // nothing more until the riff is placed again
}
} // namespace qm
