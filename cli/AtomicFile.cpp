#include "cli/AtomicFile.h"
#include "cli/CliOptions.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli
{
namespace
{
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string reason (int err) { return std::strerror (err); }

bool writeAll (int fd, const void* data, size_t size, int& err)
{
    const auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        const ssize_t n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            err = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= (size_t) n;
    }
    return true;
}
} // namespace

std::string checkOutputTarget (const std::string& path)
{
    if (path == "-")
        return {};
    if (path.empty() || path.back() == '/')
        return cli::quoted (path) + " is not a file name";
    struct stat st {};
    const auto folder = folderOf (path);
    if (::stat (folder.c_str(), &st) != 0)
        return "cannot write " + cli::quoted (path) + ": folder " + cli::quoted (folder) + ": " + reason (errno);
    if (! S_ISDIR (st.st_mode))
        return "cannot write " + cli::quoted (path) + ": " + cli::quoted (folder) + " is not a folder";
    if (::lstat (path.c_str(), &st) == 0 && ! S_ISREG (st.st_mode))
        return "cannot write " + cli::quoted (path) + ": it exists and is not a regular file";
    return {};
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! temp.empty())
        ::unlink (temp.c_str());
    temp.clear();
}

std::string AtomicFile::open (const std::string& path)
{
    discard();
    if (auto why = checkOutputTarget (path); ! why.empty())
        return why;
    target = path;
    const auto slash = path.find_last_of ('/');
    const std::string base = slash == std::string::npos ? path : path.substr (slash + 1);
    std::string pattern = folderOf (path) + "/." + base.substr (0, 100) + ".XXXXXX";
    fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return "cannot write " + cli::quoted (path) + ": " + reason (errno);
    temp = pattern;
    // Created files get the usual permissions, as a plain open would give them.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);
    pos = 0;
    error = 0;
    return {};
}

bool AtomicFile::write (const void* data, size_t size)
{
    if (fd < 0 || error != 0)
        return false;
    if (! writeAll (fd, data, size, error))
        return false;
    pos += (int64_t) size;
    return true;
}

bool AtomicFile::seek (int64_t p)
{
    if (fd < 0 || error != 0)
        return false;
    if (::lseek (fd, (off_t) p, SEEK_SET) < 0)
    {
        error = errno;
        return false;
    }
    pos = p;
    return true;
}

std::string AtomicFile::commit()
{
    std::string why;
    if (fd < 0)
        why = "not open";
    else if (error != 0)
        why = reason (error);
    else if (::fsync (fd) != 0)
        why = reason (errno);
    else
    {
        const int f = fd;
        fd = -1;
        if (::close (f) != 0)
            why = reason (errno);
        else if (auto t = checkOutputTarget (target); ! t.empty()) // it may have changed meanwhile
        {
            discard();
            return t;
        }
        else if (::rename (temp.c_str(), target.c_str()) != 0)
            why = reason (errno);
        else
        {
            temp.clear();
            return {};
        }
    }
    discard();
    return "writing " + cli::quoted (target) + " failed: " + why;
}

std::string writeWholeFile (const std::string& path, const void* data, size_t size)
{
    if (path == "-")
    {
        int err = 0;
        if (! writeAll (STDOUT_FILENO, data, size, err))
            return "writing to standard output failed: " + reason (err);
        return {};
    }
    AtomicFile f;
    if (auto why = f.open (path); ! why.empty())
        return why;
    if (! f.write (data, size))
        return f.commit(); // reports the write's error and removes the temporary file
    return f.commit();
}

std::string readSmallFile (const std::string& path, size_t limit, juce::MemoryBlock& out)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read " + cli::quoted (path) + ": " + reason (errno);
    struct stat st {};
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return "cannot read " + cli::quoted (path) + ": not a regular file";
    }
    out.reset();
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::read (fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int err = errno;
            ::close (fd);
            return "cannot read " + cli::quoted (path) + ": " + reason (err);
        }
        if (n == 0)
            break;
        if (out.getSize() + (size_t) n > limit)
        {
            ::close (fd);
            return cli::quoted (path) + " is over " + std::to_string (limit) + " bytes: not a saved state";
        }
        out.append (chunk, (size_t) n);
    }
    ::close (fd);
    return {};
}
} // namespace cli
