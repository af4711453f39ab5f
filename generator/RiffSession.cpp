/*
 * Edits the riff on the message side and hands each result to the audio thread through the
 * exchange. An edit changes the pattern, seed or locks, publishes them with the owner's current
 * settings, then records a snapshot for undo where the edit counts as a step. The owner supplies
 * and restores the settings and sound, so they must be in place before a publish reads them. Locks
 * and slots stay outside the snapshots, so undo leaves them alone.
 */
#include "generator/RiffSession.h"
#include <algorithm>
#include <iterator>

namespace qm
{
RiffSession::RiffSession (RiffSessionOwner& o) : pattern (clearedPattern()), owner (o), handOver (clearedPattern()) {}

GenParams RiffSession::genParams() const
{
    GenParams p = owner.generatorSettings();
    p.seed = riffSeed;
    return p;
}

// The settings sent along are what take() compares with the host's: any difference except the seed
// makes the audio thread generate the riff again.
void RiffSession::publishPattern() { handOver.publish (pattern, genParams(), stepLocks); }

void RiffSession::regenerate() { regenerate (genParams()); }

void RiffSession::regenerate (const GenParams& p)
{
    riffSeed = p.seed;
    const Pattern before = pattern;
    pattern = generate (p);
    keepLockedSteps (before);
    publishPattern();
}

// Covers all 64 steps whatever the bar count, so a lock beyond a short riff still holds its step.
// Bars and chords are not kept.
void RiffSession::keepLockedSteps (const Pattern& before)
{
    for (int i = 0; i < kMaxSteps; ++i)
        if (isLocked (i))
            pattern.steps[i] = before.steps[i];
}

// Gives 1 to 1073741824, so never zero or negative.
int32_t RiffSession::newSeed() { return 1 + (int32_t) std::uniform_int_distribution<int32_t> (0, 1073741823) (seeds); }

void RiffSession::dice()
{
    riffSeed = newSeed();
    regenerate();
    commit();
}

bool RiffSession::setSeed (long long value)
{
    // Checked at full width, before the cast to 32 bits could turn a large value into a valid
    // seed.
    if (value < kMinSeed || value > kMaxSeed)
        return false;
    if ((int32_t) value == riffSeed)
        return true;
    riffSeed = (int32_t) value;
    regenerate();
    commit();
    return true;
}

bool RiffSession::setSeed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return false;
    const auto last = text.find_last_not_of (" \t\r\n");
    std::string digits = text.substr (first, last - first + 1);
    const bool negative = digits[0] == '-';
    if (digits[0] == '-' || digits[0] == '+')
        digits.erase (0, 1);
    // At most ten digits, so stoll cannot overflow. " -42 " gives -42, while "+-5" and "1 2" are
    // refused.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of ("0123456789") != std::string::npos)
        return false;
    const long long v = std::stoll (digits);
    return setSeed (negative ? -v : v);
}

void RiffSession::mutate()
{
    auto p = genParams();
    p.seed = newSeed();
    const Pattern fresh = generate (p);
    const Pattern before = pattern;
    // The new seed only picks and fills the replaced steps; riffSeed stays as it was. The merge
    // ignores locks, so locked steps are put back afterwards.
    mergeReroll (pattern, fresh, p.seed);
    keepLockedSteps (before);
    publishPattern();
    commit();
}

void RiffSession::toggleLock (int step)
{
    if (step < 0 || step >= kMaxSteps)
        return;
    stepLocks ^= (uint64_t) 1 << step;
    publishPattern(); // the audio thread keeps the locks when the host changes a setting
    owner.riffStateChanged();
}

const RiffSlot& RiffSession::slot (int index) const
{
    static const RiffSlot empty {};
    return index >= 0 && index < kNumSlots ? slots[(size_t) index] : empty;
}

void RiffSession::storeSlot (int index)
{
    if (index < 0 || index >= kNumSlots)
        return;
    const auto now = snapshot();
    auto& s = slots[(size_t) index];
    s.used = true;
    s.pattern = now.pattern;
    s.seed = now.seed;
    std::copy (std::begin (now.gen), std::end (now.gen), s.gen);
    owner.riffStateChanged();
}

bool RiffSession::recallSlot (int index)
{
    if (index < 0 || index >= kNumSlots || ! slots[(size_t) index].used)
        return false;
    const auto s = slots[(size_t) index];
    // Applied before publishing, which reads the settings back from the owner. The stored riff
    // then replaces every step, locked ones included.
    owner.applyGeneratorSettings (s.gen);
    pattern = s.pattern;
    riffSeed = s.seed;
    publishPattern();
    commit();
    return true;
}

void RiffSession::clearSlot (int index)
{
    if (index < 0 || index >= kNumSlots || ! slots[(size_t) index].used)
        return;
    slots[(size_t) index] = RiffSlot {};
    owner.riffStateChanged();
}

void RiffSession::copySlot (int from, int to)
{
    if (from < 0 || from >= kNumSlots || to < 0 || to >= kNumSlots || from == to || ! slots[(size_t) from].used)
        return;
    slots[(size_t) to] = slots[(size_t) from];
    owner.riffStateChanged();
}

RiffSnapshot RiffSession::snapshot() const
{
    RiffSnapshot s;
    owner.captureSound (s);
    s.pattern = pattern;
    s.seed = riffSeed;
    return s;
}

void RiffSession::record()
{
    history.commit (snapshot());
    lastStepWasSettings = false; // any other change ends a settings gesture
}

void RiffSession::commit()
{
    record();
    owner.riffStateChanged();
}

void RiffSession::settingsChanged (bool regen, uint32_t nowMs)
{
    if (regen)
        regenerate();
    // Unsigned subtraction survives the counter wrapping: from 4294967290 to 10 is 16 ms. Each
    // call renews the time, so a long gesture stays one undo step while its gaps are short.
    const bool continuing = lastStepWasSettings && nowMs - lastSettingsStepMs < kSettingsGestureMs;
    if (continuing)
        history.commitContinuing (snapshot());
    else
        record();
    // Set after record(), which clears it.
    lastStepWasSettings = true;
    lastSettingsStepMs = nowMs;
}

bool RiffSession::undo() { return goTo (&RiffHistory::undo); }

bool RiffSession::redo() { return goTo (&RiffHistory::redo); }

bool RiffSession::goTo (bool (RiffHistory::*step) (RiffSnapshot&))
{
    RiffSnapshot s;
    lastStepWasSettings = false;
    if (! (history.*step) (s))
        return false;
    // The parameters first (each tells the host), then the riff that the settings made.
    owner.restoreSound (s);
    pattern = s.pattern;
    riffSeed = s.seed;
    // Published without a commit, which would clear the redo side.
    publishPattern();
    owner.riffStateChanged();
    return true;
}

void RiffSession::resetHistory()
{
    history.reset (snapshot());
    lastStepWasSettings = false;
}

Pattern RiffSession::riffToSave (bool settingsMoved) const
{
    if (! settingsMoved)
        return pattern;
    // Same rule as the audio thread's own regeneration: current settings, same seed, locked steps
    // kept. Nothing is published or recorded.
    Pattern saved = generate (genParams());
    for (int i = 0; i < kMaxSteps; ++i)
        if (isLocked (i))
            saved.steps[i] = pattern.steps[i];
    return saved;
}

void RiffSession::restore (const Pattern* riff, int32_t newSeed, uint64_t newLocks, const std::array<RiffSlot, kNumSlots>& newSlots,
                           bool startHistory)
{
    // Seed and locks come first, because generating and publishing below read them. Without a
    // riff, one is generated whole from the seed and the owner's settings.
    riffSeed = newSeed;
    stepLocks = newLocks;
    slots = newSlots;
    pattern = riff != nullptr ? *riff : generate (genParams());
    publishPattern();
    if (startHistory)
        resetHistory();
}
} // namespace qm
