/*
 * Keeps two sound records and the index of the one in use; each switch or copy first stores the
 * caller's live sound in the active slot, because edits happen outside this class.
 */
#include "plugin/SoundCompare.h"
#include <algorithm>
#include <cstring>
#include <iterator>

bool SoundCompare::isSoundParam (const char* id)
{
    static const char* const riffIds[] = { qm::ID::style,      qm::ID::scale,   qm::ID::harmony, qm::ID::bars,  qm::ID::density,
                                           qm::ID::octaves,    qm::ID::slides,  qm::ID::accents, qm::ID::complexity,
                                           qm::ID::swing,      qm::ID::gate,    qm::ID::rootOct, qm::ID::key,   qm::ID::playMode };
    return std::none_of (std::begin (riffIds), std::end (riffIds), [id] (const char* r) { return std::strcmp (r, id) == 0; });
}

const SoundRecord* SoundCompare::switchTo (int slot, const SoundRecord& current)
{
    if (slot < 0 || slot > 1 || slot == activeSlot)
        return nullptr;
    slots[activeSlot] = current;
    // On a first switch from A, both slots now hold `current`, so the change is inaudible until B
    // is edited.
    if (slot == 1 && ! bUsed)
        slots[1] = current; // B starts as the sound A has now
    bUsed = true;
    activeSlot = slot;
    return &slots[slot];
}

const SoundRecord* SoundCompare::copy (int from, const SoundRecord& current)
{
    if (from < 0 || from > 1)
        return nullptr;
    bUsed = true;
    slots[activeSlot] = current;
    slots[1 - from] = slots[from];
    // With B active, copying from 0 overwrites slot 1, which must be loaded; copying from 1
    // changes only the waiting slot, so nullptr.
    return 1 - from == activeSlot ? &slots[activeSlot] : nullptr;
}

void SoundCompare::restore (bool wasUsed, int activeIndex, const SoundRecord& other)
{
    bUsed = wasUsed;
    activeSlot = wasUsed && activeIndex == 1 ? 1 : 0;
    slots[1 - activeSlot] = other;
}
