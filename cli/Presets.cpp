/*
 * Lists presets, finds one by name and stores a saved state as a new one, all on top of the
 * factory table and the preset library. Listing and lookup read the library afresh on each call,
 * so nothing is cached between them. Lookup tries file names before preset names, because a file
 * name can settle a choice between presets that share a name. Wrong usage is thrown as UsageError,
 * while a state that cannot be read, accepted or stored prints to standard error and returns 1.
 * Names and paths pass through one escaping function before they are printed in a listing.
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
std::string terminalSafe (const std::string& text)
{
    // As ls shows names on a terminal: no byte may move the cursor, retitle the window or start
    // a line. Control bytes (C0, DEL) and the C1 controls in either form are written as \xNN.
    std::string out;
    // Read as unsigned: where plain char is signed, bytes from 0x80 up would be negative and the
    // range tests below would misjudge them.
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = p[i];
        // The length is tested first, so a 0xC2 at the very end never reads past the text.
        const bool c1Utf8 = c == 0xC2 && i + 1 < text.size() && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == '\\' || c1Utf8)
        {
            // The two-byte form consumes both bytes and shows the second: C2 9B becomes \x9b. The
            // backslash is doubled, so a name that really holds the characters \x1b cannot be
            // taken for an escaped byte.
            const int shown = c1Utf8 ? p[++i] : c;
            if (c == '\\')
                out += "\\\\";
            else
            {
                char hex[8];
                std::snprintf (hex, sizeof hex, "\\x%02x", shown);
                out += hex;
            }
        }
        else
            out += (char) c;
    }
    return out;
}

int runPresets (const std::vector<std::string>& args)
{
    if (! args.empty())
        throw UsageError ("presets takes no options");
    const auto& factory = qm::presets();
    for (size_t i = 0; i < factory.size(); ++i)
        std::printf ("factory %zu \"%s\"\n", i, factory[i].name);
    // Declared before the library, so it is destroyed after it when the function returns.
    juce::ScopedJuceInitialiser_GUI init;
    const qm::PresetLibrary lib;
    if (lib.folder().empty())
        std::fprintf (stderr, "quillmor: %s\n", qm::PresetLibrary::kNoFolder);
    for (const auto& e : lib.list())
    {
        const auto name = terminalSafe (e.name), file = terminalSafe (e.file);
        // An entry that cannot be loaded is still listed, with its problem in place of a style. A
        // negative style index is shown as style 0, which keeps the table lookup from going below
        // its start.
        if (e.loadable())
            std::printf ("user \"%s\" %s %s\n", name.c_str(), qm::styleNames()[e.style >= 0 ? e.style : 0], file.c_str());
        else
            std::printf ("user \"%s\" unreadable (%s) %s\n", name.c_str(), terminalSafe (e.problem).c_str(), file.c_str());
    }
    return 0;
}

int findPreset (const std::string& name, std::string& file)
{
    const qm::PresetLibrary lib;
    const auto listed = lib.list();
    // A file of the folder, named with its extension, is that preset and no other.
    for (const auto& e : listed)
    {
        const auto slash = e.file.find_last_of ('/');
        // Without a slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole string
        // counts as the file name.
        const std::string fileName = e.file.substr (slash + 1);
        if (fileName == name)
        {
            // A matching file that cannot be loaded ends the search here; falling through could
            // pick a different preset that bears this text as its name.
            if (! e.loadable())
                throw UsageError ("preset " + cli::quoted (name) + " cannot be loaded: " + e.problem);
            file = e.file;
            return -1;
        }
    }
    // Otherwise a name, only when one preset has it.
    int factoryIndex = -1;
    // This match is exact, letter case included, unlike the one for --program.
    const auto& factory = qm::presets();
    for (size_t i = 0; i < factory.size(); ++i)
        if (name == factory[i].name)
            factoryIndex = (int) i;
    std::vector<const qm::PresetEntry*> mine;
    // Unreadable entries are collected too, so they count towards an ambiguous name. The pointers
    // go into `listed`, which must stay alive and unchanged until the end.
    for (const auto& e : listed)
        if (e.name == name)
            mine.push_back (&e);
    // One factory program and two user presets of the same name make 3, and the error then lists
    // all three ways to choose.
    const size_t found = mine.size() + (factoryIndex >= 0 ? 1 : 0);
    if (found == 0)
        throw UsageError ("no preset named " + cli::quoted (name) + " (see `quillmor presets`)");
    if (found > 1)
    {
        std::string candidates;
        if (factoryIndex >= 0)
            candidates += "\n  the factory program (--program " + std::to_string (factoryIndex) + ")";
        for (const auto* e : mine)
            candidates += "\n  --preset " + terminalSafe (cli::quoted (e->file.substr (e->file.find_last_of ('/') + 1)));
        throw UsageError (std::to_string (found) + " presets are named " + terminalSafe (cli::quoted (name)) + "; choose one by its file name:" + candidates);
    }
    if (factoryIndex >= 0)
        return factoryIndex;
    if (! mine[0]->loadable())
        throw UsageError ("preset " + cli::quoted (name) + " cannot be loaded: " + mine[0]->problem);
    file = mine[0]->file;
    return -1;
}

int runSavePreset (const std::vector<std::string>& args)
{
    std::string name, statePath;
    // `named` is kept apart from the text, so an empty NAME counts as given and gets the error
    // about empty names instead of the one about a missing argument.
    bool named = false, optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        // Only the first "--" ends the options. After it, a word such as --state is a NAME, and a
        // second word is refused.
        if (! optionsEnded && args[i] == "--")
            optionsEnded = true;
        else if (! optionsEnded && args[i] == "--state")
            statePath = valueOf (args, i);
        else if (! named && (optionsEnded || args[i].rfind ("--", 0) != 0))
            name = args[i], named = true;
        else if (optionsEnded || named)
            throw UsageError ("save-preset takes one NAME, after the options when it follows '--': save-preset --state FILE -- NAME");
        else
            throw UsageError ("unknown option " + cli::quoted (args[i]) + " for save-preset (a name that starts with '--' goes after '--'); see `quillmor --help`");
    }
    if (! named || statePath.empty())
        throw UsageError ("save-preset needs a NAME and --state FILE");
    const std::string clean = qm::PresetLibrary::cleanName (name);
    if (clean.empty())
        throw UsageError (std::string ("preset name ") + cli::quoted (name) + ": " + qm::PresetLibrary::kEmptyName);
    // Outlives the processor below, as locals are destroyed in reverse order.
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
    // Looked up before saving, or the new preset would find itself in the list and the warning
    // would always appear.
    bool nameInUse = false;
    for (const auto& e : lib.list())
        nameInUse = nameInUse || e.name == clean;
    std::string file;
    // The cleaned name goes both into the stored state and to the library, and `file` receives the
    // path that the messages below show.
    if (auto why = lib.saveNew (clean, proc.presetState (clean), file); ! why.empty())
    {
        std::fprintf (stderr, "quillmor: %s\n", why.c_str());
        return 1;
    }
    std::printf ("Saved preset \"%s\" to %s\n", terminalSafe (clean).c_str(), terminalSafe (file).c_str());
    if (clean != name)
        std::fprintf (stderr, "quillmor: the name was cleaned of what a preset cannot hold (control characters, broken UTF-8)\n");
    if (nameInUse)
        std::fprintf (stderr, "quillmor: another preset is named \"%s\" too: choose this one with --preset %s\n", terminalSafe (clean).c_str(),
                      cli::quoted (file.substr (file.find_last_of ('/') + 1)).c_str());
    return 0;
}
} // namespace cli
