#include "generator/MidiEvents.h"
#include <cmath>

namespace qm
{
namespace
{
    // An event with the step whose note it belongs to, so that each note off ends its own note.
    struct OwnedEvent
    {
        MidiNoteEvent e;
        int owner;
    };

    // Inserts after every event at the same tick, as a sorted MIDI sequence does.
    void insertSorted (OwnedEvent* ev, int& n, const OwnedEvent& e)
    {
        int pos = n;
        while (pos > 0 && ev[pos - 1].e.tick > e.e.tick)
            --pos;
        for (int i = n; i > pos; --i)
            ev[i] = ev[i - 1];
        ev[pos] = e;
        ++n;
    }
} // namespace

int riffToMidiEvents (const Pattern& p, int root, int scale, float gate, MidiNoteEvent* out, double swingSteps)
{
    const int swingTicks = swingSteps > 0.0 && swingSteps < 1.0 ? (int) std::lround (240.0 * swingSteps) : 0;
    auto tickOf = [swingTicks] (int step) { return 240 * step + ((step & 1) ? swingTicks : 0); };
    const int M = (p.bars == 1 || p.bars == 2 || p.bars == 4) ? p.bars : 1;
    const int N = 16 * M;
    OwnedEvent ev[kMaxRiffEvents];
    int n = 0;

    for (int j = 0; j < N; ++j)
    {
        const Step& s = p.steps[j];
        if (s.on != 1)
            continue;
        int pitch = stepPitch (p, j, root, scale);
        pitch = pitch < 0 ? 0 : (pitch > 127 ? 127 : pitch);

        const int L = s.length < 1 ? 1 : (s.length > N ? N : s.length);
        const Step& next = p.steps[(j + L) % N];
        int D;
        if (next.on == 1 && next.slide == 1)
            D = tickOf (j + L) - tickOf (j) + 20; // held 20 ticks into the note it slides to
        else
        {
            const float g = gate * (float) L;
            D = (int) (g * 240.0f);
        }

        const float vf = s.velocity * 127.0f;
        int vel = (vf >= 1.0f) ? (vf >= 127.0f ? 127 : (int) vf) : 1; // also maps NaN to 1
        insertSorted (ev, n, { { tickOf (j), true, pitch, vel }, j });
        insertSorted (ev, n, { { tickOf (j) + (D > 10 ? D : 10), false, pitch, 0 }, j });
    }

    // Pair overlapping notes of one pitch (a slide into the same pitch): the earlier note ends
    // where the later starts, and its own note off is dropped, so that it cannot end the later
    // note too. Every note on gets exactly one note off.
    int sounding[128];
    bool cut[kMaxSteps] = {};
    for (auto& s : sounding)
        s = -1;
    int outN = 0;
    for (int i = 0; i < n; ++i)
    {
        const MidiNoteEvent& e = ev[i].e;
        const int owner = ev[i].owner;
        if (e.noteOn)
        {
            if (sounding[e.note] >= 0)
            {
                out[outN++] = { e.tick, false, e.note, 0 };
                cut[sounding[e.note]] = true;
            }
            sounding[e.note] = owner;
        }
        else
        {
            if (cut[owner])
                continue;
            if (sounding[e.note] == owner)
                sounding[e.note] = -1;
        }
        out[outN++] = e;
    }
    return outN;
}
} // namespace qm
