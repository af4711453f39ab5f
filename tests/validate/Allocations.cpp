// Replaces the process's allocator entry points with counting ones. Nothing here may allocate:
// the records live in fixed arrays, and the stack walk is warmed up before anything is watched.
#include "Allocations.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <string>

// While a thread is marked, an allocation on it passes through note(), which claims a slot in one
// shared table and stores the call stack there, and the memory itself then comes from glibc's own
// heap. Later the query functions walk the filled slots and match each stack against the loaded
// objects. They take no lock and allocate strings themselves, so they belong on an unmarked
// thread, after the watched ones have stopped and before reset() starts the next round.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// The walk begins in this file's own functions, so fewer than 12 frames are left for the callers,
// and code further out goes unseen.
constexpr int kFrames = 12;
// Only stacks are capped: after 300 allocations count() says 300, while countFrom() and split()
// look at the first 256.
constexpr int kRecords = 256;

struct Record
{
    void* frames[kFrames];
    int depth;
};

Record records[kRecords];
std::atomic<size_t> total { 0 };
// With initial-exec the variable sits at a fixed offset from the thread pointer. A lazily
// allocated thread-local could call malloc on first access and so re-enter note().
__attribute__ ((tls_model ("initial-exec"))) thread_local bool watched = false;
// Set while note() walks the stack, so an allocation made by the walk itself neither recurses nor
// counts.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool inside = false;

void note()
{
    if (! watched || inside)
        return;
    inside = true;
    // The atomic increment gives each caller its own index, so two marked threads never write the
    // same record.
    const size_t n = total.fetch_add (1);
    if (n < (size_t) kRecords)
        records[n].depth = backtrace (records[n].frames, kFrames);
    inside = false;
}

bool frameIn (void* frame, const char* needle)
{
    Dl_info info;
    return dladdr (frame, &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, needle) != nullptr;
}

// One matching frame at any depth is enough: an allocation inside the C++ library counts for the
// plug-in that called it.
bool recordFrom (const Record& r, const char* needle)
{
    for (int f = 0; f < r.depth; ++f)
        if (frameIn (r.frames[f], needle))
            return true;
    return false;
}
} // namespace

namespace alloc
{
void watchThisThread (bool on) { watched = on; }
bool enabled() { return ! QUILLMOR_SANITIZED; }
size_t count() { return total.load(); }
// Old stacks stay in the table but are out of reach, since the loops stop at the total.
void reset() { total.store (0); }

size_t countFrom (const char* needle)
{
    const size_t n = std::min (total.load(), (size_t) kRecords);
    size_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c += recordFrom (records[i], needle) ? 1 : 0;
    return c;
}

// The pointer refers to a static string that the next call overwrites; with no match the text is
// empty.
const char* firstFrom (const char* needle)
{
    static std::string text;
    text.clear();
    const size_t n = std::min (total.load(), (size_t) kRecords);
    for (size_t i = 0; i < n; ++i)
        if (recordFrom (records[i], needle))
        {
            for (int f = 0; f < records[i].depth; ++f)
            {
                Dl_info info;
                if (dladdr (records[i].frames[f], &info) != 0)
                {
                    char offset[32];
                    std::snprintf (offset, sizeof offset, "+0x%zx", (size_t) ((char*) records[i].frames[f] - (char*) info.dli_fbase));
                    text += std::string (info.dli_sname != nullptr ? info.dli_sname : "?") + " ("
                            + (info.dli_fname != nullptr ? info.dli_fname : "?") + offset + ")\n    ";
                }
            }
            break;
        }
    return text.c_str();
}

// Starts one addr2line process per matching record, so it is slow and suits the time between
// checks.
Split split (const char* needle, const std::vector<std::string>& prefixes)
{
    Split result;
    const size_t n = std::min (total.load(), (size_t) kRecords);
    for (size_t i = 0; i < n; ++i)
    {
        if (! recordFrom (records[i], needle))
            continue;
        // The functions of the frames inside the plug-in, named from its symbol table.
        std::string object, offsets;
        for (int f = 0; f < records[i].depth; ++f)
        {
            Dl_info info;
            if (dladdr (records[i].frames[f], &info) != 0 && info.dli_fname != nullptr && std::strstr (info.dli_fname, needle) != nullptr)
            {
                object = info.dli_fname;
                char offset[32];
                // One byte back: the return address may already belong to the next line.
                std::snprintf (offset, sizeof offset, " 0x%zx", (size_t) ((char*) records[i].frames[f] - (char*) info.dli_fbase) - 1);
                offsets += offset;
            }
        }
        std::string names;
        // If the pipe can't be opened, names stays empty, no prefix matches and the record counts
        // as framework.
        if (FILE* pipe = popen (("addr2line -C -f -i -e '" + object + "'" + offsets + " 2>/dev/null").c_str(), "r"))
        {
            char line[1024];
            int k = 0;
            while (std::fgets (line, sizeof line, pipe) != nullptr)
                if (k++ % 2 == 0) // function names and file:line alternate
                    names += std::string ("    ") + line;
            pclose (pipe);
        }
        bool ours = false;
        for (const auto& prefix : prefixes)
            ours = ours || names.find ("    " + prefix) != std::string::npos;
        (ours ? result.ours : result.framework) += 1;
        auto& first = ours ? result.firstOurs : result.firstFramework;
        if (first.empty())
            first = names;
    }
    return result;
}

void warmUp()
{
    void* frames[4];
    backtrace (frames, 4);
}
} // namespace alloc

// A sanitizer brings an allocator of its own, which these would bypass: in a sanitized build the
// validator counts nothing and says so (see enabled()).
#if ! QUILLMOR_SANITIZED
extern "C"
{
void* malloc (size_t n)
{
    note();
    return __libc_malloc (n);
}
void* calloc (size_t a, size_t b)
{
    note();
    return __libc_calloc (a, b);
}
void* realloc (void* p, size_t n)
{
    note();
    return __libc_realloc (p, n);
}
void free (void* p) { __libc_free (p); }
void* memalign (size_t a, size_t n)
{
    note();
    return __libc_memalign (a, n);
}
void* aligned_alloc (size_t a, size_t n)
{
    note();
    return __libc_memalign (a, n);
}
// Failure is reported through the return value, as POSIX has it, and not through errno.
int posix_memalign (void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : ENOMEM;
}
}

void* operator new (size_t n)
{
    note();
    // A request for zero bytes becomes one, because new must return a non-null pointer. Calling
    // __libc_malloc directly keeps the request from being counted twice.
    if (void* p = __libc_malloc (n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (n ? n : 1);
}
void* operator new[] (size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void* operator new (size_t n, std::align_val_t a)
{
    note();
    if (void* p = __libc_memalign ((size_t) a, n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
// Plain and aligned blocks come from the same glibc heap, so every form of delete can ignore size
// and alignment.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
#endif
