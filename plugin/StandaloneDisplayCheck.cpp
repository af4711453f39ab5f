// The Standalone only: the framework's window code goes on with a display it could not open (a
// DISPLAY naming a server that is gone, or none at all) and the app ended in a segmentation
// fault. Before the app starts, the display is tried once as the framework would open it;
// without one the app says so and exits.
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace
{
__attribute__ ((constructor)) void refuseToStartWithoutADisplay()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return; // the framework reports a missing X11 itself
    using Open = void* (*) (const char*);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close> (::dlsym (x11, "XCloseDisplay"));
    if (open == nullptr || close == nullptr)
        return;
    const char* display = std::getenv ("DISPLAY");
    const char* tried = display != nullptr && display[0] != 0 ? display : ":0.0"; // the framework's fallback
    if (void* d = open (tried))
    {
        close (d);
        return;
    }
    std::fprintf (stderr, "Quillmor: cannot open the display \"%s\": start it in a desktop session, or set DISPLAY to a running X server\n",
                  tried);
    std::_Exit (1);
}
} // namespace
