#pragma once
// Reading a small file that came from outside (a saved state, a preset in the user's folder):
// opened without waiting (a FIFO would block the open until a writer came, and with it the
// thread: a host's message thread, for the preset browser), taken only when the open descriptor
// is a regular file, and never read past a limit, checked on the descriptor itself.
#include <juce_core/juce_core.h>
#include <string>

namespace qm
{
struct RegularFileRead
{
    enum class Problem
    {
        none,
        cannotOpen, // `error` says why (ELOOP for a link when links are refused)
        notRegular,
        tooLarge,   // `size` is the file's size, or what was read before the limit
        empty,
        readFailed  // `error` says why
    };
    Problem problem = Problem::none;
    int error = 0;
    long long size = 0;
    bool ok() const { return problem == Problem::none; }
    // The problem in a few words, without the path ("not a regular file", "No such file ...").
    std::string describe() const;
};

// Reads the whole file at `path` into `out` (at most `limit` bytes). With `followLinks` false a
// symbolic link is refused as it stands. An empty file is only a problem when `allowEmpty` is false.
RegularFileRead readRegularFile (const std::string& path, size_t limit, juce::MemoryBlock& out, bool followLinks,
                                 bool allowEmpty = true);
} // namespace qm
