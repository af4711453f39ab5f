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
} // namespace qm
