#pragma once
// What the voice hands the output chain: the engine runs the voice over a stretch of samples,
// then the output chain over the same stretch.
#include <cstdint>

namespace qm
{
// What a voice sample asks of the growl's coefficients; the output chain applies it at the same
// sample.
struct GrowlMove
{
    enum Kind : uint8_t { none, follow, exact } kind = none;
    float vowelPos = 0.0f;
};

struct Stretch
{
    static constexpr int kLength = 64;
    int length = 0;
    float mainSig[kLength], cleanSig[kLength], vowelPos[kLength];
    GrowlMove::Kind move[kLength];
};
} // namespace qm
