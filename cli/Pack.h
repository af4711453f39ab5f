#pragma once
#include "cli/Render.h"
#include <cstdint>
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
    std::string key;                  // a hash of the command: what decides the files' bytes (with
                                      // a user preset's, after a '.')
};

// A grid of renders. Items are made on demand from their index, so a large grid costs no memory
// before it starts.
struct PackPlan
{
    std::string folder;
    int jobs = 1;
    uint64_t maxPairs = 10000; // --max: a larger grid is refused before anything is written
    bool force = false;        // --force: pairs made with other options are rendered again
    // --state is copied into the folder under a name made from its bytes, and the commands name
    // the copy: they work from inside the folder, and no path a user typed reaches a command.
    std::string stateSource, stateCopyName;
    std::vector<std::string> programs, styles, keys, tempos, seeds; // {""}: not part of the grid
    std::vector<std::string> passOn;                                // other render options, as given
    // A user preset named by --preset is read from the user's folder at render time: its bytes
    // are part of every key, so a preset changed under the same name is rendered again.
    std::string presetFingerprint;

    uint64_t size() const;
    PackItem item (uint64_t index) const;
};

// `quillmor pack` options: --styles, --seeds, --programs (names or indices, comma-separated),
// optional --keys and --tempos, --jobs N, --out DIR, --max N, --force, and any other `render`
// option, passed on. A grid over --max pairs is a usage error.
PackPlan planPack (const std::vector<std::string>& args);

// The manifest's text for items [0, size): a header and one CSV line per pair (its files, its
// key and the command that makes it again from inside the folder).
// A pair that `vouched` does not vouch for (its files are not yet the ones this command made) is
// listed with its key marked pending ("-" before it): a later run renders it again.
void forEachManifestLine (const PackPlan& plan, const std::function<void (const std::string&)>& line,
                          const std::function<bool (uint64_t index)>& vouched = {});
// remake.sh: makes every pair (or the ones named) again from inside the folder, safely quoted.
void forEachRemakeLine (const PackPlan& plan, const std::function<void (const std::string&)>& line);

struct PackStats
{
    int rendered = 0, skipped = 0, failed = 0;
    std::vector<std::string> errors;
    std::vector<bool> failedItems; // by index
};

// Renders every item whose files are not both there yet (or whose key is in `redo`), on `jobs`
// threads, each with its own processor; `progress` is called (from one thread at a time) after
// each item.
PackStats runPackItems (const PackPlan& plan, int jobs,
                        const std::function<void (int done, int total, const std::string& name)>& progress = {},
                        const std::function<bool (const PackItem&)>& redo = {});

// `quillmor pack`: a grid of renders into a folder, with manifest.csv and remake.sh.
int runPack (const std::vector<std::string>& args);

// A legal file name: letters, digits, '-' and '.' kept, anything else one '-', never empty.
std::string fileNamePart (const std::string& s);
// A word quoted for a POSIX shell: read back by sh as exactly this one word, whatever it holds.
std::string shellQuoted (const std::string& s);
// A field quoted by the rules of CSV (RFC 4180) where it needs it.
std::string csvField (const std::string& s);
// The shortest decimal that reads back as the same double (123.4567 stays 123.4567).
std::string shortestNumber (double v);
} // namespace cli
