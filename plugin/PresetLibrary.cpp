/*
 * Stores each user preset as a file directly in one folder and reports file failures as text,
 * where an empty string means success. A save first checks that the state reads back, then fills a
 * hidden temporary file in the same folder, and only then gives it its name: saveNew() links it to
 * a free name, overwrite() renames it over the old file. Reading, replacing and deleting first
 * pass the caller's path through inFolder(). list() walks the folder and keeps what it parsed in a
 * cache by file name, so that only new or changed files are parsed again.
 */
#include "plugin/PresetLibrary.h"
#include "plugin/RegularFile.h"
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

    // The size test comes first because the subtraction after it would wrap round for a text
    // shorter than the tail.
    bool endsWith (const std::string& s, const std::string& tail)
    {
        return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Makes the folder and its parents, each only when missing.
    std::string makeFolders (const std::string& path)
    {
        std::string sofar;
        // Starting at 1 skips a leading slash, and running up to size() includes the last part:
        // "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
        for (size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/')
            {
                sofar = path.substr (0, i);
                if (::mkdir (sofar.c_str(), 0755) != 0 && errno != EEXIST)
                    return errorText (("cannot make " + sofar).c_str(), errno);
            }
        // EEXIST was accepted above even if a plain file holds the name, so the full path is
        // checked to be a folder. stat() follows links, so a link to a folder will do.
        struct stat st {};
        if (::stat (path.c_str(), &st) != 0 || ! S_ISDIR (st.st_mode))
            return path + " is not a folder";
        return {};
    }
} // namespace

PresetLibrary::PresetLibrary (std::string folder) : dir (std::move (folder)) {}

std::string PresetLibrary::defaultFolder()
{
    // The base directory specification: a relative XDG_DATA_HOME is invalid and ignored. With
    // no usable home either there is no folder: never a shared one such as /tmp, where another
    // user could plant files or read ours.
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        base = std::string (home) + "/.local/share";
    else
        return {};
    return base + "/Quillmor/Presets";
}

// Decodes one code point at a time, drops those a name may not hold and encodes the rest again.
// The limit counts the characters kept, not bytes, so dropped ones use up none of it.
std::string PresetLibrary::cleanName (const std::string& name)
{
    std::string out;
    size_t chars = 0;
    // Appends a code point as one to four bytes of UTF-8, six bits in each byte after the first:
    // U+00E9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    auto put = [&out] (uint32_t c) {
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
            out += (char) (0xC0 | (c >> 6)), out += (char) (0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += (char) (0xE0 | (c >> 12)), out += (char) (0x80 | ((c >> 6) & 0x3F)), out += (char) (0x80 | (c & 0x3F));
        else
            out += (char) (0xF0 | (c >> 18)), out += (char) (0x80 | ((c >> 12) & 0x3F)), out += (char) (0x80 | ((c >> 6) & 0x3F)),
                out += (char) (0x80 | (c & 0x3F));
    };
    const auto* p = reinterpret_cast<const unsigned char*> (name.data());
    const size_t n = name.size();
    for (size_t i = 0; i < n && chars < kMaxNameChars;)
    {
        // Decode one code point; any malformed, overlong or surrogate sequence is one U+FFFD.
        uint32_t c = 0xFFFD;
        // A rejected sequence moves on by a single byte, so a good character after a broken start
        // is not swallowed: E2 82 41 gives U+FFFD twice and then "A".
        size_t len = 1;
        const unsigned char b = p[i];
        if (b < 0x80)
            c = b;
        else
        {
            const int follow = b >= 0xF0 && b <= 0xF4 ? 3 : (b >= 0xE0 ? 2 : (b >= 0xC2 && b < 0xE0 ? 1 : -1));
            if (follow > 0)
            {
                uint32_t v = b & (follow == 1 ? 0x1F : (follow == 2 ? 0x0F : 0x07));
                bool good = true;
                for (int k = 1; k <= follow && good; ++k)
                {
                    // The bounds test stands before the byte is read, so a sequence cut off by the
                    // end of the name is rejected without reading past it.
                    good = i + (size_t) k < n && (p[i + (size_t) k] & 0xC0) == 0x80;
                    v = (v << 6) | (good ? (p[i + (size_t) k] & 0x3F) : 0);
                }
                // The smallest value that needs this many bytes; anything below it is an overlong
                // form. E0 80 AF decodes to 0x2F, which is under 0x800, and is rejected.
                const uint32_t least = follow == 1 ? 0x80 : (follow == 2 ? 0x800 : 0x10000);
                if (good && v >= least && v <= 0x10FFFF && ! (v >= 0xD800 && v <= 0xDFFF))
                {
                    c = v;
                    len = (size_t) follow + 1;
                }
            }
        }
        i += len;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // The mask ignores the plane, so the last two code points of every plane match, U+1FFFF as
        // well as U+FFFF. U+FFFD does not match, so the replacement character is kept.
        const bool nonCharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
        if (control || nonCharacter)
            continue;
        // Tested against the output, not the input position, so a space that follows only dropped
        // characters still counts as leading.
        if (out.empty() && c == ' ')
            continue;
        put (c);
        ++chars;
    }
    // Trimmed after the loop because the length limit can itself leave a space at the end.
    while (! out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Works byte by byte, so one character can give several underscores: in the C locale "A/é" becomes
// "A___", one for the slash and two for the two bytes of the accented letter. Different names can
// therefore share a stem; saveNew() tells them apart by number.
std::string PresetLibrary::safeStem (const std::string& name)
{
    std::string stem;
    for (const char ch : name)
    {
        // isalnum() is undefined for negative values, which a plain char can have for bytes above
        // 0x7F.
        const auto c = static_cast<unsigned char> (ch);
        if (stem.size() >= kMaxStemBytes)
            break;
        const bool keep = std::isalnum (c) != 0 || c == ' ' || c == '-' || c == '_';
        stem += keep ? (char) c : '_';
    }
    while (! stem.empty() && stem.back() == ' ')
        stem.pop_back();
    // A stem of nothing but spaces has been trimmed to nothing and becomes "Preset"; " Bass"
    // becomes "Preset Bass".
    if (stem.empty() || stem[0] == ' ')
        stem = "Preset" + stem;
    return stem;
}

// The problem text must be empty on entry: it is not cleared here, and the result is whether it is
// still empty at the end. When the reader refuses the state, name and style are left as they were.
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
    // The last child with this ID wins. The value is held to 0..15, so "20" gives 15, and text
    // that is no number gives 0; only a state without the setting keeps -1.
    for (const auto& child : read.tree)
        if (child.getProperty ("id").toString() == "style")
            style = juce::jlimit (0, 15, (int) child.getProperty ("value").toString().getFloatValue());
    if (name.empty())
        problem = "it holds no preset name";
    return problem.empty();
}

// Parses the state, replaces the one property and writes the whole tree out again. The name is
// stored as given, not cleaned, and the output is untouched when the result is false.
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

// Looks only at the path and its folder, not at whether the file exists, so a preset that has just
// been deleted still passes.
bool PresetLibrary::inFolder (const std::string& file) const
{
    // Only our own files, directly in the folder: a path from anywhere else is never touched.
    // The folder is compared as the same directory on disk, not as text, so that a data folder
    // reached through "..", "." or a link still holds its presets.
    const auto slash = file.find_last_of ('/');
    if (slash == std::string::npos || dir.empty())
        return false;
    const std::string base = file.substr (slash + 1);
    if (base.empty() || base[0] == '.' || ! endsWith (base, kExtension))
        return false;
    struct stat a {}, b {};
    // For a file directly under the root the text before the slash is empty, so the root is named
    // explicitly.
    const std::string parent = slash == 0 ? std::string ("/") : file.substr (0, slash);
    return ::stat (parent.c_str(), &a) == 0 && ::stat (dir.c_str(), &b) == 0 && S_ISDIR (a.st_mode) && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

std::string PresetLibrary::read (const std::string& file, juce::MemoryBlock& state) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    // A link is not followed: the folder's files are the presets, not what they point to.
    const auto r = readRegularFile (file, kMaxFileBytes, state, false, false);
    using P = RegularFileRead::Problem;
    if (r.problem == P::cannotOpen)
        return errorText ("cannot open it", r.error);
    if (r.problem == P::tooLarge)
        return "too large for a preset (" + std::to_string (r.size) + " bytes)";
    return r.describe();
}

std::vector<PresetEntry> PresetLibrary::list() const
{
    std::vector<PresetEntry> out;
    DIR* d = ::opendir (dir.c_str());
    if (d == nullptr)
        return out;
    // Collects only the names met in this pass and replaces the cache at the end, which is how
    // deleted files drop out of it.
    std::unordered_map<std::string, Described> stillThere;
    while (const dirent* e = ::readdir (d))
    {
        const std::string fileName = e->d_name;
        if (fileName.empty() || fileName[0] == '.' || ! endsWith (fileName, kExtension))
            continue;
        const std::string path = dir + "/" + fileName;
        struct stat st {};
        // lstat() describes a link itself, in keeping with read(), which does not follow one. If
        // it fails, the entry is neither taken from the cache nor put in it.
        const bool known = ::lstat (path.c_str(), &st) == 0;
        const long long modified = (long long) st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        auto unchanged = [&] (const Described& was) {
            return was.device == st.st_dev && was.inode == st.st_ino && was.size == st.st_size && was.modified == modified;
        };
        if (const auto it = described.find (fileName); known && it != described.end() && unchanged (it->second))
        {
            // The entry is copied out before the next line moves the record, which would leave it
            // empty.
            out.push_back (it->second.entry);
            stillThere.emplace (fileName, std::move (it->second));
            continue;
        }
        PresetEntry entry;
        entry.file = path;
        juce::MemoryBlock state;
        entry.problem = read (entry.file, state);
        // Called only while the problem is empty, as describe() requires. A refused file stays in
        // the list with its reason and is cached like the others.
        if (entry.problem.empty())
            describe (state, entry.name, entry.style, entry.problem);
        if (entry.name.empty())
            entry.name = fileName.substr (0, fileName.size() - std::strlen (kExtension));
        if (known)
            stillThere.emplace (fileName, Described { (unsigned long long) st.st_dev, (unsigned long long) st.st_ino, (long long) st.st_size,
                                                      modified, entry });
        out.push_back (std::move (entry));
    }
    ::closedir (d);
    described = std::move (stillThere);
    std::sort (out.begin(), out.end(), [] (const PresetEntry& a, const PresetEntry& b) {
        const int c = juce::String (a.name).compareIgnoreCase (juce::String (b.name));
        // Names that differ only in case compare equal, so the path decides and the order does not
        // depend on how the folder was read.
        return c != 0 ? c < 0 : a.file < b.file;
    });
    return out;
}

namespace
{
    // Shared by all libraries in the process and not locked, hence the rule that it is set before
    // other threads use one.
    PresetLibrary::TemporaryFileWatch watch;

    // Unlinks (unless kept) and tells the watcher the file is gone.
    void dropTemporary (const std::string& temp, int& slot, bool unlink = true)
    {
        if (unlink)
            ::unlink (temp.c_str());
        if (slot >= 0 && watch.gone != nullptr)
            watch.gone (slot);
        slot = -1;
    }
} // namespace

void PresetLibrary::watchTemporaryFiles (TemporaryFileWatch w) { watch = w; }

std::string PresetLibrary::writeTemporary (const juce::MemoryBlock& state, std::string& temp, int& slot) const
{
    if (dir.empty())
        return kNoFolder;
    if (auto why = makeFolders (dir); ! why.empty())
        return why;
    // It must lie in the preset folder itself, since link() and rename() cannot cross file
    // systems. The leading dot keeps list() from showing it.
    std::string pattern = dir + "/.preset.XXXXXX";
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        return errorText ("cannot write in the folder", errno);
    // mkstemp() has put the real name in place of the X characters, so the path is taken only now.
    temp = pattern;
    slot = watch.made != nullptr ? watch.made (temp.c_str()) : -1;
    const char* p = static_cast<const char*> (state.getData());
    size_t left = state.getSize();
    bool ok = true;
    while (ok && left > 0)
    {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
        // running for ever.
        const auto n = ::write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            p += n, left -= (size_t) n;
    }
    const int err = errno;
    // mkstemp() makes the file readable by its owner only, so the mode is widened. The data is
    // synced before the caller gives the file its final name, so that name does not appear ahead
    // of its contents.
    ok = ok && ::fchmod (fd, 0644) == 0 && ::fsync (fd) == 0;
    // close() stands first so that the descriptor is released even when an earlier step failed.
    ok = (::close (fd) == 0) && ok;
    if (! ok)
    {
        dropTemporary (temp, slot);
        return errorText ("cannot write the preset", err != 0 ? err : errno);
    }
    return {};
}

std::string PresetLibrary::checkReadable (const juce::MemoryBlock& state)
{
    // What is written must be what the reader takes back: a file it would refuse is never made,
    // nor an old one deleted for it.
    std::string name, problem;
    int style = -1;
    if (! describe (state, name, style, problem))
        return "the preset would not load again (" + problem + ")";
    return {};
}

// The name given here only chooses the file name; the state must already carry it, as it is
// written unchanged.
std::string PresetLibrary::saveNew (const std::string& name, const juce::MemoryBlock& state, std::string& file) const
{
    if (cleanName (name).empty())
        return kEmptyName;
    if (auto why = checkReadable (state); ! why.empty())
        return why;
    std::string temp;
    int slot = -1;
    if (auto why = writeTemporary (state, temp, slot); ! why.empty())
        return why;
    // link() never replaces: a name another instance took first gets the next number.
    const std::string stem = safeStem (name);
    // Tries "Bass.qmpreset", then "Bass (2).qmpreset" and so on up to 9999. Only a name already
    // taken leads to the next try; any other error ends the search.
    for (int n = 1; n < 10000; ++n)
    {
        const std::string candidate = dir + "/" + stem + (n == 1 ? "" : " (" + std::to_string (n) + ")") + kExtension;
        if (::link (temp.c_str(), candidate.c_str()) == 0)
        {
            // The preset now has two names for the same data, so unlinking the temporary one
            // leaves the new file whole.
            dropTemporary (temp, slot);
            file = candidate;
            return {};
        }
        if (errno != EEXIST)
        {
            // Kept before the clean-up, whose unlink() may change errno.
            const int err = errno;
            dropTemporary (temp, slot);
            return errorText ("cannot store the preset", err);
        }
    }
    dropTemporary (temp, slot);
    return "too many presets of that name";
}

std::string PresetLibrary::overwrite (const std::string& file, const juce::MemoryBlock& state) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    if (auto why = checkReadable (state); ! why.empty())
        return why;
    std::string temp;
    int slot = -1;
    if (auto why = writeTemporary (state, temp, slot); ! why.empty())
        return why;
    // rename() swaps the file in one step, so a reader finds the old preset or the new one. The
    // new inode also makes list() parse it again. A file deleted in the meantime is simply created
    // anew.
    if (::rename (temp.c_str(), file.c_str()) != 0)
    {
        const int err = errno;
        dropTemporary (temp, slot);
        return errorText ("cannot replace the preset", err);
    }
    // The rename has already used up the temporary name, so nothing is unlinked and only the
    // watcher is told.
    dropTemporary (temp, slot, false);
    return {};
}

// The old file still exists while the new one is made, so renaming to a name with the same stem
// gives a numbered file: "Bass" becomes "Bass (2)".
std::string PresetLibrary::rename (const std::string& file, const std::string& newName, const juce::MemoryBlock& state,
                                   std::string& newFile) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    if (auto why = saveNew (newName, state, newFile); ! why.empty())
        return why;
    // If this fails, both files exist: the new path is already set although an error is returned.
    return remove (file);
}

std::string PresetLibrary::remove (const std::string& file) const
{
    if (! inFolder (file))
        return "not a preset of this folder";
    // A file that is already gone counts as deleted, for instance when another instance removed it
    // first.
    if (::unlink (file.c_str()) != 0 && errno != ENOENT)
        return errorText ("cannot delete the preset", errno);
    return {};
}
} // namespace qm
