#pragma once
// Reading a saved state: the framework's XML-in-binary block, parsed by a streaming parser built
// for untrusted input (expat), under limits that a state this plug-in wrote never comes near.
// Every refusal comes with a reason the command-line tool prints.
#include <juce_data_structures/juce_data_structures.h>
#include <cstddef>
#include <string>

namespace qm
{
struct StateLimits
{
    size_t maxText = 1 << 20;           // a real state is about 10 kB
    int maxDepth = 4;                   // a real state nests 2 deep: the root and its parameters
    int maxElements = 1024;             // 53 in a real state
    int maxAttributes = 64;             // per element; the root holds 6
    size_t maxAttributeBytes = 1 << 16; // the longest real value (the wave) is under 3 kB
};

struct StateReadResult
{
    juce::ValueTree tree; // valid only when accepted
    std::string error;    // why the block was refused; empty when accepted
    bool accepted() const { return error.empty(); }
};

// Unwraps and parses a saved block (message thread or any worker; no shared state, no recursion).
StateReadResult readStateBlock (const void* data, size_t sizeInBytes, const StateLimits& limits = {});
} // namespace qm
