#pragma once
#include "generator/Generator.h"
#include "generator/Pattern.h"
#include "generator/RiffExchange.h"
#include "generator/RiffHistory.h"
#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace qm
{
// A riff slot (A to H): a stored riff with its seed and generator settings.
struct RiffSlot
{
    bool used = false;
    Pattern pattern = clearedPattern();
    int32_t seed = 1;
    float gen[RiffSnapshot::kGenSettings] = {};
};

// What the riff session asks of whoever holds the settings and the sound (the processor).
class RiffSessionOwner
{
public:
    virtual ~RiffSessionOwner() = default;
    // The generator's settings now; the seed is the session's and is not read.
    virtual GenParams generatorSettings() const = 0;
    // The rest of a history step: the generator settings as stored, every parameter, the wave and
    // the program.
    virtual void captureSound (RiffSnapshot& into) const = 0;
    // A slot's generator settings (a value that is no number leaves its setting as it is). The
    // settings change must not ask for a new riff: the slot's riff comes with them.
    virtual void applyGeneratorSettings (const float* gen) = 0;
    // A step of history going back or forward: parameters, wave and program.
    virtual void restoreSound (const RiffSnapshot& s) = 0;
    // Data outside the parameters changed: the host should save the session.
    virtual void riffStateChanged() = 0;
};

// The riff and everything that makes it, on the message thread: the master riff and its seed,
// generation (DICE, Mutate, a new riff for new settings), the step locks, the eight slots, the
// history of every change, and the hand-over to the audio thread. The processor, the editor and the
// command-line tool all make riffs through it, so locks are kept and history recorded alike.
class RiffSession
{
public:
    explicit RiffSession (RiffSessionOwner& owner);

    static constexpr int kNumSlots = 8;
    // Every 32-bit seed makes a riff, in the editor as in the tool; the tool's refusal says so.
    static constexpr int32_t kMinSeed = -2147483647 - 1, kMaxSeed = 2147483647;
    static constexpr const char* kSeedRange = "give an integer from -2147483648 to 2147483647";
    // Setting changes within this long of the last one are one history step: a knob turned or a
    // setting automated by the host is one change, not one per tick.
    static constexpr uint32_t kSettingsGestureMs = 600;

    // The master riff. The editor edits its steps in place, then publishes and commits.
    Pattern pattern;
    int32_t seed() const { return riffSeed; }
    // The owner's settings with this session's seed.
    GenParams genParams() const;

    // Hands the riff, the settings it was made with and the locks to the audio thread.
    void publishPattern();
    RiffExchange& exchange() { return handOver; }
    const RiffExchange& exchange() const { return handOver; }

    // A new riff from the current settings (or the given ones, whose seed becomes the riff's),
    // locked steps kept; published.
    void regenerate();
    void regenerate (const GenParams& p);
    // "DICE": a new seed, its riff; one step of history.
    void dice();
    // A typed seed: its riff, as DICE makes one; one step of history. False, and nothing changes,
    // unless it is from kMinSeed to kMaxSeed.
    bool setSeed (long long value);
    // The same from typed text: a whole number (a sign, at most ten digits), surrounding blanks
    // allowed, nothing else.
    bool setSeed (const std::string& text);
    // "Mutate": re-rolls about 30 % of the steps; locked steps kept; one step of history.
    void mutate();
    // A seed as DICE draws one.
    int32_t newSeed();

    // Step locks: a locked step keeps its note exactly through DICE, Mutate and every new riff.
    bool isLocked (int step) const { return step >= 0 && step < kMaxSteps && ((stepLocks >> step) & 1u) != 0; }
    void toggleLock (int step);
    uint64_t locks() const { return stepLocks; }

    // A slot's contents; an index outside A to H reads as an empty slot.
    const RiffSlot& slot (int index) const;
    void storeSlot (int index);
    bool recallSlot (int index); // one step of history
    void clearSlot (int index);
    void copySlot (int from, int to);

    // History: one snapshot of everything per step (128 kept).
    RiffSnapshot snapshot() const;
    // Records the present state as a step (after an edit gesture, a wave edit, a program) and
    // tells the host.
    void commit();
    // The 50 ms tick's report of parameter changes: `regen` when a generator setting moved. A
    // change is a step, with the riff it made; while it keeps moving, the same step.
    void settingsChanged (bool regen, uint32_t nowMs);
    bool undo();
    bool redo();
    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }
    size_t undoSteps() const { return history.undoSteps(); }
    // Starts the history over from the present state (a new instance, a restored session).
    void resetHistory();

    // What a saved state holds as the riff: when a setting has moved since the last tick, the riff
    // the audio thread already plays, made from it with the locks kept.
    Pattern riffToSave (bool settingsMoved) const;
    // A restored session's riff data; no riff (nullptr) makes one from the settings. Published;
    // the history starts over unless a preset is loaded (its caller then commits one step).
    void restore (const Pattern* riff, int32_t newSeed, uint64_t newLocks, const std::array<RiffSlot, kNumSlots>& newSlots,
                  bool startHistory = true);

private:
    void keepLockedSteps (const Pattern& before);
    void record();
    bool goTo (bool (RiffHistory::*step) (RiffSnapshot&));

    RiffSessionOwner& owner;
    int32_t riffSeed = 1;
    uint64_t stepLocks = 0;
    std::array<RiffSlot, kNumSlots> slots {};
    RiffHistory history;
    RiffExchange handOver;
    bool lastStepWasSettings = false; // the newest history step came from settings, at this time:
    uint32_t lastSettingsStepMs = 0;
    std::mt19937 seeds { std::random_device {}() };
};
} // namespace qm
