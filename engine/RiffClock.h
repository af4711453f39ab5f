#pragma once
// The riff clock's step for one sample: which sixteenth is under the play position, and the
// notes it starts and ends. Inline, so the render loop does not pay a call per sample.
#include "engine/BassEngine.h"
#include "engine/FastMath.h"
#include "generator/Styles.h"

namespace qm
{
inline void BassEngine::advanceClock (int64_t samples)
{
    clockTicks += samples;
    beatPos = clockOrigin + (double) clockTicks * clockBps;
}

// The riff clock for one sample. Returns true when it may have changed the voice.
inline bool BassEngine::clockStep (double)
{
    if (playMode == 3)
    {
        ++clockSample;
        advanceClock (1);
        return false;
    }
    int root = -1;
    bool runs = false;
    if (playMode == 2)
    {
        root = (int) ((float) key + 12.0f * (float) (int) (rootOct + 1.0f));
        runs = root >= 0 && hostPlaying;
    }
    else if (! heldNotes.empty())
    {
        root = heldNotes.last();
        runs = root >= 0;
    }
    else if (playMode == 1 && latchedNote >= 0)
    {
        root = latchedNote;
        runs = true;
    }

    const int sample = clockSample++;
    if (runs)
        midiOut.run (sample, beatPos); // whether it runs is settled per call: see startCall

    bool touched = false;
    if (gateOffBeat >= 0.0 && beatPos >= gateOffBeat)
    {
        releaseNote();
        gateOffBeat = -1.0;
        touched = true;
    }
    if (! runs)
    {
        lastStep = -1;
        advanceClock (1);
        return touched;
    }

    const int64_t s = floorToInt64 (beatPos * 4.0 + 1e-9);
    const double swingOffset = swingOffsetSteps (swing, styleSwing); // of a sixteenth, on odd steps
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
                const float p = (float) stepPitch (pattern, i, root, scale);
                lfoDivOverride = st.lfoDiv >= 0 ? st.lfoDiv : -1;
                startNote (p, st.velocity, st.accent == 1, st.slide == 1 && gateOn);
                const int L = st.length < 1 ? 1 : (st.length > N ? N : st.length);
                double g = (double) (gate * (float) L);
                const Step& next = pattern.steps[(i + L) % N];
                if (next.on == 1 && next.slide == 1)
                {
                    // Held until just past the next note's start, wherever swing puts it, so the
                    // slide glides into it instead of starting it afresh.
                    const double nextOffset = ((s + L) & 1) ? swingOffset : 0.0;
                    g = (double) L + 0.2 + nextOffset - offset;
                }
                gateOffBeat = std::fma (0.25, g, t);
                touched = true;
            }
        }
    }
    advanceClock (1);
    return touched;
}
} // namespace qm
