#pragma once
#include "engine/WaveShape.h"
#include "generator/Pattern.h"
#include <cstdint>
#include <deque>
#include <string>

namespace qm
{
// What the history keeps of each state: the riff record, its seed, the wave, the generator
// settings that made the riff (style, scale, harmony, bars, density, octaves, slides, accents,
// complexity: each as its parameter holds it), every parameter (its value in its own units, as the
// state saves it) and the program.
struct RiffSnapshot
{
    static constexpr int kGenSettings = 9;
    static constexpr int kParams = 52;
    Pattern pattern;
    int32_t seed = 1;
    WaveData wave;
    float gen[kGenSettings] = {};
    float params[kParams] = {};
    int32_t program = 0;
    // The preset the sound came from (a factory program is `program`, with no name) and whether
    // the sound was changed since: they come back with the sound.
    std::string presetName, presetFile;
    bool presetEdited = false;

    bool operator== (const RiffSnapshot& o) const;
};

// Undo and redo over snapshots of the whole sound and riff, on the message thread only. The newest
// state is `current`; commit() makes a new state current and keeps the old one for undo.
class RiffHistory
{
public:
    static constexpr size_t kCapacity = 128; // undo steps kept; the oldest go first

    // Starts over from a state with nothing to undo or redo (a new instance, a restored session).
    void reset (const RiffSnapshot& now);
    // Records `now` as a new state if it differs from the current one; clears the redo side.
    // True when something was recorded.
    bool commit (const RiffSnapshot& now);
    // As commit, but a state that continues the last step's change (a knob still turning, host
    // automation still moving) replaces that step's result instead of adding a step: undo then
    // goes back to before the whole change.
    bool commitContinuing (const RiffSnapshot& now);

    bool canUndo() const { return ! undoStack.empty(); }
    bool canRedo() const { return ! redoStack.empty(); }
    // The state to go back (or forward) to, which becomes current; false when there is none.
    bool undo (RiffSnapshot& out);
    bool redo (RiffSnapshot& out);
    const RiffSnapshot& current() const { return now; }
    size_t undoSteps() const { return undoStack.size(); }

private:
    bool move (std::deque<RiffSnapshot>& from, std::deque<RiffSnapshot>& to, RiffSnapshot& out);
    RiffSnapshot now;
    std::deque<RiffSnapshot> undoStack, redoStack;
};
} // namespace qm
