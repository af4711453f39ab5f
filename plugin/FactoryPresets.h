#pragma once
#include <utility>
#include <vector>

namespace qm
{
// A factory program: a style, a wave and the parameters it moves from their defaults.
struct Preset
{
    const char* name;
    int wave;      // wave preset 0..7
    bool barsMode; // true: the harmonic bars are in force
    std::vector<std::pair<const char*, float>> values; // (parameter ID, real value), applied in order
};

// The 24 factory programs, built once and never changed.
const std::vector<Preset>& presets();
} // namespace qm
