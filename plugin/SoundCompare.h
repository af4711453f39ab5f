#pragma once
#include "engine/WaveShape.h"
#include "plugin/Parameters.h"
#include <cstdint>

// A sound: every parameter's value (only the sound's own are applied) and the wave. A plain record with no padding, stored byte for byte.
struct SoundRecord
{
    float params[qm::kNumParams] = {};
    float shape[qm::kShapeSize] = {};
    float barsData[qm::kNumBars] = {};
    int32_t barsMode = 0;
};

// A/B compare: two sounds to switch between while the riff plays on. The sound in use is edited
// in place; the other waits here. B starts as a copy of A the first time it is chosen.
class SoundCompare
{
public:
    // The synth's own parameters: not the riff's settings, its groove or how it plays.
    static bool isSoundParam (const char* id);

    int active() const { return activeSlot; }
    bool used() const { return bUsed; }
    // Keeps `current` as the active sound and makes `slot` active; returns the sound to load, or
    // nullptr when `slot` is already active.
    const SoundRecord* switchTo (int slot, const SoundRecord& current);
    // Copies one slot into the other; returns the sound to load when the active one was replaced.
    const SoundRecord* copy (int from, const SoundRecord& current);
    // What the state keeps: the other slot's sound, only once B was used.
    const SoundRecord& waiting() const { return slots[1 - activeSlot]; }
    void restore (bool wasUsed, int activeIndex, const SoundRecord& other);

private:
    SoundRecord slots[2];
    int activeSlot = 0;
    bool bUsed = false;
};
