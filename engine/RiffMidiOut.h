#pragma once
// The riff as live MIDI: the notes the MIDI export writes (pitches, velocities, slides as
// overlaps), sent as the riff clock's position reaches them. Audio thread; fixed storage, so it
// never allocates.
#include "generator/MidiEvents.h"
#include <cstdint>

namespace qm
{
class RiffMidiOut
{
public:
    struct Event
    {
        int sample; // within the engine's process() call
        uint8_t note, velocity;
        bool on;
    };
    static constexpr int kMaxEvents = 256; // per process() call; more are dropped, never note offs first

    bool enabled = false;

    // The riff may have changed (a new pattern): the table is made again at the next call.
    void invalidate() { built = false; }

    // At the start of each engine call: whether the riff runs in it, where the clock stands, and
    // what it plays. A stopped riff ends its notes; a new root, scale, gate, swing or riff makes
    // the table again; a position that is not where the last call ended is a jump.
    void startCall (bool running, double beat, const Pattern& p, int root, int scale, float gate, double swingSteps);
    // One sample of a running riff at `beat` (quarter notes): sends what is due.
    inline void run (int sample, double beat)
    {
        if (beat * 960.0 >= dueAt)
            sendDue (sample, beat);
    }
    // The tick at which run() sends next (the clock's tolerance taken off).
    double dueTick() const { return dueAt; }
    // At the end of each engine call: where the clock stopped.
    void endCall (double beat) { lastBeat = beat; }
    // Ends every sounding note at `sample` (a stop, a jump, a mode change, bypass, release).
    void allOff (int sample);
    bool sounding() const { return soundingCount > 0; }

    void clearEvents() { eventCount = 0; }
    int numEvents() const { return eventCount; }
    const Event& event (int i) const { return events[i]; }

private:
    void rebuild (int sample, double beat, const Pattern& p, int root, int scale, float gate, double swingSteps);
    void reposition (int sample, double beat);
    // The export's events as one loop's schedule in time order, each note on paired with its off.
    void placeInLoop (const MidiNoteEvent* exported);
    void sendDue (int sample, double beat);
    void sendNext (int sample);
    void emit (int sample, int note, int velocity, bool on);

    MidiNoteEvent table[kMaxRiffEvents];
    int count = 0, loopTicks = 3840;
    bool built = false, positioned = false;
    int builtRoot = -1, builtScale = -1;
    float builtGate = -1.0f;
    double builtSwing = -1.0;
    double lastBeat = 0.0;
    int next = 0;          // the table's next event
    double loopBase = 0.0; // the tick where the loop of `next` starts
    double dueAt = 1.0e300; // `next`'s tick in the song, less the clock's tolerance; never while none
    bool isOn[128] = {};
    int offAt[kMaxRiffEvents] = {}; // for a note on, the table index of its own note off (-1: none)
    int endsAt[128] = {};           // for a sounding pitch, the table index of the off that ends it
    int soundingCount = 0;
    Event events[kMaxEvents];
    int eventCount = 0;
};
} // namespace qm
