#pragma once
#include <cstddef>
#include <cstdint>

namespace qm
{
// One sixteenth-note step. Stored byte for byte in saved states: never reorder.
struct Step
{
    uint8_t on = 0;
    uint8_t accent = 0;
    uint8_t slide = 0;
    uint8_t pad = 0;
    int32_t degree = 0;
    int32_t octave = 0;
    int32_t length = 1;
    int32_t lfoDiv = -1;   // -1 none, 0..7 wobble division, -2 approach note
    float velocity = 0.8f;
};

// The riff. A plain 1556-byte record copied by value between threads and into saved states.
struct Pattern
{
    int32_t bars = 1;
    Step steps[64];
    int32_t chords[4] = { 0, 0, 0, 0 };
};

static_assert(sizeof(Step) == 24, "Step layout is part of the saved state");
static_assert(offsetof(Step, on) == 0 && offsetof(Step, accent) == 1 && offsetof(Step, slide) == 2
              && offsetof(Step, pad) == 3 && offsetof(Step, degree) == 4 && offsetof(Step, octave) == 8
              && offsetof(Step, length) == 12 && offsetof(Step, lfoDiv) == 16 && offsetof(Step, velocity) == 20,
              "Step field offsets are part of the saved state");
static_assert(sizeof(Pattern) == 1556, "Pattern layout is part of the saved state");
static_assert(offsetof(Pattern, bars) == 0 && offsetof(Pattern, steps) == 4 && offsetof(Pattern, chords) == 1540,
              "Pattern field offsets are part of the saved state");

constexpr int kStepsPerBar = 16;
constexpr int kMaxSteps = 64;
constexpr int kNumScales = 8;
constexpr int kNumStyles = 16;
// Chords are scale degrees 0..6 from the generator; saved states are held within this much.
constexpr int32_t kMaxChord = 64;

Step clearedStep();
Pattern clearedPattern();

// Notes per octave of a scale index (5 for minor pentatonic, 6 for blues, else 7).
int scaleSize (int scale);

// Semitones of a scale degree; degrees outside the scale wrap into octaves.
int degreeToSemis (int degree, int scale);

// MIDI note of step i for the given root and scale. Not clamped.
int stepPitch (const Pattern& p, int i, int root, int scale);

// The 16 style names, indexed like the style parameter.
const char* const* styleNames();

extern const int32_t minorProg[4];
extern const int32_t popProg[4];
extern const int32_t chordPool[5];

// True when every reader's invariants hold: bars 1/2/4, length >= 1,
// lfoDiv in -2..7, flags 0 or 1, chords within +-kMaxChord.
bool patternIsValid (const Pattern& p);

// Brings a record from outside (a saved state) within those invariants without
// changing anything that is already valid. Returns false when bars cannot be
// trusted at all, in which case the caller should regenerate instead.
bool repairPattern (Pattern& p);
} // namespace qm
