#pragma once
#include <string>
#include <vector>

namespace cli
{
// `quillmor presets`: the factory programs and the user's presets, with unreadable files and why.
int runPresets (const std::vector<std::string>& args);
// `quillmor save-preset NAME --state FILE`: stores a saved state as a user preset.
int runSavePreset (const std::vector<std::string>& args);
// A preset by name for `render --preset`: a factory program's index (>= 0), or -1 with the user
// preset's state in `state`; a name found nowhere, or unreadable, throws a usage error.
int findPreset (const std::string& name, std::string& file);
} // namespace cli
