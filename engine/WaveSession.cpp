/*
 * Applies edits to the player's wave and keeps the band-limited tables and the preview cycle in
 * step with it. Each edit method changes the wave data, rebuilds, then fires the edited callback;
 * replace() stops before the callback. Strokes drawn in place only raise a flag, which
 * rebuildIfRequested() later turns into a single rebuild.
 */
#include "engine/WaveSession.h"

namespace qm
{
WaveSession::WaveSession()
{
    initWaveData (wave);
    rebuild();
}

void WaveSession::rebuild()
{
    const Spectrum s = analyseWave (wave);
    builder.build (s, waveTables.writeSet());
    waveTables.publish();
    buildPreview (s, previewCycle);
}

void WaveSession::finish()
{
    if (edited)
        edited();
}

bool WaveSession::rebuildIfRequested()
{
    // Clearing the flag before rebuilding means a stroke that arrives during the rebuild leaves a
    // new request for the next tick.
    if (! rebuildRequested.exchange (false))
        return false;
    rebuild();
    return true;
}

void WaveSession::setBarsMode (bool harmonics)
{
    if (wave.barsMode == harmonics)
        return;
    wave.barsMode = harmonics;
    rebuild();
    finish();
}

void WaveSession::applyPreset (int index)
{
    if (wave.barsMode)
        fillBarsPreset (wave.barsData, index);
    else
        fillShapePreset (wave.shape, index);
    rebuild();
    finish();
}

void WaveSession::smooth()
{
    smoothWave (wave);
    rebuild();
    finish();
}

void WaveSession::randomise()
{
    // 24 bits of the generator: uniform in [0, 1), never 1.
    auto next = [] (void* ctx) { return (float) ((*static_cast<std::mt19937*> (ctx)) () >> 8) * (1.0f / 16777216.0f); };
    randomiseWave (wave, next, &randomSource);
    rebuild();
    finish();
}

void WaveSession::replace (const WaveData& w)
{
    wave = w;
    rebuild();
}
} // namespace qm
