// The output chain's state between samples: the crush's hold and the test for silence.
#include "engine/EngineDsp.h"
#include "engine/FastMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{
using namespace dsp;

void BassEngine::updateCrushPeriod()
{
    const int P = (int) (12.0f * clampf (distDrive, 0.0f, 1.0f)) + 1;
    const auto rate = (uint64_t) std::max (1L, std::lround (sampleRate));
    if (P != crushPeriod || (uint64_t) P * rate != crushDen)
    {
        crushPeriod = P;
        crushDen = (uint64_t) P * rate;
        crushIndex = crushCount > 0 ? crushIndexAt (crushCount - 1) : ~(uint64_t) 0;
    }
}

bool BassEngine::outputQuiet() const
{
    if (growlMix > 0.001f && (growl.ic1[0] != 0.0f || growl.ic1[1] != 0.0f || growl.ic2[0] != 0.0f || growl.ic2[1] != 0.0f))
        return false;
    if (distType == 3 && crushHeld != 0.0f)
        return false;
    if (subKeep > 0.001f && (keepH1 != 0.0f || keepH2 != 0.0f || keepL1 != 0.0f || keepL2 != 0.0f))
        return false;
    if (width > 0.001f && (widthSplit != 0.0f || delayZeroRun <= delayMask))
        return false;
    if (! subsonic.silent())
        return false;
    return true;
}
} // namespace qm
