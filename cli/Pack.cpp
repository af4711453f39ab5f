#include "cli/Pack.h"
#include "cli/Presets.h"
#include "plugin/PresetLibrary.h"
#include "cli/AtomicFile.h"
#include "generator/Styles.h"
#include "plugin/FactoryPresets.h"
#include "plugin/StateReader.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace cli
{
namespace
{
    std::vector<std::string> splitList (const std::string& option, const std::string& text)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (start <= text.size())
        {
            const size_t comma = std::min (text.find (',', start), text.size());
            std::string item = text.substr (start, comma - start);
            while (! item.empty() && std::isspace ((unsigned char) item.front()))
                item.erase (0, 1);
            while (! item.empty() && std::isspace ((unsigned char) item.back()))
                item.pop_back();
            if (item.empty())
                throw UsageError ("empty item in " + option + " " + quoted (text));
            out.push_back (item);
            start = comma + 1;
        }
        return out;
    }

    std::string lower (std::string s)
    {
        for (auto& c : s)
            c = (char) std::tolower ((unsigned char) c);
        return s;
    }

    // A style as the render command takes it: its full name, also from an index or from the start
    // of one name ("Acid" for "Acid 303"); an index outside the styles stays as given.
    std::string styleArgument (const std::string& s)
    {
        const auto names = qm::styleNames();
        int match = -1, matches = 0;
        for (int i = 0; i < qm::kNumStyles; ++i)
            if (lower (names[i]).rfind (lower (s), 0) == 0)
            {
                if (lower (names[i]) == lower (s))
                    return names[i];
                match = i;
                ++matches;
            }
        if (matches == 1)
            return names[match];
        const int index = parseStyle (s); // an integer, or a usage error naming the styles
        return index >= 0 && index < qm::kNumStyles ? std::string (names[index]) : std::to_string (index);
    }

    const char* const kKeyNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    // Options the grid sets for every item: given again, they would contradict it.
    bool setByTheGrid (const std::string& a)
    {
        for (const char* o : { "-o", "--output", "--mid", "--save-state" })
            if (a == o)
                return true;
        return false;
    }

    // FNV-1a, 64 bits: a stable fingerprint of a command or a file (not a defence against
    // forgery: it tells a folder made with other options from this one).
    uint64_t fingerprint (const void* data, size_t size, uint64_t h = 1469598103934665603ull)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
        return h;
    }

    std::string hex64 (uint64_t v)
    {
        char text[17];
        std::snprintf (text, sizeof text, "%016llx", (unsigned long long) v);
        return text;
    }

    // Removes duplicates, keeping the first: a value given twice names the same files.
    std::vector<std::string> unique (const std::vector<std::string>& list)
    {
        std::vector<std::string> out;
        std::set<std::string> seen;
        for (const auto& v : list)
            if (seen.insert (fileNamePart (v)).second)
                out.push_back (v);
        return out;
    }

    // The cores this process may run on (its affinity mask, as taskset or a container sets it),
    // not the machine's.
    int usableCores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (::sched_getaffinity (0, sizeof set, &set) == 0 && CPU_COUNT (&set) > 0)
            return CPU_COUNT (&set);
        return std::max (1, (int) std::thread::hardware_concurrency());
    }

    const char* const kManifest = "manifest.csv";
    const char* const kRemake = "remake.sh";
} // namespace

std::string csvField (const std::string& s)
{
    if (s.find_first_of (",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string ("\"\"") : std::string (1, c);
    return out + "\"";
}

std::string shortestNumber (double v)
{
    char text[40];
    for (int digits = 6; digits <= 17; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, v);
        if (std::strtod (text, nullptr) == v)
            break;
    }
    return text;
}

std::string fileNamePart (const std::string& s)
{
    std::string out;
    for (const char ch : s)
    {
        const auto c = (unsigned char) ch;
        const bool keep = std::isalnum (c) || c == '.' || c == '-';
        if (keep)
            out += (char) c;
        else if (c == '#')
            out += 's'; // C# -> Cs
        else if (! out.empty() && out.back() != '-')
            out += '-';
    }
    while (! out.empty() && (out.back() == '-' || out.back() == '.'))
        out.pop_back();
    while (! out.empty() && out.front() == '.')
        out.erase (0, 1); // never a hidden file, never "." or ".."
    return out.empty() ? std::string ("x") : out;
}

std::string shellQuoted (const std::string& s)
{
    // Bare only when no character means anything to the shell anywhere in a word ('#' starts a
    // comment at a word's start, '=' an assignment before the command, '~' a home folder).
    bool plain = ! s.empty();
    for (const char ch : s)
    {
        const auto c = (unsigned char) ch;
        plain = plain && (std::isalnum (c) || c == '-' || c == '_' || c == '.' || c == '/' || c == ',' || c == '+' || c == ':');
    }
    if (plain)
        return s;
    // Single quotes keep everything literal, newlines included; a single quote itself is
    // closed, escaped and reopened.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

PackPlan planPack (const std::vector<std::string>& args)
{
    PackPlan plan;
    std::string folder;
    plan.jobs = usableCores();
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        // The render options the grid varies are taken in the singular too, as a list of one.
        if (a == "--styles" || a == "--style")
            for (const auto& s : splitList (a, valueOf (args, i)))
                plan.styles.push_back (styleArgument (s));
        else if (a == "--seeds" || a == "--seed")
            for (const auto& s : splitList (a, valueOf (args, i)))
                plan.seeds.push_back (std::to_string (parseSeed (s)));
        else if (a == "--programs" || a == "--program")
            for (const auto& s : splitList (a, valueOf (args, i)))
                plan.programs.push_back (qm::presets()[(size_t) parseProgram (s)].name);
        else if (a == "--keys" || a == "--key")
            for (const auto& s : splitList (a, valueOf (args, i)))
                plan.keys.push_back (kKeyNames[parseKey (s)]);
        else if (a == "--tempos" || a == "--tempo")
            for (const auto& s : splitList (a, valueOf (args, i)))
            {
                const auto v = parseNumber (s);
                if (! v || *v < 20.0 || *v > 999.0)
                    throw UsageError ("bad tempo " + quoted (s) + " in --tempos; give beats per minute from 20 to 999");
                plan.tempos.push_back (shortestNumber (*v));
            }
        else if (a == "--jobs")
        {
            const auto v = parseInteger (valueOf (args, i));
            if (! v || *v < 1 || *v > 256)
                throw UsageError ("bad job count " + quoted (args[i]) + "; give an integer from 1 to 256");
            plan.jobs = (int) *v;
        }
        else if (a == "--max")
        {
            const auto v = parseInteger (valueOf (args, i));
            if (! v || *v < 1)
                throw UsageError ("bad pair limit " + quoted (args[i]) + "; give a positive integer");
            plan.maxPairs = (uint64_t) *v;
        }
        else if (a == "--force")
            plan.force = true;
        else if (a == "--out")
            folder = valueOf (args, i);
        else if (a == "--state")
            plan.stateSource = juce::File::getCurrentWorkingDirectory().getChildFile (valueOf (args, i)).getFullPathName().toStdString();
        else if (setByTheGrid (a))
            throw UsageError ("pack names each file itself: " + a + " cannot be given; use --out DIR");
        else
        {
            // Any other render option goes to every render as given; the render's own parser
            // checks it below.
            plan.passOn.push_back (a);
            if (takesValue (a))
                plan.passOn.push_back (valueOf (args, i));
        }
    }
    if (plan.styles.empty() || plan.seeds.empty())
        throw UsageError ("pack needs --styles and --seeds (lists of names or indices, comma-separated)");
    if (folder.empty())
        throw UsageError ("pack needs an output folder: --out DIR");
    plan.folder = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName().toStdString();
    for (auto* list : { &plan.programs, &plan.keys, &plan.tempos })
        if (list->empty())
            list->push_back ("");
    for (auto* list : { &plan.programs, &plan.styles, &plan.keys, &plan.tempos, &plan.seeds })
        *list = unique (*list);

    // The count is known before anything is planned or written: a grid over the limit is refused
    // at once, however large (the product is checked against overflow on the way).
    uint64_t pairs = 1;
    bool overflow = false;
    for (const auto* list : { &plan.programs, &plan.styles, &plan.keys, &plan.tempos, &plan.seeds })
        overflow = __builtin_mul_overflow (pairs, (uint64_t) list->size(), &pairs) || overflow;
    if (overflow || pairs > plan.maxPairs)
        throw UsageError ("the grid makes " + (overflow ? std::string ("too many") : std::to_string (pairs)) + " pairs, over the limit of "
                          + std::to_string (plan.maxPairs) + "; raise it with --max N if that is what you want");
    // The passed-on options are checked once, on the first item, before anything is written.
    if (plan.size() > 0)
        (void) plan.item (0);
    return plan;
}

uint64_t PackPlan::size() const
{
    return (uint64_t) programs.size() * styles.size() * keys.size() * tempos.size() * seeds.size();
}

PackItem PackPlan::item (uint64_t index) const
{
    // Seeds vary fastest, then tempos, keys, styles and programs: the order of the lists given.
    auto take = [&index] (const std::vector<std::string>& list) -> const std::string& {
        const auto& v = list[(size_t) (index % list.size())];
        index /= list.size();
        return v;
    };
    const std::string& seed = take (seeds);
    const std::string& tempo = take (tempos);
    const std::string& key = take (keys);
    const std::string& style = take (styles);
    const std::string& program = take (programs);

    PackItem item;
    std::string name = fileNamePart (style);
    if (! program.empty())
        name += "_" + fileNamePart (program);
    if (! key.empty())
        name += "_" + fileNamePart (key);
    if (! tempo.empty())
        name += "_" + fileNamePart (tempo) + "bpm";
    name += "_seed" + fileNamePart (seed);
    item.name = name;
    item.command = { "quillmor", "render" };
    auto add = [&item] (std::initializer_list<std::string> words) {
        item.command.insert (item.command.end(), words.begin(), words.end());
    };
    if (! stateCopyName.empty())
        add ({ "--state", stateCopyName });
    else if (! stateSource.empty())
        add ({ "--state", stateSource }); // not copied yet: only while the plan is checked
    if (! program.empty())
        add ({ "--program", program });
    add ({ "--style", style, "--seed", seed });
    if (! key.empty())
        add ({ "--key", key });
    if (! tempo.empty())
        add ({ "--tempo", tempo });
    item.command.insert (item.command.end(), passOn.begin(), passOn.end());
    add ({ "-o", name + ".wav", "--mid", name + ".mid" });
    item.args = parseRenderArgs (std::vector<std::string> (item.command.begin() + 2, item.command.end()));
    item.args.out = folder + "/" + name + ".wav";
    item.args.mid = folder + "/" + name + ".mid";
    if (! stateCopyName.empty())
        item.args.statePath = folder + "/" + stateCopyName;
    uint64_t h = fingerprint ("", 0);
    for (const auto& word : item.command)
        h = fingerprint (word.c_str(), word.size() + 1, h); // the zero byte keeps words apart
    item.key = hex64 (h);
    if (! presetFingerprint.empty())
        item.key += "." + presetFingerprint;
    return item;
}

void forEachManifestLine (const PackPlan& plan, const std::function<void (const std::string&)>& line,
                          const std::function<bool (uint64_t index)>& vouched)
{
    line ("wav,mid,key,command\n");
    for (uint64_t i = 0, n = plan.size(); i < n; ++i)
    {
        const auto item = plan.item (i);
        std::string command;
        for (const auto& word : item.command)
            command += (command.empty() ? "" : " ") + shellQuoted (word);
        const std::string key = ! vouched || vouched (i) ? item.key : "-" + item.key;
        line (csvField (item.name + ".wav") + "," + csvField (item.name + ".mid") + "," + key + "," + csvField (command) + "\n");
    }
}

void forEachRemakeLine (const PackPlan& plan, const std::function<void (const std::string&)>& line)
{
    line ("#!/bin/sh\n"
          "# Makes this pack's files again, byte for byte: sh remake.sh [NAME ...], every pair when\n"
          "# no NAME is given (a NAME is a file name without .wav or .mid). It runs in its own\n"
          "# folder from anywhere; QUILLMOR names the tool when it is not `quillmor` on the PATH.\n"
          "set -eu\n"
          "q=\"${QUILLMOR:-quillmor}\"\n"
          "case \"$q\" in /*) ;; */*) q=\"$(pwd)/$q\" ;; esac # a relative path is the caller's\n"
          "cd \"$(dirname \"$0\")\"\n"
          "wanted=\" $* \"\n"
          "pair() {\n"
          "    name=$1\n"
          "    shift\n"
          "    case \"$wanted\" in \"  \" | *\" $name \"*) \"$q\" \"$@\" > /dev/null ;; esac\n"
          "}\n");
    for (uint64_t i = 0, n = plan.size(); i < n; ++i)
    {
        const auto item = plan.item (i);
        std::string text = "pair " + shellQuoted (item.name);
        for (size_t w = 1; w < item.command.size(); ++w) // the tool's own name is $q
            text += " " + shellQuoted (item.command[w]);
        line (text + "\n");
    }
}

PackStats runPackItems (const PackPlan& plan, int jobs, const std::function<void (int, int, const std::string&)>& progress,
                        const std::function<bool (const PackItem&)>& redo)
{
    PackStats stats;
    stats.failedItems.assign ((size_t) plan.size(), false);
    std::mutex lock;
    std::atomic<uint64_t> next { 0 };
    int done = 0;
    const uint64_t count = plan.size();
    const int total = (int) count;
    auto work = [&] {
        for (uint64_t i = next++; i < count; i = next++)
        {
            std::string error;
            int rc = 0;
            PackItem item;
            try
            {
                item = plan.item (i);
            }
            catch (const std::exception& e)
            {
                item.name = "pair " + std::to_string (i);
                error = e.what();
                rc = 1;
            }
            // Every file is written whole or not at all, so a pair whose two files are there is
            // complete; whether it was made by this command is the caller's question (`redo`).
            const bool there = rc == 0 && juce::File (item.args.out).getSize() > 0 && juce::File (item.args.mid).getSize() > 0
                               && ! (redo && redo (item));
            if (rc == 0 && ! there)
                rc = renderWith (item.args, nullptr, error);
            std::lock_guard<std::mutex> guard (lock);
            if (there)
                ++stats.skipped;
            else if (rc == 0)
                ++stats.rendered;
            else
            {
                ++stats.failed;
                stats.failedItems[(size_t) i] = true;
                stats.errors.push_back (item.name + ": " + error);
            }
            ++done;
            if (progress)
                progress (done, total, item.name);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < (int) std::min<uint64_t> ((uint64_t) std::max (1, jobs), std::max<uint64_t> (1, count)); ++j)
        workers.emplace_back (work);
    work();
    for (auto& t : workers)
        t.join();
    return stats;
}

namespace
{
    // The keys of the pairs an earlier pack wrote into the folder, by file name, from its manifest.
    std::map<std::string, std::string> earlierKeys (const juce::File& manifest)
    {
        std::map<std::string, std::string> keys;
        juce::StringArray lines;
        manifest.readLines (lines);
        if (lines.isEmpty() || lines[0] != "wav,mid,key,command")
            return keys; // no manifest, or one from before keys: nothing in the folder is vouched for
        for (int i = 1; i < lines.size(); ++i)
        {
            // The first three fields are never quoted: plain names and a hex key.
            const auto fields = juce::StringArray::fromTokens (lines[i].upToFirstOccurrenceOf (",\"", false, false), ",", "");
            if (fields.size() >= 3 && fields[0].endsWith (".wav"))
                keys[fields[0].dropLastCharacters (4).toStdString()] = fields[2].toStdString();
        }
        return keys;
    }

    // A whole file made of lines, written only when it differs from what is there (a pack run
    // again writes nothing); `lines` is called twice, to compare and then to write.
    std::string writeIfChanged (const juce::File& file, const std::function<void (const std::function<void (const std::string&)>&)>& lines)
    {
        uint64_t wanted = fingerprint ("", 0);
        uint64_t wantedSize = 0;
        lines ([&] (const std::string& l) {
            wanted = fingerprint (l.data(), l.size(), wanted);
            wantedSize += l.size();
        });
        if (file.existsAsFile() && (uint64_t) file.getSize() == wantedSize)
        {
            juce::FileInputStream in (file);
            uint64_t have = fingerprint ("", 0);
            char chunk[65536];
            for (int n; in.openedOk() && (n = in.read (chunk, sizeof chunk)) > 0;)
                have = fingerprint (chunk, (size_t) n, have);
            if (have == wanted)
                return {};
        }
        AtomicFile out;
        if (auto why = out.open (file.getFullPathName().toStdString()); ! why.empty())
            return why;
        lines ([&out] (const std::string& l) { out.write (l.data(), l.size()); });
        return out.commit();
    }

    // Holds the folder for one pack at a time, for as long as it lives; leaves no file behind.
    struct FolderLock
    {
        int fd = -1;
        explicit FolderLock (const std::string& folder)
        {
            fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) != 0)
            {
                ::close (fd);
                fd = -1;
            }
        }
        ~FolderLock()
        {
            if (fd >= 0)
                ::close (fd); // releases the lock
        }
        bool held() const { return fd >= 0; }
    };
} // namespace

int runPack (const std::vector<std::string>& args)
{
    PackPlan plan = planPack (args);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder (plan.folder);
    std::fprintf (stderr, "pack: %llu pair%s into %s\n", (unsigned long long) plan.size(), plan.size() == 1 ? "" : "s", plan.folder.c_str());
    if (folder.existsAsFile() || (! folder.isDirectory() && ! folder.createDirectory()))
    {
        std::cerr << "quillmor: cannot make the folder " << quoted (plan.folder) << "\n";
        return 1;
    }
    const FolderLock folderLock (plan.folder);
    if (! folderLock.held())
    {
        std::cerr << "quillmor: another pack is writing into " << quoted (plan.folder) << "; wait for it to finish\n";
        return 1;
    }
    // Temporary files of an earlier pack that was stopped (no pack is writing here now): only
    // those of the files a pack writes, never another hidden file of the user's.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName().toStdString();
        if (! isTemporaryFileName (name))
            continue;
        const auto written = juce::String (name.substr (1, name.size() - 8));
        for (const char* ext : { ".wav", ".mid", ".state", ".csv", ".sh" })
            if (written.endsWith (ext))
            {
                entry.getFile().deleteFile();
                break;
            }
    }

    // The state goes into the folder under a name made from its bytes.
    if (! plan.stateSource.empty())
    {
        juce::MemoryBlock state;
        if (auto why = readSmallFile (plan.stateSource, qm::StateLimits {}.maxText + 9, state); ! why.empty())
        {
            std::cerr << "quillmor: " << why << "\n";
            return 1;
        }
        plan.stateCopyName = "state-" + hex64 (fingerprint (state.getData(), state.getSize())) + ".state";
        const auto copy = folder.getChildFile (plan.stateCopyName);
        juce::MemoryBlock existing;
        if (! copy.existsAsFile() || ! copy.loadFileAsData (existing) || existing != state)
            if (auto why = writeWholeFile (copy.getFullPathName().toStdString(), state.getData(), state.getSize()); ! why.empty())
            {
                std::cerr << "quillmor: " << why << "\n";
                return 1;
            }
    }

    // A user preset by name: its bytes decide the sound, so they are part of the keys.
    for (size_t i = 0; i + 1 < plan.passOn.size(); ++i)
        if (plan.passOn[i] == "--preset")
        {
            std::string file;
            if (findPreset (plan.passOn[i + 1], file) < 0)
            {
                juce::MemoryBlock preset;
                if (auto why = qm::PresetLibrary().read (file, preset); ! why.empty())
                {
                    std::cerr << "quillmor: preset " << quoted (plan.passOn[i + 1]) << ": " << why << "\n";
                    return 1;
                }
                plan.presetFingerprint = hex64 (fingerprint (preset.getData(), preset.getSize()));
            }
        }

    // A pair already there is kept only when the manifest says this very command made it. A
    // pair this command started but did not finish (its key marked pending), or made from a
    // preset that changed since, is made again without --force.
    const auto keys = earlierKeys (folder.getChildFile (kManifest));
    auto keyOf = [&keys] (const PackItem& item) {
        const auto k = keys.find (item.name);
        return k == keys.end() ? std::string() : k->second;
    };
    auto madeHere = [&keyOf] (const PackItem& item) { return keyOf (item) == item.key; };
    // The command's own part of a key: without the pending mark and the preset's bytes.
    auto commandPart = [] (std::string k) {
        if (! k.empty() && k[0] == '-')
            k.erase (0, 1);
        return k.substr (0, k.find ('.'));
    };
    uint64_t others = 0;
    std::string firstOther;
    std::vector<bool> vouched ((size_t) plan.size(), false);
    for (uint64_t i = 0, n = plan.size(); i < n; ++i)
    {
        const auto item = plan.item (i);
        const bool anyThere = juce::File (item.args.out).exists() || juce::File (item.args.mid).exists();
        vouched[(size_t) i] = anyThere && madeHere (item);
        if (anyThere && commandPart (keyOf (item)) != commandPart (item.key))
            if (others++ == 0)
                firstOther = item.name;
    }
    if (others > 0 && ! plan.force)
    {
        std::cerr << "quillmor: " << others << " pair" << (others == 1 ? "" : "s") << " in " << quoted (plan.folder)
                  << " were made with other options (first: " << firstOther
                  << "); use --force to render them again, or another --out\n";
        return 1;
    }

    // The manifest and remake.sh describe the pack before it renders, so an interrupted pack
    // resumes with the same keys; a pair to be rendered is vouched for only once it is made.
    auto writeManifest = [&] {
        return writeIfChanged (folder.getChildFile (kManifest), [&] (const auto& line) {
            forEachManifestLine (plan, line, [&vouched] (uint64_t i) { return (bool) vouched[(size_t) i]; });
        });
    };
    for (auto why : { writeManifest(), writeIfChanged (folder.getChildFile (kRemake), [&plan] (const auto& line) { forEachRemakeLine (plan, line); }) })
        if (! why.empty())
        {
            std::cerr << "quillmor: " << why << "\n";
            return 1;
        }

    const bool terminal = ::isatty (::fileno (stderr)) != 0;
    const auto stats = runPackItems (plan, plan.jobs, [terminal] (int done, int total, const std::string& name) {
        if (terminal)
        {
            constexpr int kWidth = 30;
            const int filled = total > 0 ? done * kWidth / total : kWidth;
            std::fprintf (stderr, "\r[%s%s] %d/%d %-40.40s", std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (kWidth - filled), '-').c_str(), done, total, name.c_str());
            if (done == total)
                std::fprintf (stderr, "\n");
        }
        else
            std::fprintf (stderr, "pack: %d/%d %s\n", done, total, name.c_str());
        std::fflush (stderr);
    }, [&] (const PackItem& item) { return ! madeHere (item); });
    for (uint64_t i = 0, n = plan.size(); i < n; ++i)
        vouched[(size_t) i] = ! stats.failedItems[(size_t) i];
    if (auto why = writeManifest(); ! why.empty())
        std::cerr << "quillmor: " << why << "\n";
    for (const auto& e : stats.errors)
        std::cerr << "quillmor: " << e << "\n";
    std::printf ("Pack: %d rendered, %d already there, %d failed, on %d thread%s, in %s (manifest.csv, remake.sh).\n", stats.rendered,
                 stats.skipped, stats.failed, plan.jobs, plan.jobs == 1 ? "" : "s", plan.folder.c_str());
    return stats.failed == 0 ? 0 : 1;
}
} // namespace cli
