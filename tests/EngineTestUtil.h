#pragma once
#include "engine/BassEngine.h"
#include "engine/WaveShape.h"
#include "engine/WaveTables.h"
#include <memory>
#include <vector>

namespace testutil
{
inline std::unique_ptr<qm::TableSet> tablesFor (int shapePreset)
{
    qm::WaveData w;
    qm::initWaveData (w);
    if (shapePreset >= 0)
        qm::fillShapePreset (w.shape, shapePreset);
    auto set = std::make_unique<qm::TableSet>();
    qm::TableBuilder builder;
    builder.build (qm::analyseWave (w), *set);
    return set;
}

// A riff with a note of length 1 on every step.
inline qm::Pattern everyStep (int bars = 1)
{
    qm::Pattern p = qm::clearedPattern();
    p.bars = bars;
    for (int i = 0; i < 16 * bars; ++i)
        p.steps[i].on = 1;
    return p;
}

// A voice stripped to the bare wavetable: no filter movement, no output colouring.
inline void cleanVoice (qm::BassEngine& e)
{
    e.wtLevel = 1.0f;
    e.subLevel = 0.0f;
    e.osc2Level = 0.0f;
    e.cutoff = 16000.0f;
    e.envAmt = 0.0f;
    e.reso = 0.0f;
    e.drive = 0.0f;
    e.keyTrack = 0.0f;
    e.distMix = 0.0f;
    e.subKeep = 0.0f;
    e.width = 0.0f;
    e.growlMix = 0.0f;
    e.ampA = 0.001f;
    e.ampS = 1.0f;
    e.glide = 0.0f;
}

inline double zeroCrossingFrequency (const std::vector<float>& x, double rate)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = (int) i;
            last = (int) i;
            ++count;
        }
    if (count < 2)
        return 0.0;
    return (count - 1) * rate / (last - first);
}
} // namespace testutil
