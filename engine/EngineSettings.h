#pragma once
// The engine's settings: what the processor copies in from its parameters once per block. The
// parts of the engine read them; none of them writes them.
namespace qm
{
struct EngineSettings
{
    // oscillators
    float wtLevel = 0.8f;
    int wtOct = 0;
    float warp = 0.0f, fold = 0.0f;
    int unison = 1;
    float uniDetune = 0.2f;
    int osc2Shape = 0;
    float osc2Level = 0.0f;
    int osc2Semi = 0;
    float osc2Detune = 0.15f;
    float subLevel = 0.6f;
    int subOct = -1, subShape = 0;
    float noise = 0.0f;
    // filter and amplifier
    float cutoff = 900.0f, reso = 0.35f, envAmt = 0.5f, fDecay = 0.25f, accentAmt = 0.5f, keyTrack = 0.3f, drive = 0.2f;
    float ampA = 0.002f, ampD = 0.3f, ampS = 0.8f, ampR = 0.08f, glide = 0.06f;
    // wobble and output chain
    int lfoDiv = 3, lfoShape = 0;
    float wobbleCut = 0.0f, wobbleGrowl = 0.0f, growlMix = 0.0f, vowel = 0.3f;
    int distType = 0;
    float distDrive = 0.2f, distMix = 0.5f, subKeep = 0.6f, width = 0.3f;
    float output = 1.0f; // linear gain
    // 0: Standard; 1: HQ and 2: Ultra run the ladder, the growl, the distortion at 2x and 4x the
    // rate and the limiter at 4x.
    int quality = 0;
    // how the riff plays
    int playMode = 0, key = 0, scale = 0;
    float gate = 0.8f, swing = 0.0f, rootOct = 1.0f;
    float styleSwing = 0.0f;
};
} // namespace qm
