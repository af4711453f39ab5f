// The output chain's state between samples: the crush's hold and the test for silence.
#include "engine/EngineDsp.h"
#include "engine/FastMath.h"
#include <cstring>

namespace qm
{
using namespace dsp;

void BassEngine::updateCrushPeriod()
{
    const int P = (int) (12.0f * clampf (distDrive, 0.0f, 1.0f)) + 1;
    if (P != crushPeriod)
    {
        crushPeriod = P;
        crushRem = (int) (crushCount % (uint64_t) P);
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
