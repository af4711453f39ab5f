// Starting and releasing the voice's notes.
#include "engine/EngineDsp.h"
#include "engine/FastMath.h"
#include <cstring>

namespace qm
{
using namespace dsp;

void BassEngine::startNote (float notePitch, float noteVelocity, bool accent, bool legato)
{
    // Over a sounding voice, the note's gain (velocity and accent) moves from where it stands in
    // about 2 ms instead of jumping, which would click. From silence there is nothing to glide from.
    if (voiceActive && ampLevel > 0.0f)
    {
        gainFrom = noteGainNow();
        gainBlend = 1.0f;
    }
    else
        gainBlend = 0.0f;
    targetPitch = clampf (notePitch, kMinPitch, kMaxPitch);
    if (legato && gateOn && voiceActive)
    {
        glideCoef = onePole (sampleRate, std::max (glide, 0.005f));
    }
    else
    {
        if (! (voiceActive && glide > 0.02f))
            pitch = targetPitch;
        glideCoef = glide > 0.02f ? onePole (sampleRate, std::max (0.35f * glide, 1e-5f)) : 1.0f;
        ampStage = 1;
        filterEnv = 1.0f;
        accentEnv = accent ? 1.0f : 0.0f;
        lfoPhase = 0.0f;
    }
    glideLog2Keep = glideCoef < 1.0f ? std::max (std::log2 (1.0f - glideCoef), -126.0f) : -126.0f;
    gateOn = true;
    voiceActive = true;
    // A riff record from outside may carry any velocity.
    velocity = noteVelocity >= 0.0f ? (noteVelocity <= 1.0f ? noteVelocity : 1.0f) : 0.0f;
    accentOn = accent;
    modLeft = 0; // envelopes and accent start over: no ramp runs on across a new note
}

void BassEngine::releaseNote()
{
    gateOn = false;
    ampStage = 3;
}

} // namespace qm
