/*
 * Turns a step's stored degree, octave and chord into a MIDI note number, and checks or repairs
 * riff records that come from outside. stepPitch adds the bar's chord to the degree, clamps the
 * sum and passes it to degreeToSemis, which splits it into whole octaves and a table lookup.
 * Nothing here keeps state between calls. Pitch reading falls back to defaults for a bad bar
 * count, step index or scale, while patternIsValid and repairPattern refuse a bad bar count
 * outright.
 */
#include "generator/Pattern.h"

namespace qm
{
const int32_t minorProg[4] = { 0, 5, 6, 0 };
const int32_t popProg[4] = { 0, 4, 5, 3 };
const int32_t chordPool[5] = { 0, 3, 4, 5, 6 };

Step clearedStep() { return Step {}; }

Pattern clearedPattern()
{
    Pattern p;
    p.bars = 1;
    for (auto& s : p.steps)
        s = clearedStep();
    for (auto& c : p.chords)
        c = 0;
    return p;
}

int scaleSize (int scale)
{
    // These sizes must match the filled part of each row in degreeToSemis: rows 6 and 7 are padded
    // with zeros.
    return scale == 6 ? 5 : (scale == 7 ? 6 : 7);
}

int degreeToSemis (int degree, int scale)
{
    static const int sc[kNumScales][7] = {
        { 0, 2, 3, 5, 7, 8, 10 }, { 0, 2, 3, 5, 7, 9, 10 }, { 0, 1, 3, 5, 7, 8, 10 }, { 0, 2, 4, 5, 7, 9, 11 },
        { 0, 2, 4, 5, 7, 9, 10 }, { 0, 2, 3, 5, 7, 8, 11 }, { 0, 3, 5, 7, 10, 0, 0 },  { 0, 3, 5, 6, 7, 10, 0 },
    };
    // An out-of-range scale index would read outside the table; treat it as Minor.
    if (scale < 0 || scale >= kNumScales)
        scale = 0;
    const int n = scaleSize (scale);
    // Floor division in 64 bits, so huge degrees from outside data cannot overflow.
    const int64_t d = degree;
    int64_t q = d / n;
    if (d % n != 0 && d < 0)
        --q;
    // r lies in 0..n-1, so the padding is not read. Degree -1 in scale 0 gives q = -1 and r = 6,
    // hence -12 + 10 = -2 semitones.
    const int r = (int) (d - q * n);
    return (int) (12 * q + sc[scale][r]);
}

// Beyond any note a riff can hold; keeps 12 * octave sums far inside an int.
constexpr int64_t kMaxDegree = 1000000;

int stepPitch (const Pattern& p, int i, int root, int scale)
{
    // Any other bar count is read as 1, which also keeps the modulo below from dividing by zero.
    const int bars = (p.bars == 1 || p.bars == 2 || p.bars == 4) ? p.bars : 1;
    if (i < 0 || i >= kMaxSteps)
        i = 0;
    const int b = (i / kStepsPerBar) & 3;
    const Step& s = p.steps[i];
    // Stored records may hold any int: widen and clamp so no sum can overflow.
    auto clampDegree = [] (int64_t d) { return (int) (d > kMaxDegree ? kMaxDegree : (d < -kMaxDegree ? -kMaxDegree : d)); };
    // An approach note ignores its own degree and octave and sits one semitone below the next
    // bar's chord, the last bar wrapping to the first. With root 36, scale 0 and a next chord of 5
    // it is 36 - 1 + 8 = 43.
    if (s.lfoDiv == -2)
    {
        const int d = clampDegree (p.chords[(b + 1) % bars]);
        return (int) ((int64_t) root - 1 + degreeToSemis (d, scale));
    }
    const int d = clampDegree ((int64_t) s.degree + p.chords[b]);
    const int64_t oct = s.octave > 100000 ? 100000 : (s.octave < -100000 ? -100000 : s.octave);
    return (int) (root + 12 * oct + degreeToSemis (d, scale));
}

const char* const* styleNames()
{
    static const char* const names[kNumStyles] = { "Acid 303", "Techno",   "Psytrance", "House",
                                                   "Deep House", "UK Garage", "Dubstep", "DnB Reese",
                                                   "Jungle",   "Funk",     "Disco",     "Synthwave",
                                                   "Trap 808", "Reggaeton", "Amapiano", "Boom Bap" };
    return names;
}

bool patternIsValid (const Pattern& p)
{
    if (p.bars != 1 && p.bars != 2 && p.bars != 4)
        return false;
    // All 64 steps are checked, even those past the bars in use.
    for (const auto& s : p.steps)
        if (s.length < 1 || s.lfoDiv < -2 || s.lfoDiv > 7 || s.on > 1 || s.accent > 1 || s.slide > 1)
            return false;
    for (int32_t c : p.chords)
        if (c < -kMaxChord || c > kMaxChord)
            return false;
    return true;
}

bool repairPattern (Pattern& p)
{
    // Tested before anything is written, so a refused record stays as it was.
    if (p.bars != 1 && p.bars != 2 && p.bars != 4)
        return false;
    for (auto& s : p.steps)
    {
        s.on = s.on == 1 ? 1 : 0;
        s.accent = s.accent == 1 ? 1 : 0;
        s.slide = s.slide == 1 ? 1 : 0;
        if (s.length < 1)
            s.length = 1;
        // A bad value becomes none, not the nearest bound, since clamping to -2 would create an
        // approach note.
        if (s.lfoDiv < -2 || s.lfoDiv > 7)
            s.lfoDiv = -1;
        if (! (s.velocity >= 0.0f && s.velocity <= 1.0f)) // also catches NaN
            s.velocity = s.velocity > 1.0f ? 1.0f : (s.velocity >= 0.0f ? s.velocity : 0.0f);
    }
    for (auto& c : p.chords)
        c = c < -kMaxChord ? -kMaxChord : (c > kMaxChord ? kMaxChord : c);
    return true;
}
} // namespace qm
