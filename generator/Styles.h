#pragma once

namespace qm
{
// One row of the style table: where notes fall and how they are shaped.
struct StyleDef
{
    float stepProb[16];
    float lenMean;
    float lenSpread;
    float slideProb;
    float accentProb;
    float octaveProb;
    float rootProb;
    float ghostProb;
    float swing;
};
static_assert (sizeof (StyleDef) == 24 * sizeof (float), "a style row is 24 floats");

// The row for a style index; indices outside 0..15 are clamped.
const StyleDef& styleDef (int style);

// The style's own swing as the riff clock adds it to the Swing setting.
inline float styleSwingAmount (int style) { return styleDef (style).swing * 0.8f; }

// How late odd steps sound, in steps, for the Swing setting and the style's own swing: the riff
// clock and the MIDI export both place notes by it.
inline double swingOffsetSteps (float swing, float styleSwing)
{
    const double s = (double) (swing + styleSwing) * 0.5 * 0.66;
    return s > 0.0 ? (s < 0.99 ? s : 0.99) : 0.0; // NaN gives 0
}
} // namespace qm
