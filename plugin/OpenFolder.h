#pragma once
#include <string>

namespace qm
{
// Shows a folder in the desktop's file manager (xdg-open, found on PATH). The path is passed as
// one argument, never through a shell, so no character in it can run anything. False when the
// opener could not be started.
bool openFolder (const std::string& folder);
} // namespace qm
