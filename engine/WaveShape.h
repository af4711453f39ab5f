#pragma once
#include <cstdint>

namespace qm
{
constexpr int kShapeSize = 512;
constexpr int kNumBars = 32;
constexpr int kNumWavePresets = 8;

// The user's wave in its two forms. Owned by the processor, message thread only.
struct WaveData
{
    float shape[kShapeSize];
    float barsData[kNumBars];
    bool barsMode = false;
};

// Falling ramp and 1/(k+1) bars: the wave at construction.
void initWaveData (WaveData& w);

void fillShapePreset (float* shape, int index);
void fillBarsPreset (float* barsData, int index);

// Nine-point circular average of the drawn cycle, or a gentle high-cut of the bars.
void smoothWave (WaveData& w);

// Random source for randomiseWave: returns uniform floats in [0, 1).
using UnitRandom = float (*) (void* context);

// A random wave in the form in force, from the given source.
void randomiseWave (WaveData& w, UnitRandom next, void* context);
} // namespace qm
