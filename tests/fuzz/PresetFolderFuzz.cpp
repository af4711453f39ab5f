// A coverage-guided fuzzer for the user's preset folder as a hostile user or file leaves it: the
// input describes files of random kinds and names (regular files with random bytes, FIFOs, links,
// folders, empty files) and a preset name to save. The folder is listed and every entry read; the
// name is cleaned and saved. A listing that blocks, a name that saves but does not load back, a
// file outside the folder or a sanitizer report ends the run with the input that caused it.
#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QuillmorProcessor* processor = nullptr;
std::string root, folder;

void removeTree (const std::string& path)
{
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0)
        return;
    if (S_ISDIR (st.st_mode))
        if (DIR* d = ::opendir (path.c_str()))
        {
            while (const dirent* e = ::readdir (d))
                if (std::string (e->d_name) != "." && std::string (e->d_name) != "..")
                    removeTree (path + "/" + e->d_name);
            ::closedir (d);
            ::rmdir (path.c_str());
            return;
        }
    ::unlink (path.c_str());
}

// Bytes a file system takes as one name: no '/', no zero, not "." or "..", at most 200 bytes.
std::string fileName (const std::string& raw, bool asPreset)
{
    std::string n;
    for (char c : raw.substr (0, 180))
        n += (c == '/' || c == '\0') ? 'x' : c;
    if (n.empty() || n == "." || n == "..")
        n = "f" + n;
    return asPreset ? n + qm::PresetLibrary::kExtension : n;
}

// Plain POSIX, not the framework's files, which parse the path and write through a temporary
// sibling and a rename: with one input that left the folder itself replaced.
void writeFile (const std::string& path, const void* data, size_t size)
{
    // Never waits: a FIFO of an earlier record by the same name is left as it is.
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const auto written = size > 0 ? ::write (fd, data, size) : 0; // short or failed: the folder holds what it holds
    (void) written;
    ::close (fd);
}

bool validUtf8WithoutControls (const std::string& s)
{
    const auto clean = qm::PresetLibrary::cleanName (s);
    return clean == s; // cleaning is idempotent: clean text is what cleaning keeps
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    processor = new QuillmorProcessor();
    char pattern[] = "/tmp/quillmor-preset-fuzz.XXXXXX";
    root = ::mkdtemp (pattern);
    folder = root + "/Quillmor/Presets";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    removeTree (root + "/Quillmor");
    ::mkdir ((root + "/Quillmor").c_str(), 0755);
    ::mkdir (folder.c_str(), 0755);
    // Records: kind, name length, name, content length, content; the rest is the name to save.
    size_t at = 0;
    auto take = [&] (size_t n) {
        std::string s (reinterpret_cast<const char*> (data) + at, std::min (n, size - at));
        at += s.size();
        return s;
    };
    int files = 0;
    while (at + 3 <= size && files < 8)
    {
        const uint8_t kind = data[at++];
        const std::string name = fileName (take (data[at++]), (kind & 0x80) == 0);
        const std::string content = take (at < size ? (size_t) data[at++] * 16 : 0);
        const std::string path = folder + "/" + name;
        switch (kind & 7)
        {
            case 0: ::mkfifo (path.c_str(), 0644); break;
            case 1: ::symlink ("/dev/zero", path.c_str()); break;
            case 2: ::symlink ((folder + "/nowhere").c_str(), path.c_str()); break;
            case 3: ::mkdir (path.c_str(), 0755); break;
            case 4: // a real preset, named by the content
            {
                const auto state = processor->presetState (content);
                writeFile (path, state.getData(), state.getSize());
                break;
            }
            default: writeFile (path, content.data(), content.size()); break;
        }
        ++files;
    }
    const qm::PresetLibrary lib (folder);
    for (const auto& e : lib.list())
    {
        juce::MemoryBlock state;
        const auto why = lib.read (e.file, state);
        if (e.loadable() && ! why.empty())
            std::abort(); // listed as loadable, and then not readable
        if (e.loadable() && ! validUtf8WithoutControls (e.name))
            std::abort(); // a listed name that a line could not show
    }
    const std::string typed (reinterpret_cast<const char*> (data) + at, size - at);
    const auto clean = qm::PresetLibrary::cleanName (typed);
    if (! validUtf8WithoutControls (clean) || clean.size() > 4 * qm::PresetLibrary::kMaxNameChars)
        std::abort();
    std::string file;
    const auto saved = lib.saveNew (typed, processor->presetState (typed), file);
    if (clean.empty() != ! saved.empty())
        std::abort(); // a name of nothing saved, or a name refused
    if (saved.empty())
    {
        juce::MemoryBlock state;
        std::string name, problem;
        int style = -1;
        if (file.rfind (folder + "/", 0) != 0 || file.find ('/', folder.size() + 1) != std::string::npos)
            std::abort(); // outside the folder
        if (! lib.read (file, state).empty() || ! qm::PresetLibrary::describe (state, name, style, problem) || name != clean)
            std::abort(); // saved, and then not loadable as the name it was saved under
    }
    return 0;
}
