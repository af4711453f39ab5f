// processBlock must not allocate once prepared: counting operator new, malloc, calloc and realloc
// catches any allocation.
#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

// Under a sanitizer, its runtime owns the C allocator: replacing it there crashes at start-up, so
// only operator new is counted in those builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_COUNT_C_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QM_COUNT_C_ALLOCATOR 0
#endif
#endif
#ifndef QM_COUNT_C_ALLOCATOR
#define QM_COUNT_C_ALLOCATOR 1
#endif

#if QM_COUNT_C_ALLOCATOR
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
}
#endif

namespace
{
// Only the thread that runs the blocks counts: the message thread's timers may allocate at will.
thread_local bool counting = false;
std::atomic<long> allocations { 0 };
void noteAllocation()
{
    if (counting)
        allocations.fetch_add (1);
}
} // namespace

#if QM_COUNT_C_ALLOCATOR
// The C allocator too: the framework's HeapBlock, behind MidiBuffer and Array, uses malloc and
// realloc, not operator new.
extern "C" void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}
extern "C" void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}
extern "C" void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}
#endif

void* operator new (std::size_t n)
{
#if ! QM_COUNT_C_ALLOCATOR
    noteAllocation();
#endif
    if (void* p = std::malloc (n ? n : 1)) // counted there where malloc is ours
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n) { return operator new (n); }
// Every plain form is replaced together, so each allocation meets the matching release.
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
#if ! QM_COUNT_C_ALLOCATOR
    noteAllocation();
#endif
    return std::malloc (n ? n : 1);
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (RealTime, ProcessBlockNeverAllocates)
{
    if (QM_COUNT_C_ALLOCATOR)
    {
        // The counter sees the framework's own heap blocks.
        allocations = 0;
        counting = true;
        juce::HeapBlock<char> block (64);
        block.realloc (4096);
        counting = false;
        ASSERT_GE (allocations.load(), 2);
    }
    for (int channels : { 2, 1 })
    {
        QuillmorProcessor proc;
        proc.setCurrentProgram (6);
        testutil::TestPlayHead head;
        head.playing = true;
        proc.setPlayHead (&head);
        proc.prepareToPlay (48000, 256);
        juce::AudioBuffer<float> buf (channels, 512); // twice the announced block
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        // Long messages, made before counting: SysEx and a long meta-like blob.
        std::vector<juce::uint8> sysexBody (200);
        for (size_t i = 0; i < sysexBody.size(); ++i)
            sysexBody[i] = (juce::uint8) (i & 0x7F);
        const auto sysex = juce::MidiMessage::createSysExMessage (sysexBody.data(), (int) sysexBody.size());
        const auto shortSysex = juce::MidiMessage::createSysExMessage (sysexBody.data(), 12);
        proc.keyboard().noteOn (1, 48, 0.8f); // an on-screen key, merged into the first block
        allocations = 0;
        counting = true;
        for (int b = 0; b < 200; ++b)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + b % 12, (juce::uint8) 100), b % 512);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 7);
            if (b % 10 == 9)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 300);
            if (b % 3 == 0)
                midi.addEvent (sysex, 11);
            if (b % 3 == 1)
                midi.addEvent (shortSysex, 400);
            head.playing = b < 150;
            head.ppq += 512.0 / 48000.0 * 2.0;
            if (b % 7 == 3) // a host moving a generator setting: the riff is made on this thread
                proc.parameterTree().getRawParameterValue (qm::ID::style)->store ((float) (b % 16));
            if (b % 40 == 20) // each quality, and the fades between them
                proc.setQuality ((b / 40) % 3);
            proc.processBlock (buf, midi);
        }
        counting = false;
        EXPECT_EQ (allocations.load(), 0) << channels << " channel(s)";
        proc.keyboard().allNotesOff (1);
        proc.setPlayHead (nullptr);
    }
}
