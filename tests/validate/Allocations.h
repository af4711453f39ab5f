#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Counts the allocations made on a thread while it is marked, with the code that asked for each.
// The validator replaces malloc and operator new for the whole process, so calls from inside the
// hosted plug-in are seen too.
namespace alloc
{
// False in a sanitized build, where the sanitizer's allocator stays in place and nothing is counted.
bool enabled();

// Marks or unmarks the calling thread.
void watchThisThread (bool on);

// Allocations seen on marked threads since the last reset.
size_t count();
// Of those, the ones with a frame inside a loaded object whose path contains `needle`.
size_t countFrom (const char* needle);
// A short description of the first allocation from `needle`: its frames, by object and symbol.
const char* firstFrom (const char* needle);

// Of the allocations from `needle`, those with a frame in a function whose name (from the object's
// symbol table, through addr2line) starts with one of `prefixes`; the others are the framework's.
struct Split
{
    size_t ours = 0, framework = 0;
    std::string firstOurs, firstFramework;
};
Split split (const char* needle, const std::vector<std::string>& prefixes);
void reset();

// Call once before watching: the first stack walk loads code of its own.
void warmUp();
} // namespace alloc
