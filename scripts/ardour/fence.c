// For the Ardour crash hunt (scripts/ardour-export-soak.sh, QM_FENCE=1), not part of the product.
// An LD_PRELOAD shim: every allocation of FENCE_MIN..FENCE_MAX bytes (4,096 unless told) ends at
// a page's end with an inaccessible page after it, and is made inaccessible when freed (never
// reused; a second free aborts), so that a write past its end or after its free faults where it
// happens. FENCE_FILL=0xNN fills new blocks with that byte (malloc's garbage, made visible);
// FENCE_TRACE=FILE writes each fenced allocation and free with its callers, then the process's
// maps, for symbolising; FENCE_REPORT=1 says how many blocks were fenced. FENCE_SKEW=16 places
// each block 16 bytes before its page's end instead (16-byte aligned, not 32, as malloc gives),
// with 16 bytes of canary after it, and FENCE_WATCH=1 runs a thread that checks every live
// block's canary over and over and stops the process (SIGTRAP, for a debugger) when one changed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <stdio.h>
#include <malloc.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <pthread.h>

static void* (*real_malloc) (size_t);
static void (*real_free) (void*);
static void* (*real_realloc) (void*, size_t);
static void* (*real_calloc) (size_t, size_t);
static int (*real_posix_memalign) (void**, size_t, size_t);
static void* (*real_aligned_alloc) (size_t, size_t);
static void* (*real_memalign) (size_t, size_t);

static char* region;
static const size_t regionSize = (size_t) 1 << 31;
static size_t next;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static size_t fenceMin = 4096, fenceMax = 4096;
static int fill = -1;
static size_t skew;
static int watch;
#define MAX_WATCHED 65536
static char* watched[MAX_WATCHED];
static size_t watchedSize[MAX_WATCHED];
static volatile long numWatched;
static const unsigned char canary[16] = { 0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef,
                                          0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef };
static int traceFd = -1;
static __thread int inTrace;
static void trace (char kind, void* p, size_t size)
{
    if (traceFd < 0 || inTrace)
        return;
    inTrace = 1;
    void* frames[8];
    int n = backtrace (frames, 8);
    char b[400];
    int len = snprintf (b, sizeof b, "%c %p %zu tid %ld:", kind, p, size, (long) gettid());
    for (int i = 1; i < n && len < 360; ++i)
        len += snprintf (b + len, sizeof b - len, " %p", frames[i]);
    b[len++] = '\n';
    write (traceFd, b, len);
    inTrace = 0;
}
static int initialising;
static char bootstrap[65536];
static size_t bootUsed;
static long count;
static unsigned char freedSlot[(size_t) 1 << 19]; // by the page a block starts in

static void* watchdog (void* unused)
{
    (void) unused;
    for (;;)
    {
        long n = numWatched < MAX_WATCHED ? numWatched : MAX_WATCHED;
        for (long i = 0; i < n; ++i)
        {
            char* b = __atomic_load_n (&watched[i], __ATOMIC_ACQUIRE);
            if (b && memcmp (b + watchedSize[i], canary, skew < 16 ? skew : 16) != 0)
            {
                char m[160];
                const float* f = (const float*) (b + watchedSize[i]);
                int len = snprintf (m, sizeof m, "fence: CANARY BROKEN after block %p (%zu bytes): %g %g %g %g\n", (void*) b,
                                    watchedSize[i], f[0], f[1], f[2], f[3]);
                write (2, m, len);
                raise (SIGTRAP);
                memcpy (b + watchedSize[i], canary, 16);
            }
        }
    }
    return 0;
}

static void init (void)
{
    if (region || initialising)
        return;
    initialising = 1;
    real_malloc = dlsym (RTLD_NEXT, "malloc");
    real_free = dlsym (RTLD_NEXT, "free");
    real_realloc = dlsym (RTLD_NEXT, "realloc");
    real_calloc = dlsym (RTLD_NEXT, "calloc");
    real_posix_memalign = dlsym (RTLD_NEXT, "posix_memalign");
    real_aligned_alloc = dlsym (RTLD_NEXT, "aligned_alloc");
    real_memalign = dlsym (RTLD_NEXT, "memalign");
    const char* mn = getenv ("FENCE_MIN");
    const char* mx = getenv ("FENCE_MAX");
    if (mn) fenceMin = strtoul (mn, 0, 10);
    if (mx) fenceMax = strtoul (mx, 0, 10);
    const char* sk = getenv ("FENCE_SKEW");
    if (sk) skew = strtoul (sk, 0, 10);
    watch = getenv ("FENCE_WATCH") != 0;
    const char* fl = getenv ("FENCE_FILL");
    if (fl) fill = (int) strtol (fl, 0, 0);
    const char* tr = getenv ("FENCE_TRACE");
    if (tr)
    {
        void* warm[2];
        backtrace (warm, 2); // loads libgcc before the first traced call
        traceFd = open (tr, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    region = mmap (0, regionSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    initialising = 0;
    if (watch && skew)
    {
        pthread_t t;
        pthread_create (&t, 0, watchdog, 0);
    }
}

static int inRegion (void* p) { return region && (char*) p >= region && (char*) p < region + regionSize; }
static int inBoot (void* p) { return (char*) p >= bootstrap && (char*) p < bootstrap + sizeof bootstrap; }

static void* fenced (size_t size, size_t align)
{
    const size_t page = 4096;
    const size_t pages = (size + skew + page - 1) / page;
    pthread_mutex_lock (&lock);
    char* slot = region + next;
    next += (pages + 1) * page;
    count++;
    pthread_mutex_unlock (&lock);
    if (next > regionSize)
        return 0;
    mprotect (slot, pages * page, PROT_READ | PROT_WRITE);
    char* end = slot + pages * page;
    uintptr_t at = (uintptr_t) (end - size - skew);
    at &= ~(uintptr_t) (align - 1);
    if (skew)
    {
        memcpy ((void*) (at + size), canary, skew < 16 ? skew : 16);
        long i = __atomic_fetch_add (&numWatched, 1, __ATOMIC_SEQ_CST);
        if (i < MAX_WATCHED)
        {
            watchedSize[i] = size;
            __atomic_store_n (&watched[i], (char*) at, __ATOMIC_RELEASE);
        }
    }
    if (fill >= 0)
        memset ((void*) at, fill, size);
    trace ('a', (void*) at, size);
    return (void*) at;
}

static int wanted (size_t size) { return size >= fenceMin && size <= fenceMax; }

void* malloc (size_t size)
{
    if (! real_malloc)
    {
        if (initialising)
        {
            void* p = bootstrap + bootUsed;
            bootUsed += (size + 15) & ~(size_t) 15;
            return p;
        }
        init();
    }
    if (wanted (size))
        return fenced (size, 16);
    return real_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    if (! real_calloc)
    {
        if (initialising)
        {
            void* p = bootstrap + bootUsed;
            bootUsed += (n * size + 15) & ~(size_t) 15;
            memset (p, 0, n * size);
            return p;
        }
        init();
    }
    if (wanted (n * size))
    {
        void* p = fenced (n * size, 16);
        if (p)
            memset (p, 0, n * size);
        return p;
    }
    return real_calloc (n, size);
}

void free (void* p)
{
    if (! p || inBoot (p))
        return;
    if (inRegion (p))
    {
        trace ('f', p, 0);
        if (skew)
            for (long i = 0; i < numWatched && i < MAX_WATCHED; ++i)
                if (watched[i] == (char*) p)
                {
                    if (memcmp ((char*) p + watchedSize[i], canary, skew < 16 ? skew : 16) != 0)
                    {
                        static const char m[] = "fence: CANARY BROKEN at free\n";
                        write (2, m, sizeof m - 1);
                        raise (SIGTRAP);
                    }
                    __atomic_store_n (&watched[i], (char*) 0, __ATOMIC_RELEASE);
                }
        // never reused: a write after free faults too
        uintptr_t page = (uintptr_t) p & ~(uintptr_t) 4095;
        size_t slot = (size_t) (page - (uintptr_t) region) / 4096;
        if (slot < sizeof freedSlot)
        {
            if (__atomic_exchange_n (&freedSlot[slot], 1, __ATOMIC_SEQ_CST))
            {
                static const char m[] = "fence: DOUBLE FREE of a fenced block\n";
                write (2, m, sizeof m - 1);
                abort();
            }
        }
        // The block becomes inaccessible (not while a watchdog may still be reading it).
        if (! skew)
            mprotect ((void*) page, 4096, PROT_NONE);
        return;
    }
    if (! real_free)
        init();
    real_free (p);
}

void* realloc (void* p, size_t size)
{
    if (! real_realloc)
        init();
    if (inRegion (p) || inBoot (p))
    {
        void* q = malloc (size);
        if (q && p)
            memcpy (q, p, size < 4096 ? size : 4096); // enough for the small blocks we fence
        free (p);
        return q;
    }
    if (wanted (size))
    {
        void* q = fenced (size, 16);
        if (p && q)
        {
            size_t old = malloc_usable_size (p);
            memcpy (q, p, old < size ? old : size);
            real_free (p);
        }
        return q;
    }
    return real_realloc (p, size);
}

int posix_memalign (void** out, size_t align, size_t size)
{
    if (! real_posix_memalign)
        init();
    if (wanted (size) && align <= 4096)
    {
        *out = fenced (size, align);
        return *out ? 0 : ENOMEM;
    }
    return real_posix_memalign (out, align, size);
}

void* aligned_alloc (size_t align, size_t size)
{
    if (! real_aligned_alloc)
        init();
    if (wanted (size) && align <= 4096)
        return fenced (size, align);
    return real_aligned_alloc (align, size);
}

void* memalign (size_t align, size_t size)
{
    if (! real_memalign)
        init();
    if (wanted (size) && align <= 4096)
        return fenced (size, align);
    return real_memalign (align, size);
}
__attribute__((destructor)) static void report (void)
{
    if (traceFd >= 0)
    {
        int m = open ("/proc/self/maps", O_RDONLY);
        char buf[4096];
        ssize_t r;
        while (m >= 0 && (r = read (m, buf, sizeof buf)) > 0)
            write (traceFd, buf, r);
    }
    if (getenv ("FENCE_REPORT"))
    {
        char b[100];
        int n = snprintf (b, sizeof b, "fence: %ld fenced blocks\n", count);
        write (2, b, n);
    }
}
