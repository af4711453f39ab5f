/*
 * Stores user presets as one file each, directly in a single folder, and lists them with their
 * name, style and any reason they cannot be loaded. A save goes to a hidden temporary file first,
 * which then gets its final name by a link (a new preset) or a rename (a replacement), so a
 * half-written preset never appears under a real name. Calls that take an existing file first
 * check that its path lies in the folder. Most failures come back as a text, where empty means
 * success.
 */
#include "plugin/PresetLibrary.h"
#include "plugin/StateReader.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm
{
namespace
{
    std::string errorText (const char* what, int err) { return std::string (what) + ": " + std::strerror (err); }

    bool endsWith (const std::string& s, const std::string& tail)
    {
        // The size test comes first because the unsigned subtraction would wrap for a string
        // shorter than the tail.
        return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Makes the folder and its parents, each only when missing.
    std::string makeFolders (const std::string& path)
    {
        std::string sofar;
        // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
        for (size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/')
            {
                sofar = path.substr (0, i);
                if (::mkdir (sofar.c_str(), 0755) != 0 && errno != EEXIST)
                    return errorText (("cannot make " + sofar).c_str(), errno);
            }
        // EEXIST also comes back when a plain file has the name, so the end result is checked to
        // be a folder.
        struct stat st {};
        if (::stat (path.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
            return path + " is not a folder";
        return {};
    }
} // namespace

PresetLibrary::PresetLibrary (std::string folder) : dir (std::move (folder)) {}

// Only works out the path; the folder itself is made by the first write. With HOME at "/u" and no
// usable XDG_DATA_HOME it gives "/u/.local/share/Quillmor/Presets".
std::string PresetLibrary::defaultFolder()
{
    // The base directory specification: a relative XDG_DATA_HOME is invalid and ignored.
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else
    {
        const char* home = std::getenv ("HOME");
        base = std::string (home != nullptr && home[0] == '/' ? home : "/tmp") + "/.local/share";
    }
    return base + "/Quillmor/Presets";
}

// Turns a preset name into a file name without extension. Slashes and dots become underscores, so
// "a/b.c" gives "a_b_c" and the name cannot lead out of the folder. Different names can share a
// stem; saveNew() tells them apart by number.
std::string PresetLibrary::safeStem (const std::string& name)
{
    std::string stem;
    for (const char ch : name)
    {
        // isalnum() is undefined for negative values, which a plain char can hold for bytes
        // outside ASCII.
        const auto c = static_cast<unsigned char> (ch);
        if (stem.size() >= kMaxStemBytes)
            break;
        const bool keep = std::isalnum (c) != 0 || c == ' ' || c == '-' || c == '_';
        stem += keep ? (char) c : '_';
    }
    while (! stem.empty() && stem.back() == ' ')
        stem.pop_back();
    // A name of nothing but spaces ends up as "Preset", and " Bass" as "Preset Bass".
    if (stem.empty() || stem[0] == ' ')
        stem = "Preset" + stem;
    return stem;
}

// The caller passes `problem` in empty, since the result is read from it at the end. A state
// without a name is refused too, though its style has been filled in by then.
bool PresetLibrary::describe (const juce::MemoryBlock& state, std::string& name, int& style, std::string& problem)
{
    const auto read = readStateBlock (state.getData(), state.getSize());
    if (! read.accepted())
    {
        problem = read.error;
        return false;
    }
    name = read.tree.getProperty ("presetName").toString().toStdString();
    style = -1;
    for (const auto& child : read.tree)
        if (child.getProperty ("id").toString() == "style")
            style = juce::jlimit (0, 15, (int) child.getProperty ("value").toString().getFloatValue());
    if (name.empty())
        problem = "it holds no preset name";
    return problem.empty();
}

// Rebuilds the block from its parsed tree with the new name inside. `renamed` is left alone until
// nothing can fail any more.
bool PresetLibrary::withName (const juce::MemoryBlock& state, const std::string& name, juce::MemoryBlock& renamed)
{
    auto read = readStateBlock (state.getData(), state.getSize());
    if (! read.accepted())
        return false;
    read.tree.setProperty ("presetName", juce::String (name), nullptr);
    const auto xml = read.tree.createXml();
    if (xml == nullptr)
        return false;
    renamed.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, renamed);
    return true;
}

// Compares text only and does not touch the disk. With the folder "/p", "/p/sub/x" fails because
// the part before its last slash is "/p/sub". Names with a leading dot are refused, which covers
// the temporary files.
bool PresetLibrary::inFolder (const std::string& file) const
{
    // Only our own files, directly in the folder: a path from anywhere else is never touched.
    const auto slash = file.find_last_of ('/');
    return slash != std::string::npos && file.substr (0, slash) == dir && endsWith (file, kExtension)
           && file.find ("/..") == std::string::npos && file[slash + 1] != '.';
}

std::string PresetLibrary::read (const std::string& file, juce::MemoryBlock& state) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    // O_NOFOLLOW refuses a symbolic link as the file itself, which could otherwise lead out of the
    // folder.
    const int fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errorText ("cannot open it", errno);
    struct stat st {};
    std::string why;
    // Asking the open descriptor, not the path, makes sure the checks concern the very file that
    // is read. The size is tested before any memory is taken for it.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
        why = "not a regular file";
    else if ((size_t) st.st_size > kMaxFileBytes)
        why = "too large for a preset (" + std::to_string ((long long) st.st_size) + " bytes)";
    else if (st.st_size == 0)
        why = "empty";
    else
    {
        state.setSize ((size_t) st.st_size);
        size_t got = 0;
        // read() may return less than asked, so it repeats until the block is full. A file that
        // shrank meanwhile ends the loop early and is reported; `state` is then partly filled and
        // must not be used.
        while (got < state.getSize())
        {
            const auto n = ::read (fd, static_cast<char*> (state.getData()) + got, state.getSize() - got);
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        if (got != state.getSize())
            why = "could not be read whole";
    }
    ::close (fd);
    return why;
}

// Reads and parses just the files that are new or changed since the last call; the rest come from
// `described`, keyed by file name. A missing folder gives an empty list.
std::vector<PresetEntry> PresetLibrary::list() const
{
    std::vector<PresetEntry> out;
    DIR* d = ::opendir (dir.c_str());
    if (d == nullptr)
        return out;
    std::unordered_map<std::string, Described> stillThere;
    while (const dirent* e = ::readdir (d))
    {
        const std::string fileName = e->d_name;
        if (fileName.empty() || fileName[0] == '.' || ! endsWith (fileName, kExtension))
            continue;
        const std::string path = dir + "/" + fileName;
        struct stat st {};
        const bool known = ::lstat (path.c_str(), &st) == 0;
        const long long modified = (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        // A replaced file gets a new inode, so it is noticed even when its size and time are the
        // same.
        auto unchanged = [&] (const Described& d) {
            return d.device == st.st_dev && d.inode == st.st_ino && d.size == st.st_size && d.modified == modified;
        };
        if (const auto it = described.find (fileName); known && it != described.end() && unchanged (it->second))
        {
            out.push_back (it->second.entry);
            stillThere.emplace (fileName, std::move (it->second));
            continue;
        }
        PresetEntry entry;
        entry.file = path;
        juce::MemoryBlock state;
        entry.problem = read (entry.file, state);
        if (entry.problem.empty())
            describe (state, entry.name, entry.style, entry.problem);
        // A file that could not be read or has no name inside is still listed, under its file name
        // and with its problem.
        if (entry.name.empty())
            entry.name = fileName.substr (0, fileName.size() - std::strlen (kExtension));
        if (known)
            stillThere.emplace (fileName, Described { (unsigned long long) st.st_dev, (unsigned long long) st.st_ino, (long long) st.st_size,
                                                      modified, entry });
        out.push_back (std::move (entry));
    }
    ::closedir (d);
    // Entries of deleted files were not carried over, so they drop out of the cache here.
    described = std::move (stillThere);
    std::sort (out.begin(), out.end(), [] (const PresetEntry& a, const PresetEntry& b) {
        const int c = juce::String (a.name).compareIgnoreCase (juce::String (b.name));
        // The path settles equal names, which keeps their order the same from one listing to the
        // next.
        return c != 0 ? c < 0 : a.file < b.file;
    });
    return out;
}

// Leaves the finished file under a hidden name in `temp`; the caller then links or renames it, and
// removes it if that fails. Being in the same folder keeps both steps within one file system.
std::string PresetLibrary::writeTemporary (const juce::MemoryBlock& state, std::string& temp) const
{
    if (auto why = makeFolders (dir); ! why.empty())
        return why;
    std::string pattern = dir + "/.preset.XXXXXX";
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return errorText ("cannot write in the folder", errno);
    temp = pattern;
    const char* p = static_cast<const char*> (state.getData());
    size_t left = state.getSize();
    bool ok = true;
    while (ok && left > 0)
    {
        const auto n = ::write (fd, p, left);
        ok = n > 0;
        if (ok)
            p += n, left -= (size_t) n;
    }
    const int err = errno;
    // mkstemp() makes the file readable by its owner alone, so the usual mode is set here. fsync()
    // puts the content on disk before the file gets its real name.
    ok = ok && ::fchmod (fd, 0644) == 0 && ::fsync (fd) == 0;
    ok = (::close (fd) == 0) && ok;
    if (! ok)
    {
        ::unlink (temp.c_str());
        return errorText ("cannot write the preset", err != 0 ? err : errno);
    }
    return {};
}

std::string PresetLibrary::saveNew (const std::string& name, const juce::MemoryBlock& state, std::string& file) const
{
    std::string temp;
    if (auto why = writeTemporary (state, temp); ! why.empty())
        return why;
    // link() never replaces: a name another instance took first gets the next number.
    const std::string stem = safeStem (name);
    for (int n = 1; n < 10000; ++n)
    {
        // The first try is the bare stem, then "Bass (2)", "Bass (3)" and so on.
        const std::string candidate = dir + "/" + stem + (n == 1 ? "" : " (" + std::to_string (n) + ")") + kExtension;
        if (::link (temp.c_str(), candidate.c_str()) == 0)
        {
            ::unlink (temp.c_str());
            file = candidate;
            return {};
        }
        if (errno != EEXIST)
        {
            // Kept before unlink(), which may overwrite errno.
            const int err = errno;
            ::unlink (temp.c_str());
            return errorText ("cannot store the preset", err);
        }
    }
    ::unlink (temp.c_str());
    return "too many presets of that name";
}

// rename() swaps the file in one step, so a reader finds either the old preset or the new one,
// whole.
std::string PresetLibrary::overwrite (const std::string& file, const juce::MemoryBlock& state) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    std::string temp;
    if (auto why = writeTemporary (state, temp); ! why.empty())
        return why;
    if (::rename (temp.c_str(), file.c_str()) != 0)
    {
        const int err = errno;
        ::unlink (temp.c_str());
        return errorText ("cannot replace the preset", err);
    }
    return {};
}

// The new file is stored before the old one goes, so a failed save loses nothing. The old name is
// still taken at that point: a new name with the same stem gets a number.
std::string PresetLibrary::rename (const std::string& file, const std::string& newName, const juce::MemoryBlock& state,
                                   std::string& newFile) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    if (auto why = saveNew (newName, state, newFile); ! why.empty())
        return why;
    return remove (file);
}

std::string PresetLibrary::remove (const std::string& file) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    // A file that is already gone counts as deleted.
    if (::unlink (file.c_str()) != 0 && errno != ENOENT)
        return errorText ("cannot delete the preset", errno);
    return {};
}
} // namespace qm
