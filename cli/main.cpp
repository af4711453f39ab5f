// quillmor: the plug-in's engine on the command line, with no window and no audio device.
#include "cli/AtomicFile.h"
#include "cli/CliOptions.h"
#include "cli/Pack.h"
#include "cli/Presets.h"
#include "cli/Render.h"
#include "plugin/FactoryPresets.h"
#include "plugin/MidiExport.h"
#include "generator/Styles.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PresetLibrary.h"
#include <cstdio>
#include <iostream>

namespace
{
// Runs one command per process. main sets up the process-wide cleanup, splits the command word
// from its options and passes the options to that command's function. The listings of parameters
// and programs and the riff command are handled here, the other commands in their own cli
// functions. Results go to standard output and reasons for failure to standard error. The exit
// status is 0 for success, 1 for a failure and 2 for a usage error, which travels up to main as a
// thrown UsageError.
const char* kUsage =
    "usage: quillmor COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  params     list the plug-in's parameters in host order\n"
    "  programs   list the factory programs\n"
    "  presets    list the factory programs and your own presets\n"
    "  save-preset NAME --state FILE   store a saved state as a preset of your own\n"
    "             (a NAME that starts with '--': save-preset --state FILE -- NAME)\n"
    "  riff       print a riff generated from settings\n"
    "  render     render riffs through the plug-in to a WAV file\n"
    "  pack       render a grid of styles, seeds and programs into a folder, with a manifest\n"
    "\n"
    "riff options (defaults: Acid 303, Minor, Static, 1 bar, seed 1, amounts 0.5, key C):\n"
    "  --style NAME|INDEX  --scale NAME|INDEX  --harmony NAME|INDEX  --bars 1|2|4\n"
    "  --seed N  --density X  --octaves X  --slides X  --accents X  --complexity X  --key NAME\n"
    "  --json        print the riff as one JSON object: its steps (16 a bar), each note with\n"
    "                its MIDI pitch (\"pitch\", \"note\") as it sounds in the key\n"
    "  --mid FILE    also write the riff as a MIDI file\n"
    "\n"
    "render options: the riff options, and\n"
    "  (without --seed, a --program or --preset brings a new riff with a seed of its own, as\n"
    "  choosing a program in the editor does; the summary prints the seed)\n"
    "  --program NAME|INDEX   start from a factory program\n"
    "  --state FILE           start from a saved plug-in state\n"
    "  --preset NAME          start from a factory program or a preset of your own: a file\n"
    "                         name of the Presets folder (\"Dup (2).qmpreset\"), else a name only\n"
    "                         one preset has\n"
    "  --set ID=VALUE         set any parameter as its knob takes it: cutoff=2k, \"output=-6 dB\",\n"
    "                         width=50% or 0.5, ampR=120ms, harmony=Random (repeatable; applied\n"
    "                         last; past the range is refused with the range)\n"
    "  --tempo BPM (120)  --loops N (2)  --rate HZ (48000)  --block N (512)\n"
    "  --mode auto|hold (auto)  --root NOTE (held key in hold mode)\n"
    "  --quality standard|hq|ultra (the state's, else standard): hq and ultra run the ladder,\n"
    "    the wave's fold, oscillator 2, growl and distortion at 2x and 4x the rate\n"
    "    for less aliasing, and hold the true peak under 0 dBTP\n"
    "  --tail SECONDS (after the riff; default: until 100 ms stay under -90 dBFS, at most 60 s)\n"
    "  -o FILE.wav (24-bit; --float for 32-bit float)  --mid FILE.mid  --save-state FILE\n"
    "    (at least one of them)\n"
    "\n"
    "pack options: the render options (but the outputs; --style, --seed, --program, --key and\n"
    "  --tempo count as lists of one), and\n"
    "  --styles A,B  --seeds 1,2  [--programs P,Q]  [--keys C,A]  [--tempos 120,140]   names or indices\n"
    "  --out DIR (created; pairs this same command made are kept)  --jobs N (every core)\n"
    "  --max N (10000 pairs at most)  --force (render pairs made with other options again)\n"
    "  DIR/remake.sh makes the pairs again (sh DIR/remake.sh [NAME ...]); DIR/manifest.csv lists them.\n"
    "\n"
    "Options that take a value accept it as --option VALUE or --option=VALUE.\n";

// Builds a whole processor just to read its parameters, so the list is in the processor's own
// order. Numbers start at 1 here, while printPrograms counts from 0.
void printParams()
{
    // Declared before the processor so that it is destroyed after it: the framework has to outlive
    // the objects that use it.
    juce::ScopedJuceInitialiser_GUI init;
    QuillmorProcessor proc;
    const auto& params = proc.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        const auto& r = p->getNormalisableRange();
        // The default is stored normalised, from 0 to 1, while the range's ends are in the
        // parameter's own units. On a linear range of 0 to 10, a stored 0.5 prints as 5. getText
        // below takes the normalised value itself.
        const float def = r.convertFrom0to1 (p->getDefaultValue());
        std::printf ("%d %s \"%s\" %s..%s default %s \"%s\"\n", i + 1, p->getParameterID().toRawUTF8(),
                     p->getName (128).toRawUTF8(), juce::String (r.start).toRawUTF8(), juce::String (r.end).toRawUTF8(),
                     juce::String (def).toRawUTF8(), p->getText (p->getDefaultValue(), 128).toRawUTF8());
    }
}

void printPrograms()
{
    const auto& list = qm::presets();
    for (size_t i = 0; i < list.size(); ++i)
        std::printf ("%zu \"%s\"\n", i, list[i].name);
}

// Works in a fixed order: read all options, generate, check the MIDI target, print, then write the
// file. Returns 0, or 1 when the target is refused or the write fails; a bad option throws
// UsageError instead.
int runRiff (const std::vector<std::string>& args)
{
    cli::RiffOptions o;
    bool json = false;
    std::string mid;
    for (size_t i = 0; i < args.size(); ++i)
    {
        // The shared riff options are tried first, and only what they decline is compared with
        // this command's own. The loop steps over one word at a time, so a word taken as a value
        // has to be skipped through i, or it would be read as an option next.
        if (cli::takeRiffOption (o, args, i))
            continue;
        if (args[i] == "--json")
            json = true;
        else if (args[i] == "--mid")
            mid = cli::valueOf (args, i);
        else
            throw cli::UsageError ("unknown option " + cli::quoted (args[i]) + " for riff; see `quillmor --help`");
    }
    // The generator's own defaults (all five amounts 0.5, seed 1), so that a riff named by its
    // settings alone is the same riff everywhere.
    const qm::GenParams p = o.apply (qm::GenParams {});
    const qm::Pattern riff = qm::generate (p);
    const int key = o.key.value_or (0);
    // The key counts semitones up from C, so A (9) gives 24 + 9 = 33.
    const int root = 24 + key; // the "Auto (host)" root at the default octave
    // An index outside the scale table falls back to 0. The listing and the MIDI file both use
    // this checked value, while the generator was given the settings as they came.
    const int scale = (p.scale >= 0 && p.scale < qm::kNumScales) ? p.scale : 0;
    // Checked before anything is printed, so a target that is refused leaves no listing on
    // standard output.
    if (! mid.empty())
        if (auto why = cli::checkOutputTarget (mid); ! why.empty())
        {
            std::fprintf (stderr, "quillmor: %s\n", why.c_str());
            return 1;
        }

    // With the MIDI file on standard output, no listing is mixed into it.
    const bool listing = mid != "-";
    // With --mid - neither branch runs, so --json then changes nothing.
    if (listing && json)
    {
        // The object is written piece by piece and closed after the loop. All four chords are
        // printed, even for a riff of one or two bars.
        std::printf ("{\"bars\":%d,\"chords\":[%d,%d,%d,%d],\"steps\":[", riff.bars, riff.chords[0], riff.chords[1],
                     riff.chords[2], riff.chords[3]);
        // The riff's own steps (16 a bar); a note also says its MIDI pitch as it sounds in the
        // key, an approach note's included, so that no one has to work it out from the raw fields.
        for (int i = 0; i < 16 * riff.bars && i < qm::kMaxSteps; ++i)
        {
            const auto& s = riff.steps[i];
            // The comma goes before each step but the first, which leaves none trailing. Nine
            // significant digits are enough to read the same float back.
            std::printf ("%s{\"on\":%d,\"accent\":%d,\"slide\":%d,\"degree\":%d,\"octave\":%d,\"length\":%d,\"lfoDiv\":%d,"
                         "\"velocity\":%.9g",
                         i ? "," : "", s.on, s.accent, s.slide, s.degree, s.octave, s.length, s.lfoDiv, (double) s.velocity);
            // Only a step whose on is exactly 1 has a pitch; a reader must expect both fields to
            // be absent elsewhere.
            if (s.on == 1)
                std::printf (",\"pitch\":%d,\"note\":\"%s\"", qm::stepPitch (riff, i, root, scale), cli::noteName (qm::stepPitch (riff, i, root, scale)).c_str());
            std::printf ("}");
        }
        std::printf ("]}\n");
    }
    else if (listing)
    {
        // Held to 0 to 15 for the name lookup: -3 reads entry 0 and 20 reads entry 15.
        const int style = p.style < 0 ? 0 : (p.style > 15 ? 15 : p.style);
        // The harmony by name, as the window and the host show it, and the chord of each bar.
        const auto harmonies = qm::harmonyChoices();
        // A harmony outside the list is shown as its number rather than looked up.
        const juce::String harmony = p.harmony >= 0 && p.harmony < harmonies.size() ? harmonies[p.harmony] : juce::String (p.harmony);
        std::printf ("%s riff, %d bar%s, seed %d, root %s, harmony \"%s\", chords %d %d %d %d\n", qm::styleNames()[style], riff.bars,
                     riff.bars == 1 ? "" : "s", p.seed, cli::noteName (root).c_str(), harmony.toRawUTF8(),
                     riff.chords[0], riff.chords[1], riff.chords[2], riff.chords[3]);
        std::printf ("step  beat  note  degree octave length accent slide wobble velocity\n");
        for (int i = 0; i < 16 * riff.bars; ++i)
        {
            const auto& s = riff.steps[i];
            // Bar, beat and sixteenth, each counted from 1: step 22 is bar 22 / 16 + 1 = 2, beat 6
            // / 4 + 1 = 2, sixteenth 2 + 1 = 3, so "2.2.3".
            const std::string beat = std::to_string (i / 16 + 1) + "." + std::to_string ((i % 16) / 4 + 1) + "." + std::to_string (i % 4 + 1);
            if (s.on != 1)
            {
                std::printf ("%4d  %-6s  .\n", i, beat.c_str());
                continue;
            }
            static const char* const divs[] = { "1/1", "1/2", "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" };
            // lfoDiv holds two kinds of value: -2 marks an approach note, and 0 to 7 pick a
            // division (4 gives "1/8T"). Anything else prints as a dash.
            const char* wob = s.lfoDiv == -2 ? "approach" : (s.lfoDiv >= 0 && s.lfoDiv <= 7 ? divs[s.lfoDiv] : "-");
            // The field widths line up with the header printed above the loop; change them
            // together.
            std::printf ("%4d  %-6s  %-4s  %6d %6d %6d %6s %5s %6s %8.3f\n", i, beat.c_str(),
                         cli::noteName (qm::stepPitch (riff, i, root, scale)).c_str(), s.degree, s.octave, s.length,
                         s.accent ? "x" : ".", s.slide ? "x" : ".", wob, (double) s.velocity);
        }
    }
    if (! mid.empty())
    {
        // The file is assembled in memory first, so writeWholeFile receives it complete and with
        // its size known.
        juce::MemoryOutputStream bytes;
        const int style = p.style < 0 ? 0 : (p.style > 15 ? 15 : p.style);
        // Uses the same root and scale as the listing. The final 1 asks for a type 1 MIDI file,
        // whose tracks play together.
        qm::riffToMidiFile (riff, root, scale, 0.8f, qm::swingOffsetSteps (0.0f, qm::styleSwingAmount (style))).writeTo (bytes, 1);
        // An empty string means success; anything else is the reason to print. By now the listing
        // is already out, so a failed write shows only in the message and the status.
        if (auto why = cli::writeWholeFile (mid, bytes.getData(), bytes.getDataSize()); ! why.empty())
        {
            std::fprintf (stderr, "quillmor: %s\n", why.c_str());
            return 1;
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // POSIX gives a newly opened file the lowest free descriptor. If standard output were closed,
    // that file could become descriptor 1 and receive what printf writes.
    cli::openMissingStandardDescriptors(); // before anything opens a file or a socket
    std::vector<std::string> args (argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        // Help that was asked for is a result, on standard output with status 0. A call with no
        // command is a usage error, so the same text goes to standard error with status 2.
        std::fputs (kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string cmd = args[0];
    cli::removeTemporaryFilesOnSignals();
    // Gives the preset library the command line's own register and forget functions, before any
    // command can save a preset.
    qm::PresetLibrary::watchTemporaryFiles ({ cli::registerTemporaryFile, cli::forgetTemporaryFile });
    // The commands compare whole words, as runRiff does with "--mid", so --mid=FILE has to become
    // two words first.
    const std::vector<std::string> rest = cli::splitInlineValues ({ args.begin() + 1, args.end() });
    // Answered before the command is chosen, so a request for help never starts a render or writes
    // a file.
    if (cli::asksForHelp (rest))
    {
        std::fputs (kUsage, stdout);
        return 0;
    }
    try
    {
        if (cmd == "params")
        {
            if (! rest.empty())
                throw cli::UsageError ("params takes no options");
            printParams();
            return 0;
        }
        if (cmd == "programs")
        {
            if (! rest.empty())
                throw cli::UsageError ("programs takes no options");
            printPrograms();
            return 0;
        }
        if (cmd == "presets")
            return cli::runPresets (rest);
        if (cmd == "save-preset")
            return cli::runSavePreset (rest);
        if (cmd == "riff")
            return runRiff (rest);
        if (cmd == "render")
            return cli::runRender (rest);
        if (cmd == "pack")
            return cli::runPack (rest);
        // Reached only when no name matched, since each branch above returns.
        throw cli::UsageError ("unknown command " + cli::quoted (cmd) + "; choose params, programs, presets, save-preset, riff, render or pack (see --help)");
    }
    catch (const cli::UsageError& e)
    {
        // Handlers are tried in order, so this one stands ahead of the general one to keep status
        // 2 for usage errors.
        std::fprintf (stderr, "quillmor: %s\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "quillmor: %s failed: %s\n", cmd.c_str(), e.what());
        return 1;
    }
    catch (...)
    {
        // What was thrown carries no message that can be read here, so only the command is named.
        std::fprintf (stderr, "quillmor: %s failed with an unexpected error\n", cmd.c_str());
        return 1;
    }
}
