#include "cli/Pack.h"
#include "cli/AtomicFile.h"
#include "generator/Styles.h"
#include "plugin/FactoryPresets.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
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

    std::string number (double v)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.6g", v);
        return text;
    }

    std::string csvField (const std::string& s)
    {
        if (s.find_first_of (",\"\n") == std::string::npos)
            return s;
        std::string out = "\"";
        for (char c : s)
            out += c == '"' ? std::string ("\"\"") : std::string (1, c);
        return out + "\"";
    }

    // Options the grid sets for every item: given again, they would contradict it.
    bool setByTheGrid (const std::string& a)
    {
        for (const char* o : { "-o", "--output", "--mid", "--save-state", "--style", "--seed", "--key", "--tempo", "--program" })
            if (a == o)
                return true;
        return false;
    }
} // namespace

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
    bool plain = ! s.empty();
    for (const char ch : s)
    {
        const auto c = (unsigned char) ch;
        plain = plain && (std::isalnum (c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '=' || c == '#' || c == ',');
    }
    if (plain)
        return s;
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

PackPlan planPack (const std::vector<std::string>& args)
{
    std::vector<std::string> styles, seeds, programs, keys, tempos, passOn;
    std::string folder;
    int jobs = std::max (1, (int) std::thread::hardware_concurrency());
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--styles")
            for (const auto& s : splitList (a, valueOf (args, i)))
                styles.push_back (styleArgument (s));
        else if (a == "--seeds")
            for (const auto& s : splitList (a, valueOf (args, i)))
                seeds.push_back (std::to_string (parseSeed (s)));
        else if (a == "--programs")
            for (const auto& s : splitList (a, valueOf (args, i)))
                programs.push_back (qm::presets()[(size_t) parseProgram (s)].name);
        else if (a == "--keys")
            for (const auto& s : splitList (a, valueOf (args, i)))
                keys.push_back (kKeyNames[parseKey (s)]);
        else if (a == "--tempos")
            for (const auto& s : splitList (a, valueOf (args, i)))
            {
                const auto v = parseNumber (s);
                if (! v || *v < 20.0 || *v > 999.0)
                    throw UsageError ("bad tempo " + quoted (s) + " in --tempos; give beats per minute from 20 to 999");
                tempos.push_back (number (*v));
            }
        else if (a == "--jobs")
        {
            const auto v = parseInteger (valueOf (args, i));
            if (! v || *v < 1 || *v > 256)
                throw UsageError ("bad job count " + quoted (args[i]) + "; give an integer from 1 to 256");
            jobs = (int) *v;
        }
        else if (a == "--out")
            folder = valueOf (args, i);
        else if (setByTheGrid (a))
            throw UsageError ("pack sets " + a + " for each file itself; use --styles, --seeds, --programs, --keys, --tempos and --out");
        else
        {
            // Any other render option goes to every render as given; the render's own parser
            // below checks it.
            passOn.push_back (a);
            if (takesValue (a))
                passOn.push_back (valueOf (args, i));
        }
    }
    if (styles.empty() || seeds.empty())
        throw UsageError ("pack needs --styles and --seeds (lists of names or indices, comma-separated)");
    if (folder.empty())
        throw UsageError ("pack needs an output folder: --out DIR");

    PackPlan plan;
    plan.folder = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName().toStdString();
    plan.jobs = jobs;
    const std::vector<std::string> none { "" };
    std::set<std::string> names;
    for (const auto& program : programs.empty() ? none : programs)
        for (const auto& style : styles)
            for (const auto& key : keys.empty() ? none : keys)
                for (const auto& tempo : tempos.empty() ? none : tempos)
                    for (const auto& seed : seeds)
                    {
                        std::string name = fileNamePart (style);
                        if (! program.empty())
                            name += "_" + fileNamePart (program);
                        if (! key.empty())
                            name += "_" + fileNamePart (key);
                        if (! tempo.empty())
                            name += "_" + fileNamePart (tempo) + "bpm";
                        name += "_seed" + fileNamePart (seed);
                        if (! names.insert (name).second)
                            continue; // a name given twice in a list
                        PackItem item;
                        item.name = name;
                        item.command = { "quillmor", "render" };
                        auto add = [&item] (std::initializer_list<std::string> words) {
                            item.command.insert (item.command.end(), words.begin(), words.end());
                        };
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
                        item.args.out = plan.folder + "/" + name + ".wav";
                        item.args.mid = plan.folder + "/" + name + ".mid";
                        plan.items.push_back (std::move (item));
                    }
    return plan;
}

std::string packManifest (const PackPlan& plan)
{
    std::string text = "wav,mid,command\n";
    for (const auto& item : plan.items)
    {
        std::string command;
        for (const auto& word : item.command)
            command += (command.empty() ? "" : " ") + shellQuoted (word);
        text += csvField (item.name + ".wav") + "," + csvField (item.name + ".mid") + "," + csvField (command) + "\n";
    }
    return text;
}

PackStats runPackItems (const PackPlan& plan, int jobs, const std::function<void (int, int, const std::string&)>& progress)
{
    PackStats stats;
    std::mutex lock;
    std::atomic<size_t> next { 0 };
    int done = 0;
    const int total = (int) plan.items.size();
    auto work = [&] {
        for (size_t i = next++; i < plan.items.size(); i = next++)
        {
            const auto& item = plan.items[i];
            // Every file is written whole or not at all, so one that is there is complete.
            const bool there = juce::File (item.args.out).getSize() > 0 && juce::File (item.args.mid).getSize() > 0;
            std::string error;
            const int rc = there ? 0 : renderWith (item.args, nullptr, error);
            std::lock_guard<std::mutex> guard (lock);
            if (there)
                ++stats.skipped;
            else if (rc == 0)
                ++stats.rendered;
            else
            {
                ++stats.failed;
                stats.errors.push_back (item.name + ": " + error);
            }
            ++done;
            if (progress)
                progress (done, total, item.name);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 1; j < std::min (std::max (1, jobs), std::max (1, total)); ++j)
        workers.emplace_back (work);
    work();
    for (auto& t : workers)
        t.join();
    return stats;
}

int runPack (const std::vector<std::string>& args)
{
    const PackPlan plan = planPack (args);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder (plan.folder);
    if (folder.existsAsFile() || (! folder.isDirectory() && ! folder.createDirectory()))
    {
        std::cerr << "quillmor: cannot make the folder " << quoted (plan.folder) << "\n";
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
    });
    // The manifest is written only when it changes, so a second run writes nothing new.
    const std::string manifest = packManifest (plan);
    const juce::File manifestFile = folder.getChildFile ("manifest.csv");
    if (manifestFile.loadFileAsString().toStdString() != manifest)
        if (auto why = writeWholeFile (manifestFile.getFullPathName().toStdString(), manifest.data(), manifest.size()); ! why.empty())
        {
            std::cerr << "quillmor: " << why << "\n";
            return 1;
        }
    for (const auto& e : stats.errors)
        std::cerr << "quillmor: " << e << "\n";
    std::printf ("Pack: %d rendered, %d already there, %d failed, on %d thread%s, in %s (manifest.csv).\n", stats.rendered,
                 stats.skipped, stats.failed, plan.jobs, plan.jobs == 1 ? "" : "s", plan.folder.c_str());
    return stats.failed == 0 ? 0 : 1;
}
} // namespace cli
