// The framework's LV2 manifest helper, run at build time: it loads the plug-in to write its
// Turtle, and the plug-in's GUI code joins whatever X server answers (":0" when DISPLAY is unset),
// so a build could fail on a server that refuses shared memory, or hang on one that is gone. The
// manifest needs no display: the helper is given one that cannot exist.
#include <cstdlib>

namespace
{
const int noDisplay = [] { return ::setenv ("DISPLAY", ":65535", 1); }();
} // namespace

#include QUILLMOR_LV2_HELPER_SOURCE
