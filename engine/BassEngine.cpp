#include "engine/BassEngine.h"
#include "engine/FastMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{
namespace
{
    constexpr float kPi = 3.14159265358979f;
    constexpr float kTwoPi = 6.283185307179586f;
    constexpr double kTwoPiD = 6.283185307179586476925286766559;
    const double kDivBeats[8] = { 4.0, 2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };
    const float kF1[5] = { 800, 400, 300, 450, 330 };
    const float kF2[5] = { 1150, 1900, 2300, 800, 700 };

    // The ladder's largest loop gain at half the sample rate. Past 1 the discrete loop rings at
    // exactly that frequency; 0.4 keeps the response there within a few dB of the pass band.
    constexpr float kNyquistLoop = 0.4f;

    // Pitches beyond this range only come from wild riff data; they would overflow the frequency.
    constexpr float kMinPitch = -120.0f, kMaxPitch = 180.0f;

    inline float clampf (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

    inline float onePole (float sampleRate, float tau) { return 1.0f - std::exp (-1.0f / (sampleRate * tau)); }

    // Keeps a phase inside [0, 1) also when the increment is a cycle or more.
    inline float wrapPhase (float ph)
    {
        if (ph >= 1.0f)
        {
            ph -= 1.0f;
            if (ph >= 1.0f)
                ph -= (float) (int) ph;
        }
        return ph;
    }

    inline float blep (float ph, float d)
    {
        if (ph < d)
        {
            const float x = ph / d;
            return 2.0f * x - x * x - 1.0f;
        }
        if (ph > 1.0f - d)
        {
            const float x = (ph - 1.0f) / d;
            return x * x + 2.0f * x + 1.0f;
        }
        return 0.0f;
    }

    inline float readTable (const float* T, float psi)
    {
        const float x = 2048.0f * psi;
        int i = (int) x;
        i = i < 0 ? 0 : (i > 2047 ? 2047 : i);
        const float frac = x - (float) i;
        return T[i] + (T[i + 1] - T[i]) * frac;
    }
} // namespace

void HeldNotes::push (int n)
{
    if (count == kCapacity)
    {
        std::memmove (notes, notes + 1, sizeof (int) * (kCapacity - 1));
        --count;
    }
    notes[count++] = n;
}

void HeldNotes::removeAll (int n)
{
    int w = 0;
    for (int i = 0; i < count; ++i)
        if (notes[i] != n)
            notes[w++] = notes[i];
    count = w;
}

template <class M>
void Growl::set (float vowelPos, float sr)
{
    const float q = clampf (vowelPos, 0.0f, 1.0f) * 4.0f;
    int i = (int) q;
    i = i > 3 ? 3 : i;
    const float r = q - (float) i;
    const float F[2] = { kF1[i] + (kF1[i + 1] - kF1[i]) * r, kF2[i] + (kF2[i + 1] - kF2[i]) * r };
    const float damp[2] = { 1.0f / 6.0f, 1.0f / 8.0f };
    for (int f = 0; f < 2; ++f)
    {
        const float Fp = F[f] < 40.0f ? 40.0f : std::min (F[f], 0.45f * sr);
        const float g = M::tan (kPi * Fp / sr);
        a1[f] = 1.0f / (1.0f + g * (g + damp[f]));
        a2[f] = g * a1[f];
        a3[f] = g * a2[f];
    }
}

// Everything that depends only on the settings and the rate, worked out once per call.
template <class M>
struct BassEngine::Block
{
    double beatsPerSample;
    float lfoInc[8];
    float ampAttackA, ampDecayA, ampReleaseA, filterMul, filterMulAccent, accentMul;
    int voices;
    float uniRatio[4], uniNorm;
    float wtMul, warpK, warpHi, foldMul;
    bool warpOn, foldOn, osc2On, noiseOn;
    float osc2Mul, osc2DetA, osc2DetB, osc2SawDet, osc2Gain;
    float subMul;
    float resK, driveIn, filterOutGain, maxCutoff, invRate, kneeG;
    bool growlOn, growlStatic, keepOn, widthOn, lfoNeeded;
    float keepA, splitB;
    float distD, distSoftNorm, crushLevels;
    float outGain;
    double widthInc;
    float widthRotCos, widthRotSin;
};

BassEngine::BassEngine()
{
    pattern = clearedPattern();
    prepare (48000.0);
}

void BassEngine::prepare (double newSampleRate)
{
    if (! (newSampleRate >= 1000.0 && newSampleRate <= 1536000.0))
        newSampleRate = newSampleRate > 1536000.0 ? 1536000.0 : 48000.0;
    sampleRate = (float) newSampleRate;
    y1 = y2 = y3 = y4 = 0.0f;
    ty1 = ty2 = ty3 = ty4 = 0.0f;
    noiseState = 30583;
    cleanCoef = 1.0f - std::exp (-kTwoPi * std::min (0.45f * sampleRate, 140.0f) / sampleRate);

    int len = 1;
    const int want = std::max (1, (int) std::floor (0.03 * newSampleRate));
    while (len < want)
        len <<= 1;
    delay.assign ((size_t) len, 0.0f);
    delayMask = len - 1;
    delayWrite = 0;
    delayZeroRun = len;
    keepH1 = keepH2 = keepL1 = keepL2 = 0.0f;
    widthSplit = 0.0f;

    heldNotes.clear();
    latchedNote = -1;
    lastStep = -1;
    gateOffBeat = -1.0;
    freeBeatPos = 0.0;
}

double BassEngine::beatsPerSample() const
{
    const double safeBpm = (bpm > 0.0 && bpm < 100000.0) ? bpm : 120.0;
    return (safeBpm / 60.0) / (double) sampleRate;
}

// The crush holds each value for P samples; a new P keeps the count's place within it.
void BassEngine::updateCrushPeriod()
{
    const int P = (int) (12.0f * clampf (distDrive, 0.0f, 1.0f)) + 1;
    if (P != crushPeriod)
    {
        crushPeriod = P;
        crushRem = (int) (crushCount % (uint64_t) P);
    }
}

template <class M>
void BassEngine::prepareBlock (Block<M>& b) const
{
    const float sr = sampleRate;
    b.invRate = 1.0f / sr;
    b.beatsPerSample = beatsPerSample();
    for (int d = 0; d < 8; ++d)
        b.lfoInc[d] = (float) (b.beatsPerSample / kDivBeats[d]);

    b.ampAttackA = onePole (sr, std::max (std::max (ampA, 0.0005f), 1e-5f));
    b.ampDecayA = onePole (sr, std::max (0.25f * std::max (ampD, 0.005f), 1e-5f));
    b.ampReleaseA = onePole (sr, std::max (0.25f * std::max (ampR, 0.003f), 1e-5f));
    b.filterMul = std::exp (-1.0f / (sr * std::max (std::max (fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.filterMulAccent = std::exp (-1.0f / (sr * std::max (std::max (0.6f * fDecay, 0.01f) / 3.0f, 1e-5f)));
    b.accentMul = std::exp (-1.0f / (sr * 0.12f));

    b.voices = std::min (std::max (unison, 1), 4);
    for (int v = 0; v < 4; ++v)
        b.uniRatio[v] = 1.0f;
    if (unison >= 2)
        for (int v = 0; v < b.voices; ++v)
            b.uniRatio[v] = std::exp2 ((2.0f * (float) v / (float) (b.voices - 1) - 1.0f) * uniDetune * 0.25f / 12.0f);
    b.uniNorm = 1.0f / std::sqrt ((float) b.voices);

    const int oct = std::min (std::max (wtOct, -8), 8);
    b.wtMul = std::exp2 ((float) oct) / sr;
    b.warpOn = warp > 0.001f;
    b.warpK = 0.5f - 0.45f * clampf (warp, 0.0f, 1.0f);
    b.warpHi = 1.0f / (1.0f - b.warpK);
    b.foldOn = fold > 0.001f;
    b.foldMul = (kPi / 2.0f) * (1.0f + 5.0f * fold);

    b.osc2On = osc2Level > 0.001f;
    const int semi = std::min (std::max (osc2Semi, -48), 48);
    b.osc2Mul = std::exp2 ((float) semi / 12.0f) / sr;
    const float e = osc2Detune * 0.4f / 12.0f;
    b.osc2DetA = std::exp2 (e);
    b.osc2DetB = std::exp2 (-e);
    b.osc2SawDet = std::exp2 (osc2Detune * 0.1f / 12.0f);
    b.osc2Gain = 0.8f * osc2Level;
    b.subMul = std::exp2 ((float) (subOct == -1 ? -1 : -2)) / sr;
    b.noiseOn = noise > 0.001f;

    b.resK = 4.2f * clampf (reso, 0.0f, 1.0f);
    // Above this coefficient the ladder's loop gain at half the rate, k (g / (2 - g))^4, would pass
    // kNyquistLoop; there the feedback is held back (see voiceSample).
    {
        const float h = b.resK > kNyquistLoop ? std::sqrt (std::sqrt (kNyquistLoop / b.resK)) : 1.0f;
        b.kneeG = 2.0f * h / (1.0f + h);
    }
    b.driveIn = 1.0f + 4.0f * drive;
    b.filterOutGain = (1.0f + 0.15f * b.resK) / (1.0f + 1.5f * drive);
    b.maxCutoff = 0.35f * sr;

    b.growlOn = growlMix > 0.001f;
    b.growlStatic = wobbleGrowl == 0.0f;
    b.lfoNeeded = wobbleCut != 0.0f || (b.growlOn && ! b.growlStatic);
    b.keepOn = subKeep > 0.001f;
    b.widthOn = width > 0.001f;
    b.keepA = 1.0f - std::exp (-kTwoPi * 120.0f / sr);
    b.splitB = 2.0f * b.keepA;
    b.distD = distDrive;
    const float D = 1.0f + 12.0f * distDrive;
    b.distSoftNorm = 1.0f / std::tanh (std::min (D, 3.0f));
    b.crushLevels = std::exp2 (10.0f - 7.0f * distDrive);
    b.outGain = 0.6f * output;
    b.widthInc = 0.35 / (double) sr;
    b.widthRotCos = (float) std::cos (kTwoPiD * b.widthInc);
    b.widthRotSin = (float) std::sin (kTwoPiD * b.widthInc);
}

void BassEngine::setTransport (double newBeatPos, bool playing)
{
    const double jump = newBeatPos - beatPos;
    const bool started = playing && ! hostPlaying;
    const bool stopped = ! playing && hostPlaying;
    if (gateOffBeat >= 0.0)
    {
        if (stopped && playMode == 2)
        {
            // The riff follows the transport: when it stops, so does the note.
            releaseNote();
            gateOffBeat = -1.0;
        }
        else
            gateOffBeat += jump; // the note keeps the time it had left
    }
    // A start, or a jump of more than half a sample: the modulations that run freely take the
    // phase the position implies, so a render from a position never depends on what ran before.
    if (started || (playing && std::abs (jump) > 0.5 * beatsPerSample()))
        syncFreeRunning (newBeatPos);
    beatPos = newBeatPos;
    hostPlaying = playing;
}

void BassEngine::syncFreeRunning (double atBeat)
{
    const double seconds = atBeat * 60.0 / (bpm > 0.0 && bpm < 100000.0 ? bpm : 120.0);
    const double samples = seconds * (double) sampleRate;
    // Positions before zero (a pre-roll) start where zero does; the far end stays within 2^53.
    const uint64_t at = samples > 0.0 ? (uint64_t) std::min (samples + 0.5, 9.0e15) : 0;
    widthSamples = at;
    crushCount = at;
    crushRem = (int) (at % (uint64_t) crushPeriod);
    uint32_t seed = (uint32_t) (at ^ (at >> 32)) * 2654435761u;
    noiseState = seed != 0 ? seed : 30583u;
    // A silent voice starts over as a new one would; one still sounding keeps its phases, so a
    // loop in the middle of a note does not click.
    if (! voiceActive)
    {
        std::fill (uniPhase, uniPhase + 4, 0.0f);
        osc2PhaseA = osc2PhaseB = subPhase = 0.0f;
        lfoPhase = lfoValue = 0.0f;
        y1 = y2 = y3 = y4 = ty1 = ty2 = ty3 = ty4 = 0.0f;
        cleanState = 0.0f;
    }
}

void BassEngine::startNote (float notePitch, float noteVelocity, bool accent, bool legato)
{
    targetPitch = clampf (notePitch, kMinPitch, kMaxPitch);
    if (legato && gateOn && voiceActive)
    {
        glideCoef = onePole (sampleRate, std::max (glide, 0.005f));
    }
    else
    {
        if (! (voiceActive && glide > 0.02f))
            pitch = targetPitch;
        glideCoef = glide > 0.02f ? onePole (sampleRate, std::max (0.35f * glide, 1e-5f)) : 1.0f;
        ampStage = 1;
        filterEnv = 1.0f;
        accentEnv = accent ? 1.0f : 0.0f;
        lfoPhase = 0.0f;
    }
    gateOn = true;
    voiceActive = true;
    // A riff record from outside may carry any velocity.
    velocity = noteVelocity >= 0.0f ? (noteVelocity <= 1.0f ? noteVelocity : 1.0f) : 0.0f;
    accentOn = accent;
}

void BassEngine::releaseNote()
{
    gateOn = false;
    ampStage = 3;
}

void BassEngine::noteOn (int note, int velocity127)
{
    if (velocity127 <= 0)
    {
        noteOff (note);
        return;
    }
    const float v = (float) velocity127 / 127.0f;
    if (playMode == 3)
    {
        const bool g = gateOn;
        heldNotes.push (note);
        lfoDivOverride = -1;
        startNote ((float) note, v, v > 0.85f, g);
        return;
    }
    if (heldNotes.empty() && ! hostPlaying)
    {
        beatPos = 0.0;
        freeBeatPos = 0.0;
        lastStep = -1;
    }
    heldNotes.push (note);
    if (playMode == 1)
        latchedNote = note;
}

void BassEngine::noteOff (int note)
{
    heldNotes.removeAll (note);
    if (playMode == 3)
    {
        if (! heldNotes.empty())
            startNote ((float) heldNotes.last(), 0.8f, false, gateOn);
        else
            releaseNote();
    }
    else if (playMode != 1 && playMode != 2)
    {
        if (heldNotes.empty())
            releaseNote();
    }
}

void BassEngine::allNotesOff()
{
    heldNotes.clear();
    latchedNote = -1;
    releaseNote();
}

void BassEngine::pitchWheel (int value14)
{
    value14 = std::min (std::max (value14, 0), 16383);
    pitchBend = 2.0f * (float) (value14 - 8192) / 8192.0f;
}

int BassEngine::shownRoot() const
{
    if (playMode == 2)
        return key + 12 * (int) (rootOct + 1.0f);
    if (! heldNotes.empty())
        return heldNotes.last();
    if (playMode == 1 && latchedNote >= 0)
        return latchedNote;
    return -1;
}

int BassEngine::shownStep() const
{
    if (playMode == 2)
        return shownRoot() >= 0 ? curStep : -1;
    if (! heldNotes.empty())
        return heldNotes.last() >= 0 ? curStep : -1;
    if (playMode == 1 && latchedNote >= 0)
        return curStep;
    return -1;
}

float BassEngine::restingFilterCoefficient (float notePitch) const
{
    float fc = cutoff * std::exp2 (keyTrack * (notePitch - 36.0f) / 12.0f);
    fc = fc < 20.0f ? 20.0f : std::min (fc, 0.35f * sampleRate);
    return 1.0f - std::exp (-kTwoPi * fc / sampleRate);
}

// The riff clock for one sample. Returns true when it may have changed the voice.
bool BassEngine::clockStep (double bps)
{
    if (playMode == 3)
    {
        beatPos += bps;
        return false;
    }
    int root = -1;
    bool runs = false;
    if (playMode == 2)
    {
        root = (int) ((float) key + 12.0f * (float) (int) (rootOct + 1.0f));
        runs = root >= 0 && hostPlaying;
    }
    else if (! heldNotes.empty())
    {
        root = heldNotes.last();
        runs = root >= 0;
    }
    else if (playMode == 1 && latchedNote >= 0)
    {
        root = latchedNote;
        runs = true;
    }

    bool touched = false;
    if (gateOffBeat >= 0.0 && beatPos >= gateOffBeat)
    {
        releaseNote();
        gateOffBeat = -1.0;
        touched = true;
    }
    if (! runs)
    {
        lastStep = -1;
        beatPos += bps;
        return touched;
    }

    const int64_t s = floorToInt64 (beatPos * 4.0 + 1e-9);
    const double swingOffset = (double) (swing + styleSwing) * 0.5 * 0.66; // of a sixteenth, on odd steps
    const double offset = (s & 1) ? swingOffset : 0.0;
    if (s != lastStep)
    {
        const double t = (offset + (double) s) * 0.25;
        if (beatPos >= t)
        {
            lastStep = s;
            const int bars = (pattern.bars == 1 || pattern.bars == 2 || pattern.bars == 4) ? pattern.bars : 1;
            const int N = 16 * bars;
            const int i = (int) (((s % N) + N) % N);
            curStep = i;
            const Step& st = pattern.steps[i];
            if (st.on == 1)
            {
                const float p = (float) stepPitch (pattern, i, root, scale);
                lfoDivOverride = st.lfoDiv >= 0 ? st.lfoDiv : -1;
                startNote (p, st.velocity, st.accent == 1, st.slide == 1 && gateOn);
                const int L = st.length < 1 ? 1 : (st.length > N ? N : st.length);
                double g = (double) (gate * (float) L);
                const Step& next = pattern.steps[(i + L) % N];
                if (next.on == 1 && next.slide == 1)
                {
                    // Held until just past the next note's start, wherever swing puts it, so the
                    // slide glides into it instead of starting it afresh.
                    const double nextOffset = ((s + L) & 1) ? swingOffset : 0.0;
                    g = (double) L + 0.2 + nextOffset - offset;
                }
                gateOffBeat = std::fma (0.25, g, t);
                touched = true;
            }
        }
    }
    beatPos += bps;
    return touched;
}

// True when no sample of this call can start or end a note.
bool BassEngine::clockIdle() const
{
    if (playMode == 3)
        return true;
    if (gateOffBeat >= 0.0)
        return false;
    if (playMode == 2)
        return ! (hostPlaying && key + 12 * (int) (rootOct + 1.0f) >= 0);
    if (! heldNotes.empty())
        return heldNotes.last() < 0;
    return ! (playMode == 1 && latchedNote >= 0);
}

// True when the output chain, fed silence, can only produce exact zeros.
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
    return true;
}

template <class M>
void BassEngine::voiceSample (const Block<M>& b, const TableSet& tables, float& mainOut, float& cleanOut)
{
    // Glide and frequency
    pitch += (targetPitch - pitch) * glideCoef;
    const float p = clampf (pitch + pitchBend, kMinPitch, kMaxPitch);
    if (p != cachedP)
    {
        // Everything that follows from the pitch alone; a held pitch reuses it.
        cachedP = p;
        // Exact: an approximate exponential here would make the phases drift.
        cachedF = 440.0f * std::exp2 ((p - 69.0f) / 12.0f);
        cachedInc = cachedF * b.wtMul;
        const float h = 0.5f / std::max (cachedInc * (1.0f + 2.0f * warp), 1e-7f);
        cachedTable = h >= 256 ? 0 : h >= 128 ? 1 : h >= 64 ? 2 : h >= 32 ? 3 : h >= 16 ? 4 : h >= 8 ? 5 : h >= 4 ? 6 : h >= 2 ? 7 : 8;
        cachedKeyTrack = keyTrack * (p - 36.0f) / 12.0f;
    }
    const float f = cachedF;

    // Wavetable oscillator
    const float inc = cachedInc;
    const float* T = tables.table (cachedTable);
    float sum = 0.0f;
    for (int v = 0; v < b.voices; ++v)
    {
        float ph = wrapPhase (uniPhase[v] + inc * b.uniRatio[v]);
        uniPhase[v] = ph;
        float psi = ph;
        if (b.warpOn)
            psi = ph < b.warpK ? 0.5f * ph / b.warpK : 0.5f + 0.5f * (ph - b.warpK) * b.warpHi;
        sum += readTable (T, psi);
    }
    float w = b.voices > 1 ? sum * b.uniNorm : sum;
    if (b.foldOn)
        w = M::sin (w * b.foldMul);
    float s = w * wtLevel;

    // Oscillator 2
    if (b.osc2On)
    {
        const float inc2 = f * b.osc2Mul;
        float o2;
        if (osc2Shape == 2)
        {
            const float dA = inc2 * b.osc2DetA, dB = inc2 * b.osc2DetB;
            osc2PhaseA = wrapPhase (osc2PhaseA + dA);
            osc2PhaseB = wrapPhase (osc2PhaseB + dB);
            o2 = 0.6f * ((2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, dA)) + (2.0f * osc2PhaseB - 1.0f - blep (osc2PhaseB, dB)));
        }
        else if (osc2Shape == 1)
        {
            osc2PhaseA = wrapPhase (osc2PhaseA + inc2);
            float half = osc2PhaseA + 0.5f;
            half = half >= 1.0f ? half - 1.0f : half;
            o2 = (osc2PhaseA < 0.5f ? 1.0f : -1.0f) + blep (osc2PhaseA, inc2) - blep (half, inc2);
        }
        else
        {
            const float d = inc2 * b.osc2SawDet;
            osc2PhaseA = wrapPhase (osc2PhaseA + d);
            o2 = 2.0f * osc2PhaseA - 1.0f - blep (osc2PhaseA, d);
        }
        s += b.osc2Gain * o2;
    }

    // Sub
    subPhase = wrapPhase (subPhase + f * b.subMul);
    const float sub = subShape == 1 ? 1.0f - 4.0f * std::fabs (subPhase - 0.5f) : M::sin (kTwoPi * subPhase);

    // Noise
    if (b.noiseOn)
    {
        uint32_t x = noiseState;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState = x;
        const float u = (float) (x >> 8) * (1.0f / 16777216.0f);
        s += noise * 0.3f * (2.0f * u - 1.0f);
    }

    // Amplitude envelope
    switch (ampStage)
    {
        case 1:
            ampLevel += (1.25f - ampLevel) * b.ampAttackA;
            if (ampLevel >= 1.0f)
            {
                ampLevel = 1.0f;
                ampStage = 2;
            }
            break;
        case 2: ampLevel += (ampS - ampLevel) * b.ampDecayA; break;
        case 3:
            ampLevel -= ampLevel * b.ampReleaseA;
            if (ampLevel < 1e-4f)
            {
                ampLevel = 0.0f;
                ampStage = 0;
                voiceActive = false;
            }
            break;
        default: break;
    }
    filterEnv *= accentOn ? b.filterMulAccent : b.filterMul;
    accentEnv *= b.accentMul;

    // Wobble
    int d = lfoDivOverride >= 0 ? lfoDivOverride : lfoDiv;
    d = d < 0 ? 0 : (d > 7 ? 7 : d);
    lfoPhase = wrapPhase (lfoPhase + b.lfoInc[d]);
    float wob = 0.0f;
    // The value is only worked out when something listens; the phase always moves.
    if (b.lfoNeeded)
    {
        switch (lfoShape)
        {
            case 1: wob = 1.0f - 4.0f * std::fabs (lfoPhase - 0.5f); break;
            case 2: wob = 1.0f - 2.0f * lfoPhase; break;
            case 3: wob = lfoPhase < 0.5f ? 1.0f : -1.0f; break;
            default: wob = -M::cos (kTwoPi * lfoPhase); break;
        }
        lfoValue = wob;
    }

    // Cutoff
    const float A = accentOn ? accentAmt : 0.0f;
    const float m = 3.5f * wobbleCut * wob + 6.0f * envAmt * filterEnv * (1.0f + A) + 2.0f * A * accentEnv + cachedKeyTrack;
    float fc = cutoff * M::exp2 (clampf (m, -60.0f, 60.0f));
    fc = fc < 20.0f ? 20.0f : std::min (fc, b.maxCutoff);
    const float g = 1.0f - M::exp (-kTwoPi * fc * b.invRate);

    // Ladder: four saturating one-poles with global feedback. The tanh of each
    // stage's new value is kept, since it is the next sample's tanh of the old value.
    // Each stage's part that does not wait for the stage before is formed first, so only
    // one multiply and one add follow each tanh on the path through the four stages.
    const float r1 = y1 - g * ty1, r2 = y2 - g * ty2, r3 = y3 - g * ty3, r4 = y4 - g * ty4;
    // Near the top of the range the feedback is limited so the loop cannot ring at half the rate;
    // the output is raised by what the weaker feedback no longer takes from the pass band.
    float k = b.resK, bandGain = 1.0f;
    if (g > b.kneeG)
    {
        const float h = g / (2.0f - g), h2 = h * h;
        k = kNyquistLoop / (h2 * h2);
        bandGain = (1.0f + k) / (1.0f + b.resK);
    }
    const float x = s * b.driveIn - k * y4;
    const float tx = M::tanh (x);
    y1 = r1 + g * tx;
    const float n1 = M::tanh (y1);
    y2 = r2 + g * n1;
    const float n2 = M::tanh (y2);
    y3 = r3 + g * n2;
    const float n3 = M::tanh (y3);
    y4 = r4 + g * n3;
    ty1 = n1;
    ty2 = n2;
    ty3 = n3;
    ty4 = M::tanh (y4);

    cleanState += cleanCoef * (s - cleanState);

    const float G = (1.0f + 0.5f * A * accentEnv) * (0.55f + 0.45f * velocity);
    const float subPart = 0.9f * subLevel * sub;
    mainOut = G * ampLevel * (subPart + b.filterOutGain * bandGain * y4);
    cleanOut = G * ampLevel * (subPart + 0.6f * cleanState);
}

template <class M>
void BassEngine::outputSample (const Block<M>& b, float x, float cl, float& outL, float& outR)
{
    if (b.growlOn)
    {
        if (! b.growlStatic)
            growl.set<M> (vowel + 0.5f * wobbleGrowl * lfoValue, sampleRate);
        float bp[2];
        for (int f = 0; f < 2; ++f)
        {
            const float e = x - growl.ic2[f];
            bp[f] = growl.a1[f] * growl.ic1[f] + growl.a2[f] * e;
            const float lp = growl.ic2[f] + growl.a2[f] * growl.ic1[f] + growl.a3[f] * e;
            growl.ic1[f] = 2.0f * bp[f] - growl.ic1[f];
            growl.ic2[f] = 2.0f * lp - growl.ic2[f];
        }
        const float gr = 2.2f * (bp[0] + 0.7f * bp[1]);
        x = x + growlMix * (gr - x);
    }

    float y;
    const float dd = b.distD;
    switch (distType)
    {
        case 3:
            if (crushRem == 0)
            {
                // Halves round away from zero; |v| <= 1024, so the integer conversion is safe.
                const float v = M::tanh (1.5f * x) * b.crushLevels;
                const float r = v >= 0.0f ? (float) (int) (v + 0.5f) : -(float) (int) (0.5f - v);
                crushHeld = r / b.crushLevels;
            }
            ++crushCount;
            if (++crushRem >= crushPeriod)
                crushRem = 0;
            y = crushHeld;
            break;
        case 2: y = 0.85f * M::sin (1.2f * x * (1.0f + 12.0f * dd)); break;
        case 1: y = 1.1f * clampf (x * (1.0f + 12.0f * dd), -0.8f, 0.8f); break;
        default: y = M::tanh (x * (1.0f + 12.0f * dd)) * b.distSoftNorm; break;
    }
    x = x + distMix * (y - x);

    if (b.keepOn)
    {
        keepH1 += b.keepA * (x - keepH1);
        const float u = x - keepH1;
        keepH2 += b.keepA * (u - keepH2);
        const float hp = u - keepH2;
        keepL1 += b.keepA * (cl - keepL1);
        keepL2 += b.keepA * (keepL1 - keepL2);
        x = x + subKeep * (hp + 1.1f * keepL2 - x);
    }

    float left = x, right = x;
    if (b.widthOn)
    {
        widthSplit += b.splitB * (x - widthSplit);
        const float hi = x - widthSplit;
        delay[(size_t) delayWrite] = hi;
        delayZeroRun = hi == 0.0f ? std::min (delayZeroRun + 1, delayMask + 1) : 0;
        ++widthSamples;
        // The 0.35 Hz modulation turns a fixed angle per sample: rotate (cos, sin) instead of
        // evaluating them; each call restarts the rotation from the exact phase.
        const float sn0 = widthSin;
        widthSin = sn0 * b.widthRotCos + widthCos * b.widthRotSin;
        widthCos = widthCos * b.widthRotCos - sn0 * b.widthRotSin;
        const float sn = widthSin, cs = widthCos;
        const float dL = sampleRate * (0.007f + 0.002f * sn);
        const float dR = sampleRate * (0.009f + 0.002f * cs);
        const float* D = delay.data();
        float tap[2];
        const float dl[2] = { dL, dR };
        for (int side = 0; side < 2; ++side)
        {
            // Counted back from the sample just written, so the result never depends on where
            // in the buffer the line happens to be.
            const int back = (int) dl[side]; // dl > 0: truncation is the floor
            const int at = (delayWrite - back) & delayMask;
            const float a = D[at], c = D[(at - 1) & delayMask];
            tap[side] = a + (c - a) * (dl[side] - (float) back);
        }
        delayWrite = (delayWrite + 1) & delayMask;
        left = x + width * (tap[0] - 0.5f * hi);
        right = x + width * (tap[1] - 0.5f * hi);
    }

    left *= b.outGain;
    right *= b.outGain;
    // Soft limit above 0.9; the top is held just under 1 so no sample ever reaches full scale.
    auto limit = [] (float v) {
        const float a = std::fabs (v);
        if (a < 0.9f)
            return v;
        float l = 0.9f + 0.1f * std::tanh ((a - 0.9f) / 0.1f);
        l = l < 0.99999994f ? l : 0.99999994f;
        return v < 0.0f ? -l : l;
    };
    outL = limit (left);
    outR = limit (right);
}

void BassEngine::sanitise()
{
    // Ring-outs of the output chain end in exact zeros. Left alone they stall just above the
    // smallest normal float (the decrement itself flushes to zero), so the chain would never
    // count as silent; far below audibility they are set to zero.
    auto flush = [] (float& v) {
        if (std::fabs (v) < 1e-20f)
            v = 0.0f;
    };
    for (int f = 0; f < 2; ++f)
    {
        flush (growl.ic1[f]);
        flush (growl.ic2[f]);
    }
    flush (keepH1);
    flush (keepH2);
    flush (keepL1);
    flush (keepL2);
    flush (widthSplit);

    auto bad = [] (float v) { return ! std::isfinite (v); };
    if (bad (y1) || bad (y2) || bad (y3) || bad (y4) || bad (cleanState) || bad (pitch) || bad (ampLevel))
    {
        y1 = y2 = y3 = y4 = ty1 = ty2 = ty3 = ty4 = cleanState = 0.0f;
        pitch = targetPitch = 0.0f;
        ampLevel = 0.0f;
        ampStage = 0;
        voiceActive = false;
    }
    if (bad (growl.ic1[0]) || bad (growl.ic1[1]) || bad (growl.ic2[0]) || bad (growl.ic2[1]) || bad (keepH1) || bad (keepH2)
        || bad (keepL1) || bad (keepL2) || bad (widthSplit) || bad (crushHeld))
    {
        growl = Growl {};
        keepH1 = keepH2 = keepL1 = keepL2 = widthSplit = crushHeld = 0.0f;
        std::fill (delay.begin(), delay.end(), 0.0f);
        delayZeroRun = delayMask + 1;
    }
}

template <class M>
void BassEngine::processImpl (float* left, float* right, int numSamples, const TableSet& tables)
{
    if (numSamples > 0)
    {
        // Idle: nothing can start, nothing sounds, every state the chain feeds back is zero.
        // Write silence and move on only what keeps moving; no coefficient is needed.
        if (idleSkip && ! voiceActive && clockIdle() && outputQuiet())
        {
            updateCrushPeriod();
            idleSamplesSkipped += (uint64_t) numSamples;
            std::memset (left, 0, sizeof (float) * (size_t) numSamples);
            std::memset (right, 0, sizeof (float) * (size_t) numSamples);
            if (playMode != 3)
                lastStep = -1;
            beatPos += beatsPerSample() * numSamples;
            if (distType == 3)
            {
                crushCount += (uint64_t) numSamples;
                crushRem = (int) ((crushRem + (int64_t) numSamples) % crushPeriod);
            }
            if (width > 0.001f)
            {
                widthSamples += (uint64_t) numSamples;
                delayWrite = (delayWrite + numSamples) & delayMask;
            }
            lastCallSilent = true;
            if (! hostPlaying)
                freeBeatPos = beatPos;
            return;
        }
        lastCallSilent = false;

        Block<M> b;
        prepareBlock (b);
        cachedP = 1.0e30f; // the settings may have changed
        if (b.widthOn)
        {
            double mu = (double) widthSamples * b.widthInc;
            mu -= (double) (int64_t) mu; // non-negative: truncation is the floor
            widthSin = (float) std::sin (kTwoPiD * mu);
            widthCos = (float) std::cos (kTwoPiD * mu);
        }
        if (b.growlOn && b.growlStatic)
            growl.set<M> (vowel, sampleRate);
        updateCrushPeriod();

        int i = 0;
        for (; i < numSamples; ++i)
        {
            clockStep (b.beatsPerSample);
            float mainSig = 0.0f, cleanSig = 0.0f;
            if (voiceActive)
                voiceSample<M> (b, tables, mainSig, cleanSig);
            outputSample<M> (b, mainSig, cleanSig, left[i], right[i]);
        }
        sanitise();
        if (! std::isfinite (left[numSamples - 1]) || ! std::isfinite (right[numSamples - 1]))
            for (int k = 0; k < numSamples; ++k)
                left[k] = right[k] = 0.0f;
    }
    if (! hostPlaying)
        freeBeatPos = beatPos;
}

void BassEngine::process (float* left, float* right, int numSamples, const TableSet& tables)
{
    processImpl<FastMath> (left, right, numSamples, tables);
}

void BassEngine::processReference (float* left, float* right, int numSamples, const TableSet& tables)
{
    processImpl<ExactMath> (left, right, numSamples, tables);
}
} // namespace qm
