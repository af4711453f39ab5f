#include "generator/RiffExchange.h"
#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

namespace qm
{
namespace
{
    bool sameInputs (const GenParams& a, const GenParams& b)
    {
        return a.style == b.style && a.scale == b.scale && a.harmony == b.harmony && a.bars == b.bars && a.seed == b.seed
               && a.density == b.density && a.octaves == b.octaves && a.slides == b.slides && a.accents == b.accents
               && a.complexity == b.complexity;
    }

    bool sameRiff (const Pattern& a, const Pattern& b)
    {
        return std::memcmp (&a, &b, sizeof (Pattern)) == 0; // no padding: every byte is a field
    }
} // namespace

RiffExchange::RiffExchange (const Pattern& first) : pendingPattern (first) {}

void RiffExchange::lock() const
{
    while (! tryLock())
        std::this_thread::yield();
}

void RiffExchange::publish (const Pattern& riff, const GenParams& madeWith, uint64_t locks)
{
    lock();
    pendingPattern = riff;
    pendingGen = madeWith;
    pendingLocks = locks;
    ready = true;
    unlock();
    published.fetch_add (1, std::memory_order_acq_rel);
}

bool RiffExchange::pending() const
{
    lock();
    const bool r = ready;
    unlock();
    return r;
}

Pattern RiffExchange::lastPublished() const
{
    lock();
    const Pattern p = pendingPattern;
    unlock();
    return p;
}

void RiffExchange::takeLatest (Pattern& playing)
{
    lock();
    playing = pendingPattern;
    playingGen = pendingGen;
    playingLocks = pendingLocks;
    ready = false;
    unlock();
}

bool RiffExchange::take (Pattern& playing, const GenParams& settings)
{
    bool changed = false;
    if (tryLock())
    {
        if (ready)
        {
            // The message thread's own regeneration of a setting the host moved is the riff this
            // thread already made from it: taking it changes nothing and restarts nothing.
            changed = ! sameRiff (playing, pendingPattern);
            playing = pendingPattern;
            playingGen = pendingGen;
            playingLocks = pendingLocks;
            ready = false;
        }
        unlock();
    }
    GenParams now = settings;
    now.seed = playingGen.seed;
    if (! sameInputs (now, playingGen))
    {
        // The generator is bounded and works in place: no allocation, no lock.
        const Pattern fresh = generate (now);
        for (int i = 0; i < kMaxSteps; ++i)
            if (((playingLocks >> i) & 1u) == 0)
                playing.steps[i] = fresh.steps[i];
        playing.bars = fresh.bars;
        std::copy (std::begin (fresh.chords), std::end (fresh.chords), std::begin (playing.chords));
        playingGen = now;
        changed = true;
    }
    return changed;
}
} // namespace qm
