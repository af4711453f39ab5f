#include "cli/AtomicFile.h"
#include "cli/CliOptions.h"
#include "plugin/RegularFile.h"
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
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

// Read once while the process is still single-threaded: umask can only be read by setting it.
const mode_t processUmask = [] {
    const mode_t m = ::umask (0);
    ::umask (m);
    return m;
}();

// Temporary files still open, for the signal handler: fixed storage it can read without locks
// (a pack writes up to two files on each of up to 256 threads).
constexpr int kTempSlots = 600;
// Claiming and filling are separate steps: taken reserves the slot for one thread, ready says its
// path is complete. The signal handler looks at ready alone, so it cannot act on a half-copied
// path.
struct TempSlot
{
    std::atomic<bool> taken { false }, ready { false };
    char path[PATH_MAX] {};
};
TempSlot tempSlots[kTempSlots];

// Returns -1 when the path and its closing zero do not fit or the table is full; open carries on
// regardless, and that file is merely not removed on a signal.
int registerTemp (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kTempSlots; ++i)
    {
        bool expected = false;
        if (tempSlots[i].taken.compare_exchange_strong (expected, true))
        {
            std::memcpy (tempSlots[i].path, path.c_str(), path.size() + 1);
            tempSlots[i].ready.store (true);
            return i;
        }
    }
    return -1;
}

void unregisterTemp (int& slot)
{
    if (slot < 0)
        return;
    // The reverse of registering: were taken cleared first, another thread could claim the slot
    // and have its own ready flag wiped here.
    tempSlots[slot].ready.store (false);
    tempSlots[slot].taken.store (false);
    slot = -1;
}

bool stdoutWasClosed = false;

// The raised signal is blocked while this handler runs, so it takes effect on return, with the
// default action, and the parent sees a death by signal.
extern "C" void removeTemporaryFilesAndDie (int sig)
{
    for (auto& s : tempSlots)
        if (s.ready.load())
            ::unlink (s.path);
    ::signal (sig, SIG_DFL);
    ::raise (sig);
}

// Carries on after short writes and interruptions. A return of zero counts as a full disk, since
// retrying it could loop forever; an empty block succeeds without a call.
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
        return stdoutWasClosed ? std::string ("standard output is closed: give a file name instead of '-'") : std::string();
    if (path.empty() || path.back() == '/')
        return cli::quoted (path) + " is not a file name";
    struct stat st {};
    const auto folder = folderOf (path);
    if (::stat (folder.c_str(), &st) != 0)
        return "cannot write " + cli::quoted (path) + ": folder " + cli::quoted (folder) + ": " + reason (errno);
    if (! S_ISDIR (st.st_mode))
        return "cannot write " + cli::quoted (path) + ": " + cli::quoted (folder) + " is not a folder";
    if (::lstat (path.c_str(), &st) == 0)
    {
        if (! S_ISREG (st.st_mode))
            return "cannot write " + cli::quoted (path) + ": it exists and is not a regular file";
        // As cp and sox do: a file the user may not write is not replaced; nor is one that no one
        // may write (protected on purpose, even from root).
        if ((st.st_mode & 0222) == 0 || ::access (path.c_str(), W_OK) != 0)
            return "cannot write " + cli::quoted (path) + ": it is write-protected";
    }
    return {};
}

void removeTemporaryFilesOnSignals()
{
    // A closed pipe (SIGPIPE) is a usual way to stop a tool: `render -o - | head` cleans up too.
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE })
    {
        struct sigaction old {};
        if (::sigaction (sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa {};
        sa.sa_handler = removeTemporaryFilesAndDie;
        sigemptyset (&sa.sa_mask);
        ::sigaction (sig, &sa, nullptr);
    }
}

std::string fileIdentity (const std::string& path)
{
    // An existing file is its device and inode (links and other spellings of a path included);
    // one still to be made is its resolved folder and its name.
    struct stat st {};
    if (::stat (path.c_str(), &st) == 0)
        return "@" + std::to_string ((unsigned long long) st.st_dev) + ":" + std::to_string ((unsigned long long) st.st_ino);
    const auto slash = path.find_last_of ('/');
    const std::string base = slash == std::string::npos ? path : path.substr (slash + 1);
    char resolved[PATH_MAX];
    if (::realpath (folderOf (path).c_str(), resolved) == nullptr)
        return path;
    return std::string (resolved) + "/" + base;
}

bool sameFile (const std::string& a, const std::string& b)
{
    return ! a.empty() && ! b.empty() && a != "-" && b != "-" && fileIdentity (a) == fileIdentity (b);
}

int registerTemporaryFile (const char* path) { return registerTemp (path); }

void forgetTemporaryFile (int slot) { unregisterTemp (slot); }

void openMissingStandardDescriptors()
{
    // A descriptor 0, 1 or 2 the caller closed would be taken by the next file or socket opened
    // (the framework opens one at start-up), and output meant for the terminal would go there.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl (fd, F_GETFD) < 0 && errno == EBADF)
        {
            const int got = ::open ("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (got >= 0 && got != fd) // cannot happen: the lowest free number is taken
                ::close (got);
            if (fd == STDOUT_FILENO)
                stdoutWasClosed = true;
        }
}

bool standardOutputWasClosed() { return stdoutWasClosed; }

// Nine is the shortest such name: in ".a.Ab12Cd" the second dot is at index 9 - 7 = 2, with six
// letters or digits after it.
bool isTemporaryFileName (const std::string& name)
{
    // ".NAME.XXXXXX", as mkstemp makes them below
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.')
        return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (! std::isalnum ((unsigned char) name[i]))
            return false;
    return true;
}

AtomicFile::~AtomicFile() { discard(); }

// May be called repeatedly. After finish the descriptor is already -1 but temp still names the
// file, so it goes too; after publish temp is empty and the target stays. The slot is given up
// last, so a signal before that still finds the path.
void AtomicFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! temp.empty())
        ::unlink (temp.c_str());
    unregisterTemp (slot);
    temp.clear();
    finished = false;
}

std::string AtomicFile::open (const std::string& path)
{
    discard();
    if (auto why = checkOutputTarget (path); ! why.empty())
        return why;
    target = path;
    const auto slash = path.find_last_of ('/');
    const std::string base = slash == std::string::npos ? path : path.substr (slash + 1);
    // The file must share the target's folder because rename cannot cross file systems.
    // "out/bass.wav" becomes "out/.bass.wav.XXXXXX"; the cut at 100 bytes leaves room for the
    // extra characters in a long name.
    std::string pattern = folderOf (path) + "/." + base.substr (0, 100) + ".XXXXXX";
    fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return "cannot write " + cli::quoted (path) + ": " + reason (errno);
    temp = pattern;
    slot = registerTemp (temp);
    // A replaced file keeps its permissions; a new one gets the usual ones, as a plain open
    // would give it.
    struct stat st {};
    // mkstemp makes the file private to its owner, so the mode is set in both cases; with a umask
    // of 022 a new file gets 0666 & ~022 = 0644.
    const bool replacing = ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
    ::fchmod (fd, replacing ? (st.st_mode & 07777) : (0666 & ~processUmask));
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

// On success the temporary file stays, closed and still registered, for publish to rename. A
// second call finds no descriptor, reports "not open" and drops the file.
std::string AtomicFile::finish()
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
        // Cleared before the close so that discard cannot close the number again, when another
        // thread may already have been given it.
        const int f = fd;
        fd = -1;
        if (::close (f) == 0)
        {
            finished = true;
            return {};
        }
        why = reason (errno);
    }
    discard();
    return "writing " + cli::quoted (target) + " failed: " + why;
}

std::string AtomicFile::publish()
{
    if (! finished)
    {
        discard();
        return "writing " + cli::quoted (target) + " failed: not finished";
    }
    if (auto t = checkOutputTarget (target); ! t.empty()) // it may have changed meanwhile
    {
        discard();
        return t;
    }
    if (::rename (temp.c_str(), target.c_str()) != 0)
    {
        const int err = errno;
        discard();
        return "writing " + cli::quoted (target) + " failed: " + reason (err);
    }
    unregisterTemp (slot);
    // Cleared so that the destructor has nothing left to unlink.
    temp.clear();
    finished = false;
    return {};
}

std::string AtomicFile::commit()
{
    if (auto why = finish(); ! why.empty())
        return why;
    return publish();
}

bool PipeWavStream::send (const void* data, size_t size)
{
    if (error != 0)
        return false;
    if (! writeAll (STDOUT_FILENO, data, size, error))
        return false;
    return true;
}

// Holds bytes back until the data chunk's header is complete, however the writer splits them, then
// patches and sends them together; later blocks pass straight through. The position counts held
// bytes as well.
bool PipeWavStream::write (const void* data, size_t size)
{
    pos += (juce::int64) size;
    if (headerSent)
        return send (data, size);
    header.append (static_cast<const char*> (data), size);
    // Walk the chunks after "RIFF....WAVE" to the data chunk's header.
    size_t at = 12;
    // With a 16-byte chunk at 12, the next one is at 12 + 8 + 16 = 36; if that is data, the sizes
    // to patch are at 4 and 40. An odd chunk has a padding byte: size 5 moves on by 14.
    while (header.size() >= 12 && at + 8 <= header.size())
    {
        const bool isData = header.compare (at, 4, "data") == 0;
        if (isData)
        {
            for (size_t i : { (size_t) 4, at + 4 })
                header.replace (i, 4, "\xff\xff\xff\xff", 4);
            headerSent = true;
            std::string h;
            h.swap (header);
            return send (h.data(), h.size());
        }
        uint32_t chunkSize = 0;
        for (int b = 3; b >= 0; --b)
            chunkSize = (chunkSize << 8) | (unsigned char) header[at + 4 + (size_t) b];
        at += 8 + chunkSize + (chunkSize & 1);
    }
    if (header.size() > 65536) // not a header we know: send it as it is
    {
        headerSent = true;
        std::string h;
        h.swap (header);
        return send (h.data(), h.size());
    }
    return true;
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
    const auto r = qm::readRegularFile (path, limit, out, true);
    using P = qm::RegularFileRead::Problem;
    if (r.problem == P::tooLarge)
        return cli::quoted (path) + " is over " + std::to_string (limit) + " bytes: not a saved state";
    if (! r.ok())
        return "cannot read " + cli::quoted (path) + ": " + r.describe();
    return {};
}
} // namespace cli
