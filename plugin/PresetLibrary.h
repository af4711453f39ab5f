#pragma once
// The user's own presets: one file per preset in the user's data folder, each a saved state of
// the plug-in with the preset's name inside. Files are outside input: one that the state reader
// refuses is listed with the reason and never loaded. Writes are atomic, and a new preset never
// replaces a file, so two instances saving at once keep both presets.
#include <juce_core/juce_core.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm
{
struct PresetEntry
{
    std::string name;    // the name inside the file; an unreadable file shows its file name
    std::string file;    // the full path
    int style = -1;      // the style the preset's riff settings use; -1 unknown
    std::string problem; // why it cannot be loaded; empty when it can
    bool loadable() const { return problem.empty(); }
};

class PresetLibrary
{
public:
    explicit PresetLibrary (std::string folder = defaultFolder());

    // $XDG_DATA_HOME/Quillmor/Presets, or ~/.local/share/Quillmor/Presets; empty when neither
    // XDG_DATA_HOME nor HOME is an absolute path (then nothing is listed and saving is refused).
    static std::string defaultFolder();
    static constexpr const char* kNoFolder =
        "no folder for presets of your own: set HOME (or XDG_DATA_HOME) to an absolute path";
    const std::string& folder() const { return dir; }

    static constexpr const char* kExtension = ".qmpreset";
    static constexpr size_t kMaxFileBytes = (1 << 20) + 9; // the largest state the reader takes
    static constexpr size_t kMaxStemBytes = 96;            // file names stay short whatever the name

    // Every preset file in the folder, sorted by name (case-insensitive); unreadable ones too.
    std::vector<PresetEntry> list() const;
    // A preset's state, or why it cannot be loaded.
    std::string read (const std::string& file, juce::MemoryBlock& state) const;
    // Stores a state (which holds its name) as a new file named after `name`; `file` is set to it.
    std::string saveNew (const std::string& name, const juce::MemoryBlock& state, std::string& file) const;
    // Replaces a preset's file with a new state, atomically ("Save").
    std::string overwrite (const std::string& file, const juce::MemoryBlock& state) const;
    // Moves a preset to a file for a new name; its state (holding the new name) is written first.
    std::string rename (const std::string& file, const std::string& newName, const juce::MemoryBlock& state,
                        std::string& newFile) const;
    std::string remove (const std::string& file) const;

    // A name as a saved state can hold it and a line can show it: valid UTF-8 (a broken sequence
    // becomes U+FFFD), no control characters (C0, DEL, C1), none of the non-characters XML refuses
    // (U+FFFE, U+FFFF and the rest), no space at either end, at most kMaxNameChars characters.
    // Empty when nothing is left: such a name is refused.
    static std::string cleanName (const std::string& name);
    static constexpr size_t kMaxNameChars = 200;
    static constexpr const char* kEmptyName = "a preset needs a name with at least one visible character";

    // Told of each temporary file the library makes and of its end, so that a tool can remove
    // one a signal interrupts (`made` returns a slot, or -1; `gone` frees it). Set once, before
    // any other thread uses a library; the plug-in sets none.
    struct TemporaryFileWatch
    {
        int (*made) (const char* path) = nullptr;
        void (*gone) (int slot) = nullptr;
    };
    static void watchTemporaryFiles (TemporaryFileWatch);

    // A file name made from any text: letters, digits, space, '-' and '_' kept, anything else
    // '_', never empty, never starting with a dot, at most kMaxStemBytes bytes.
    static std::string safeStem (const std::string& name);
    // The same state carrying another name (a rename keeps the sound the file holds); false when
    // the state is refused.
    static bool withName (const juce::MemoryBlock& state, const std::string& name, juce::MemoryBlock& renamed);
    // The name a state carries, and its style; false when it carries no name.
    static bool describe (const juce::MemoryBlock& state, std::string& name, int& style, std::string& problem);

private:
    // What a file held when it was last read, known by its inode, size and time: a file saved
    // again is a new inode (writes replace files whole), so an unchanged one is not parsed again.
    struct Described
    {
        unsigned long long device = 0, inode = 0;
        long long size = 0, modified = 0;
        PresetEntry entry;
    };
    bool inFolder (const std::string& file) const;
    static std::string checkReadable (const juce::MemoryBlock& state);
    std::string writeTemporary (const juce::MemoryBlock& state, std::string& temp, int& slot) const;
    std::string dir;
    mutable std::unordered_map<std::string, Described> described; // by file name; the owner's thread only
};
} // namespace qm
