#pragma once
#include "cli/Render.h"
#include <functional>
#include <string>
#include <vector>

namespace cli
{
// One pair of files in a pack: the `render` arguments that make it (with its outputs named
// relative to the pack's folder), parsed once here and once by anyone who runs them again.
struct PackItem
{
    std::string name;                 // the files' shared name, without extension
    std::vector<std::string> command; // `quillmor render` and its arguments
    RenderArgs args;                  // the same, parsed, with the outputs inside the folder
};

struct PackPlan
{
    std::string folder;
    std::vector<PackItem> items;
    int jobs = 1;
};

// `quillmor pack` options: --styles, --seeds, --programs (names or indices, comma-separated),
// optional --keys and --tempos, --jobs N, --out DIR, and any other `render` option, passed on.
PackPlan planPack (const std::vector<std::string>& args);

// The manifest's text: a header and one line per item, each holding the shell command that
// renders that item's files again from inside the folder.
std::string packManifest (const PackPlan& plan);

struct PackStats
{
    int rendered = 0, skipped = 0, failed = 0;
    std::vector<std::string> errors;
};

// Renders every item whose files are not both there yet, on `jobs` threads, each with its own
// processor; `progress` is called (from one thread at a time) after each item.
PackStats runPackItems (const PackPlan& plan, int jobs,
                        const std::function<void (int done, int total, const std::string& name)>& progress = {});

// `quillmor pack`: a grid of renders into a folder, with manifest.csv.
int runPack (const std::vector<std::string>& args);

// A legal file name: letters, digits, '-' and '.' kept, anything else one '-', never empty.
std::string fileNamePart (const std::string& s);
// A word quoted for a POSIX shell.
std::string shellQuoted (const std::string& s);
} // namespace cli
