// The voice's notes and its state between calls.
#include "engine/Voice.h"
#include "engine/FastMath.h"
#include <algorithm>
#include <cmath>

namespace qm
{
using namespace dsp;

VoiceLevels VoiceLevels::targets (const EngineSettings& s)
{
    VoiceLevels v;
    v.wt = s.wtLevel;
    v.osc2 = 0.8f * s.osc2Level;
    v.sub = 0.9f * s.subLevel;
    v.noise = s.noise * 0.3f;
    v.driveIn = 1.0f + 4.0f * s.drive;
    const float resK = 4.2f * dsp::clampf (s.reso, 0.0f, 1.0f);
    v.filterOut = (1.0f + 0.15f * resK) / (1.0f + 1.5f * s.drive);
    return v;
}

void Voice::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;
    ladder.clear();
    modLeft = 0;
    noiseState = 30583;
    cleanCoef = 1.0f - std::exp (-kTwoPi * std::min (0.45f * sampleRate, 140.0f) / sampleRate);
    levelsNowSet = false;
    // A fresh start: no note. A host prepares again to re-activate the plug-in (Ardour before
    // an export), and a note left active here, its gate end forgotten by the clock, held on at
    // its sustain into the next export.
    silence();
    gateOn = false;
    filterEnv = accentEnv = 0.0f;
    gainBlend = gainBlendLead = envBlend = envBlendLead = 0.0f;
}

void Voice::settleLevels (const EngineSettings& s)
{
    levelsNow = VoiceLevels::targets (s);
    levelsNowSet = true;
}

void Voice::startNote (const EngineSettings& s, float notePitch, float noteVelocity, bool accent, bool legato)
{
    // Over a sounding voice, the note's gain (velocity and accent) moves from where it stands in
    // about 2 ms instead of jumping, which would click. From silence there is nothing to glide from.
    if (active && ampLevel > 0.0f)
    {
        // From where the gain stands: a glide still under way goes on from its present value.
        const float gainNow = noteGainNow (s);
        gainFrom = gainBlend > 0.0f ? gainNow + gainBlend * (gainFrom - gainNow) : gainNow;
        gainBlend = gainBlendLead = 1.0f;
        const float envNow = envOctaves (s, filterEnv, accentEnv);
        envFrom = envBlend > 0.0f ? envNow + envBlend * (envFrom - envNow) : envNow;
        envBlend = envBlendLead = 1.0f;
    }
    else
        gainBlend = gainBlendLead = envBlend = envBlendLead = 0.0f;
    targetPitch = clampf (notePitch, kMinPitch, kMaxPitch);
    if (legato && gateOn && active)
    {
        glideCoef = onePole (sampleRate, std::max (s.glide, 0.005f));
    }
    else
    {
        if (! (active && s.glide > 0.02f))
            pitch = targetPitch;
        glideCoef = s.glide > 0.02f ? onePole (sampleRate, std::max (0.35f * s.glide, 1e-5f)) : 1.0f;
        ampStage = 1;
        filterEnv = 1.0f;
        accentEnv = accent ? 1.0f : 0.0f;
        lfoPhase = 0.0f;
    }
    glideLog2Keep = glideCoef < 1.0f ? std::max (std::log2 (1.0f - glideCoef), -126.0f) : -126.0f;
    gateOn = true;
    active = true;
    // A riff record from outside may carry any velocity.
    velocity = noteVelocity >= 0.0f ? (noteVelocity <= 1.0f ? noteVelocity : 1.0f) : 0.0f;
    accentOn = accent;
    modLeft = 0; // envelopes and accent start over: no ramp runs on across a new note
}

void Voice::releaseNote()
{
    gateOn = false;
    ampStage = 3;
}

void Voice::silence()
{
    active = false;
    ampStage = 0;
    ampLevel = ampHeard = 0.0f;
}

void Voice::syncFreeRunning (uint64_t at)
{
    uint32_t seed = (uint32_t) (at ^ (at >> 32)) * 2654435761u;
    noiseState = seed != 0 ? seed : 30583u;
    // A silent voice starts over as a new one would; one still sounding keeps its phases, so a
    // loop in the middle of a note does not click.
    if (! active)
    {
        std::fill (uniPhase, uniPhase + 4, 0.0f);
        osc2PhaseA = osc2PhaseB = subPhase = 0.0f;
        lfoPhase = lfoValue = 0.0f;
        ladder.clear();
        cleanState = 0.0f;
    }
}

void Voice::sanitise()
{
    auto bad = [] (float v) { return ! std::isfinite (v); };
    if (bad (ladder.y1) || bad (ladder.y2) || bad (ladder.y3) || bad (ladder.y4) || bad (cleanState) || bad (pitch) || bad (ampLevel) || bad (ampHeard))
    {
        ladder.clear();
        cleanState = 0.0f;
        pitch = targetPitch = 0.0f;
        ampLevel = ampHeard = 0.0f;
        ampStage = 0;
        active = false;
    }
}
} // namespace qm
