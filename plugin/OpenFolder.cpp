#include "plugin/OpenFolder.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qm
{
namespace
{
    std::string findOnPath (const char* program)
    {
        const char* path = std::getenv ("PATH");
        std::string dirs = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size())
        {
            const size_t end = std::min (dirs.find (':', start), dirs.size());
            const std::string dir = dirs.substr (start, end - start);
            if (! dir.empty() && dir[0] == '/')
            {
                const std::string candidate = dir + "/" + program;
                if (::access (candidate.c_str(), X_OK) == 0)
                    return candidate;
            }
            start = end + 1;
        }
        return {};
    }
} // namespace

bool openFolder (const std::string& folder)
{
    const std::string opener = findOnPath ("xdg-open");
    if (opener.empty())
        return false;
    // xdg-open takes no "--": a path that starts with '-' is made explicit instead.
    const std::string path = ! folder.empty() && folder[0] == '-' ? "./" + folder : folder;
    char* const argv[] = { const_cast<char*> (opener.c_str()), const_cast<char*> (path.c_str()), nullptr };
    // Forked twice, so the opener belongs to no one here and is never left unreaped; the children
    // only fork, exec and exit, which is safe in a host's many-threaded process.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        ::setsid();
        if (::fork() == 0)
        {
            // The file manager gets 0-2 only, never a host's sockets or files left inheritable.
            if (::close_range (3, ~0U, 0) != 0)
                for (int fd = 3; fd < 65536; ++fd)
                    ::close (fd);
            ::execve (argv[0], argv, environ);
            ::_exit (127);
        }
        ::_exit (0);
    }
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace qm
