#pragma once
#include "generator/Generator.h"
#include "generator/Pattern.h"
#include <atomic>
#include <cstdint>

namespace qm
{
// The one way a riff reaches the audio thread. The message thread publishes the riff with the
// settings and seed it was made with and the step locks in force; the audio thread takes it
// without ever waiting (a try-lock), and when a generator setting differs from the ones the
// playing riff was made with, makes the riff itself, keeping the locked steps, so that a host's
// change lands at the block where it arrives, never at a time a timer decides.
class RiffExchange
{
public:
    explicit RiffExchange (const Pattern& first);

    // message thread: waits only for the audio thread's copy, which is short and bounded.
    void publish (const Pattern& riff, const GenParams& madeWith, uint64_t locks);

    // audio thread: never blocks, never allocates. Takes a published riff into `playing`, then
    // regenerates it when `settings` (its seed unused) differ from the playing riff's. True when
    // the riff that plays changed.
    bool take (Pattern& playing, const GenParams& settings);
    // audio thread, when it is prepared: the last published riff, whether or not it was taken.
    void takeLatest (Pattern& playing);
    // The seed of the playing riff (audio thread).
    int32_t playingSeed() const { return playingGen.seed; }

    // Counts publications: the editor repaints when it moves.
    int32_t version() const { return published.load (std::memory_order_acquire); }
    // Whether a published riff waits for the audio thread, and the last one published (tests).
    bool pending() const;
    Pattern lastPublished() const;
    // Holds the exchange as a publication does, so a test can show that the audio thread goes on
    // without waiting.
    void hold() const { lock(); }
    void release() const { unlock(); }

private:
    void lock() const;
    bool tryLock() const { return ! busy.exchange (true, std::memory_order_acquire); }
    void unlock() const { busy.store (false, std::memory_order_release); }

    mutable std::atomic<bool> busy { false };
    Pattern pendingPattern;
    GenParams pendingGen;
    uint64_t pendingLocks = 0;
    bool ready = false;
    std::atomic<int32_t> published { 0 };
    GenParams playingGen;      // what the playing riff was made with (audio thread)
    uint64_t playingLocks = 0; // the step locks it keeps (audio thread)
};
} // namespace qm
