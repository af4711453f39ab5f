#pragma once
#include <string>
#include <vector>

namespace cli
{
// `quillmor presets`: the factory programs and the user's presets, with unreadable files and why.
int runPresets (const std::vector<std::string>& args);
// `quillmor save-preset NAME --state FILE`: stores a saved state as a user preset.
int runSavePreset (const std::vector<std::string>& args);
// A preset for `render --preset`: a file of the user's folder (its file name, extension included)
// first, then a name only one preset has (a factory program or one of the user's).
// Returns the factory program's index (>= 0), or -1 with the user preset's file in `file`; a
// name found nowhere, held by several presets or unreadable throws a usage error.
int findPreset (const std::string& name, std::string& file);
// Text shown on a terminal with no byte that could act on it: control bytes become \xNN.
std::string terminalSafe (const std::string& text);
} // namespace cli
