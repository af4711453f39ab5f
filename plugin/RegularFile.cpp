/*
 * Opens a path, judges the open descriptor, then reads it in chunks into the caller's block. The
 * result record starts without a problem, the step that fails fills it in, and later steps go by
 * ok(). The block holds data only when the result is ok; describe() words the result afterwards.
 */
#include "plugin/RegularFile.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm
{
std::string RegularFileRead::describe() const
{
    switch (problem)
    {
        case Problem::none: return {};
        case Problem::cannotOpen: return std::strerror (error);
        case Problem::notRegular: return "not a regular file";
        case Problem::tooLarge: return "too large (" + std::to_string (size) + " bytes)";
        case Problem::empty: return "empty";
        case Problem::readFailed: return std::string ("could not be read whole: ") + std::strerror (error);
    }
    return "unknown problem";
}

RegularFileRead readRegularFile (const std::string& path, size_t limit, juce::MemoryBlock& out, bool followLinks, bool allowEmpty)
{
    RegularFileRead r;
    out.reset();
    // O_NOFOLLOW looks at the last part of the path only: links among the parent directories are
    // still followed. O_NOCTTY keeps a terminal device from becoming the process's controlling
    // terminal.
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
    {
        r.problem = RegularFileRead::Problem::cannotOpen;
        r.error = errno;
        return r;
    }
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        r.problem = RegularFileRead::Problem::notRegular;
    else if ((unsigned long long) st.st_size > (unsigned long long) limit)
    {
        r.problem = RegularFileRead::Problem::tooLarge;
        r.size = (long long) st.st_size;
    }
    if (! r.ok())
    {
        ::close (fd);
        return r;
    }
    // A regular file never blocks; reads are plain from here on.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::read (fd, chunk, sizeof chunk);
        // A signal came before any data was read, so nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            r.problem = RegularFileRead::Problem::readFailed;
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        // The file may grow while it is read: the limit holds for what is read, too.
        if (out.getSize() + (size_t) n > limit)
        {
            // With a limit of 100000, a first chunk of 65536 is kept; a second of 40000 would make
            // 105536, so it is not appended and `size` says 105536.
            r.problem = RegularFileRead::Problem::tooLarge;
            r.size = (long long) (out.getSize() + (size_t) n);
            break;
        }
        out.append (chunk, (size_t) n);
    }
    ::close (fd);
    if (r.ok() && out.getSize() == 0 && ! allowEmpty)
        r.problem = RegularFileRead::Problem::empty;
    // Chunks appended before the failure are dropped, so no caller sees half a file.
    if (! r.ok())
        out.reset();
    return r;
}
} // namespace qm
