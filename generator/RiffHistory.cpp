/*
 * Keeps undo and redo as two stacks of full snapshots around a current state that sits in neither.
 * A commit pushes the old current state onto the undo stack and empties redo, while undo and redo
 * are one move with the stacks swapped.
 */
#include "generator/RiffHistory.h"
#include <cstring>

namespace qm
{

bool RiffSnapshot::operator== (const RiffSnapshot& o) const
{
    // Floats are compared by their bits, so identical NaNs count as equal and do not record a step
    // again and again.
    return std::memcmp (&pattern, &o.pattern, sizeof pattern) == 0 && seed == o.seed
           && std::memcmp (wave.shape, o.wave.shape, sizeof wave.shape) == 0
           && std::memcmp (wave.barsData, o.wave.barsData, sizeof wave.barsData) == 0 && wave.barsMode == o.wave.barsMode
           && std::memcmp (gen, o.gen, sizeof gen) == 0 && std::memcmp (params, o.params, sizeof params) == 0
           && program == o.program && presetName == o.presetName && presetFile == o.presetFile
           && presetEdited == o.presetEdited;
}

void RiffHistory::reset (const RiffSnapshot& state)
{
    now = state;
    undoStack.clear();
    redoStack.clear();
}

bool RiffHistory::commit (const RiffSnapshot& state)
{
    if (state == now)
        return false;
    undoStack.push_back (now);
    if (undoStack.size() > kCapacity)
        undoStack.pop_front();
    redoStack.clear();
    now = state;
    return true;
}

bool RiffHistory::commitContinuing (const RiffSnapshot& state)
{
    // With no step to extend, replacing the current state would lose the starting point.
    if (undoStack.empty())
        return commit (state);
    if (state == now)
        return false;
    // The undo stack is left alone: after A, then B, then C continuing B, undo returns to A.
    redoStack.clear();
    now = state;
    return true;
}

bool RiffHistory::undo (RiffSnapshot& out) { return move (undoStack, redoStack, out); }

bool RiffHistory::redo (RiffSnapshot& out) { return move (redoStack, undoStack, out); }

bool RiffHistory::move (std::deque<RiffSnapshot>& from, std::deque<RiffSnapshot>& to, RiffSnapshot& out)
{
    if (from.empty())
        return false;
    // The current state must be saved before it is overwritten.
    to.push_back (now);
    now = from.back();
    from.pop_back();
    out = now;
    return true;
}
} // namespace qm
