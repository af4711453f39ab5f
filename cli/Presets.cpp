/*
 * Lists presets, finds one by name and stores a saved state as a new one. Factory programs come
 * from a table and are addressed by index, while user presets come from a PresetLibrary built
 * afresh in each function and are addressed by file path. Bad arguments leave as a thrown
 * UsageError; a state that cannot be read, accepted or stored is reported on stderr and returned
 * as 1.
 */
#include "cli/Presets.h"
#include "cli/AtomicFile.h"
#include "cli/CliOptions.h"
#include "generator/Styles.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include "plugin/StateReader.h"
#include <cstdio>

namespace cli
{
int runPresets (const std::vector<std::string>& args)
{
    if (! args.empty())
        throw UsageError ("presets takes no options");
    const auto& factory = qm::presets();
    for (size_t i = 0; i < factory.size(); ++i)
        std::printf ("factory %zu \"%s\"\n", i, factory[i].name);
    juce::ScopedJuceInitialiser_GUI init;
    const qm::PresetLibrary lib;
    for (const auto& e : lib.list())
    {
        // A user preset that cannot be loaded is still listed, with its problem, and does not
        // change the exit code. A negative style is shown as style 0, which keeps the table index
        // valid.
        if (e.loadable())
            std::printf ("user \"%s\" %s %s\n", e.name.c_str(), qm::styleNames()[e.style >= 0 ? e.style : 0], e.file.c_str());
        else
            std::printf ("user \"%s\" unreadable (%s) %s\n", e.name.c_str(), e.problem.c_str(), e.file.c_str());
    }
    return 0;
}

// Names match exactly, case included. Factory programs are searched first, so one hides a user
// preset of the same name. `file` is written only when -1 is returned, and holds a path that the
// caller still has to read.
int findPreset (const std::string& name, std::string& file)
{
    const auto& factory = qm::presets();
    for (size_t i = 0; i < factory.size(); ++i)
        if (name == factory[i].name)
            return (int) i;
    const qm::PresetLibrary lib;
    for (const auto& e : lib.list())
        if (e.name == name)
        {
            if (! e.loadable())
                throw UsageError ("preset " + cli::quoted (name) + " cannot be loaded: " + e.problem);
            file = e.file;
            return -1;
        }
    throw UsageError ("no preset named " + cli::quoted (name) + " (see `quillmor presets`)");
}

int runSavePreset (const std::vector<std::string>& args)
{
    std::string name, statePath;
    for (size_t i = 0; i < args.size(); ++i)
    {
        // The first word without a leading "--" is the name; a second one is an error, and a
        // repeated --state replaces the earlier path.
        if (args[i] == "--state")
            statePath = valueOf (args, i);
        else if (name.empty() && args[i].rfind ("--", 0) != 0)
            name = args[i];
        else
            throw UsageError ("unknown option " + cli::quoted (args[i]) + " for save-preset; see `quillmor --help`");
    }
    if (name.empty() || statePath.empty())
        throw UsageError ("save-preset needs a NAME and --state FILE");
    juce::ScopedJuceInitialiser_GUI init;
    juce::MemoryBlock block;
    if (auto why = readSmallFile (statePath, qm::StateLimits {}.maxText + 9, block); ! why.empty())
    {
        std::fprintf (stderr, "quillmor: %s\n", why.c_str());
        return 1;
    }
    // Taken through the processor, so that only a state it accepts becomes a preset.
    QuillmorProcessor proc;
    if (auto why = proc.restoreState (block.getData(), block.getSize()); ! why.empty())
    {
        std::fprintf (stderr, "quillmor: state file %s refused: %s\n", cli::quoted (statePath).c_str(), why.c_str());
        return 1;
    }
    const qm::PresetLibrary lib;
    std::string file;
    if (auto why = lib.saveNew (name, proc.presetState (name), file); ! why.empty())
    {
        std::fprintf (stderr, "quillmor: %s\n", why.c_str());
        return 1;
    }
    std::printf ("Saved preset \"%s\" to %s\n", name.c_str(), file.c_str());
    return 0;
}
} // namespace cli
