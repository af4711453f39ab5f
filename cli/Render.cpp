/*
 * Turns `render` arguments into a checked RenderArgs, then sets up a processor, renders its riff
 * and writes up to three outputs: WAV, MIDI and state. Parsing only throws usage errors and opens
 * no output, so it can be run ahead of the render. The render step layers its settings from the
 * broadest to the narrowest, opens temporary files, streams the audio, and finishes all files
 * before it renames the first. The order matters, since later settings override earlier ones and
 * the MIDI needs the root note that the render reports. Failures come back as text, but a preset
 * name that cannot be resolved is thrown.
 */
#include "cli/Render.h"
#include "cli/Presets.h"
#include "plugin/PresetLibrary.h"
#include "cli/AtomicFile.h"
#include "plugin/StateReader.h"
#include "plugin/FactoryPresets.h"
#include "plugin/MidiExport.h"
#include "plugin/OfflineRender.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace cli
{
// Names are tried before indices, ignoring case, so a program whose name is a number would win
// over that index. The index counts from 0 and must lie inside the list; the comparison is made in
// long long, before the cast to int can cut anything off.
int parseProgram (const std::string& s)
    {
        const auto& list = qm::presets();
        for (size_t i = 0; i < list.size(); ++i)
            if (juce::String (list[i].name).equalsIgnoreCase (juce::String (s)))
                return (int) i;
        if (auto v = parseInteger (s); v && *v >= 0 && *v < (long long) list.size())
            return (int) *v;
        std::string names;
        for (size_t i = 0; i < list.size(); ++i)
            names += (i ? ", \"" : "\"") + std::string (list[i].name) + "\"";
        throw UsageError ("unknown program " + cli::quoted (s) + "; choose one of " + names + " or an index 0..23");
    }

// Options are read left to right, so a repeated one replaces its earlier value, except --set,
// which adds to a list. Rules that involve two options wait until the loop is done, as their order
// on the command line is free.
RenderArgs parseRenderArgs (const std::vector<std::string>& args)
    {
        RenderArgs r;
        for (size_t i = 0; i < args.size(); ++i)
        {
            // Stays bound to the option's own word while valueOf moves `i` on to the value. That
            // is why the messages below quote args[i] for the bad value, and `a` for an unknown
            // option.
            const std::string& a = args[i];
            // Riff options are taken first, so the chain below sees only words that this call has
            // not claimed.
            if (takeRiffOption (r.riff, args, i))
                continue;
            if (a == "--program") r.program = parseProgram (valueOf (args, i));
            else if (a == "--set")
            {
                // Read as a knob's text box reads it, but a value past the range is refused.
                const std::string& kv = valueOf (args, i);
                // Splits at the first '=' only: "output=-6 dB" gives the ID "output" and the text
                // "-6 dB", and a further '=' would stay in the text.
                const auto eq = kv.find ('=');
                if (eq == std::string::npos)
                    throw UsageError ("bad --set " + cli::quoted (kv) + "; write ID=VALUE, e.g. cutoff=1200, cutoff=2k or \"output=-6 dB\"");
                const std::string id = kv.substr (0, eq), text = kv.substr (eq + 1);
                // The list owns the parameters, and `p` below refers into it, so it has to live as
                // long as this branch.
                const auto parameters = qm::createParameters();
                const auto found = std::find_if (parameters.begin(), parameters.end(), [&id] (const auto& p) { return p->getParameterID() == juce::String (id); });
                if (found == parameters.end())
                    throw UsageError ("unknown parameter " + cli::quoted (id) + "; see `quillmor params` for the IDs");
                const auto& p = **found;
                // Unreadable text and a readable value outside the range are told apart, so each
                // gets its own message.
                const auto value = qm::parse::value (p, juce::String::fromUTF8 (text.c_str()));
                const std::string range = qm::parse::range (p).toStdString();
                if (! value)
                    throw UsageError ("bad --set " + cli::quoted (kv) + "; " + id + " takes " + range);
                if (! qm::parse::inRange (p, *value))
                    throw UsageError ("--set " + cli::quoted (kv) + " is out of range; " + id + " takes " + range);
                // Kept in the order given and applied in that order, so of two values for one ID
                // the later one stands.
                r.sets.emplace_back (id, *value);
            }
            else if (a == "--tempo")
            {
                auto v = parseNumber (valueOf (args, i));
                if (! v || *v < 20.0 || *v > 999.0)
                    throw UsageError ("bad tempo " + cli::quoted (args[i]) + "; give beats per minute from 20 to 999");
                r.tempo = *v;
            }
            else if (a == "--loops")
            {
                auto v = parseInteger (valueOf (args, i));
                // The range is tested on the wide integer before the cast, so a huge number cannot
                // wrap into a valid count.
                if (! v || *v < 1 || *v > 1000)
                    throw UsageError ("bad loop count " + cli::quoted (args[i]) + "; give an integer from 1 to 1000");
                r.loops = (int) *v;
            }
            else if (a == "--rate")
            {
                auto v = parseInteger (valueOf (args, i));
                if (! v || *v < 8000 || *v > 384000)
                    throw UsageError ("bad sample rate " + cli::quoted (args[i]) + "; give an integer from 8000 to 384000");
                r.rate = (double) *v;
            }
            else if (a == "--block")
            {
                auto v = parseInteger (valueOf (args, i));
                if (! v || *v < 1 || *v > 65536)
                    throw UsageError ("bad block size " + cli::quoted (args[i]) + "; give an integer from 1 to 65536");
                r.block = (int) *v;
            }
            else if (a == "--mode")
            {
                const std::string& m = valueOf (args, i);
                if (m != "auto" && m != "hold")
                    throw UsageError ("bad mode " + cli::quoted (m) + "; choose auto or hold");
                // Assigned both ways, so a later --mode auto undoes an earlier --mode hold.
                r.hold = m == "hold";
            }
            else if (a == "--quality")
            {
                const std::string& q = valueOf (args, i);
                if (q != "standard" && q != "hq" && q != "ultra")
                    throw UsageError ("bad quality " + cli::quoted (q) + "; choose standard, hq or ultra");
                // Left unset when the option is absent, which lets the quality of a loaded state
                // stand. The name has been checked, so the last case can only be ultra.
                r.quality = q == "standard" ? 0 : (q == "hq" ? 1 : 2);
            }
            else if (a == "--root") r.root = parseNote (valueOf (args, i));
            else if (a == "-o" || a == "--output") r.out = valueOf (args, i);
            else if (a == "--mid") r.mid = valueOf (args, i);
            else if (a == "--state") r.statePath = valueOf (args, i);
            else if (a == "--preset") r.preset = valueOf (args, i);
            else if (a == "--save-state") r.saveState = valueOf (args, i);
            else if (a == "--float") r.floatWav = true;
            else if (a == "--tail")
            {
                auto v = parseNumber (valueOf (args, i));
                // Written as "not inside the range", which also refuses NaN: every ordered
                // comparison with NaN is false.
                if (! v || ! (*v >= 0.0 && *v <= 600.0))
                    throw UsageError ("bad tail " + cli::quoted (args[i]) + "; give seconds from 0 to 600");
                r.tail = *v;
            }
            else
                throw UsageError ("unknown option " + cli::quoted (a) + " for render; see `quillmor render --help`");
        }
        // The printed summary does not count as an output, while "-" does.
        if (r.out.empty() && r.mid.empty() && r.saveState.empty())
            throw UsageError ("render needs an output: -o FILE.wav, --mid FILE.mid or --save-state FILE");
        // Tested after the loop because --root may come before --mode hold.
        if (r.root && ! r.hold)
            throw UsageError ("--root is the key that --mode hold holds; add --mode hold (the riff in Auto plays in --key)");
        return r;
    }

namespace
{
    // A relative path is taken from the current folder; an absolute one stays as it is.
    juce::File fileArg (const std::string& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }
} // namespace

// Arguments are parsed before JUCE starts, so a usage error leaves through the exception without
// that cost. A failed render prints its reason and returns 1.
int runRender (const std::vector<std::string>& args)
{
    const RenderArgs ra = parseRenderArgs (args);
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::string error;
    if (renderWith (ra, stdout, error) == 0)
        return 0;
    std::cerr << "quillmor: " << error << "\n";
    return 1;
}

// Returns 0, or 1 with the reason in `error`. It does not start JUCE, so the caller must have done
// so, as runRender does. A null `summary` means that no summary is printed. A UsageError from the
// preset lookup passes through to the caller.
int renderWith (const RenderArgs& ra, std::FILE* summary, std::string& error)
{
    auto failed = [&error] (const std::string& why) {
        error = why;
        return 1;
    };

    // Every output's folder and kind is checked before any work, so that a bad path never costs a
    // render or leaves some outputs written and others not.
    for (const auto* path : { &ra.out, &ra.mid, &ra.saveState })
        if (! path->empty())
            if (auto why = checkOutputTarget (*path); ! why.empty())
                return failed (why);
    // Each comparison adds 0 or 1: "-o - --mid -" gives 2 and is refused, as the two byte streams
    // would run together.
    if ((ra.out == "-") + (ra.mid == "-") + (ra.saveState == "-") > 1)
        return failed ("only one output can go to standard output ('-')");
    // Two outputs in one file would leave only the last; an output over an input destroys it.
    const std::pair<const std::string*, const char*> outputs[] = { { &ra.out, "-o" }, { &ra.mid, "--mid" }, { &ra.saveState, "--save-state" } };
    for (size_t i = 0; i < 3; ++i)
    {
        // Starting at i + 1 compares each pair once and never an output with itself.
        for (size_t j = i + 1; j < 3; ++j)
            if (sameFile (*outputs[i].first, *outputs[j].first))
                return failed (std::string (outputs[i].second) + " and " + outputs[j].second + " name the same file " + cli::quoted (*outputs[i].first));
        if (sameFile (*outputs[i].first, ra.statePath))
            return failed (std::string (outputs[i].second) + " " + cli::quoted (*outputs[i].first) + " is the state file it reads (--state)");
    }
    // Only a WAV is written: a name that says otherwise would hold a WAV under a false name.
    if (! ra.out.empty() && ra.out != "-" && ! juce::String (ra.out).endsWithIgnoreCase (".wav"))
        return failed ("-o writes a 24-bit or float WAV: give a file name that ends in .wav (or - for standard output), not "
                       + cli::quoted (ra.out));

    // The settings go on in layers, each over the last: saved state, --program, --preset, riff
    // options, mode and quality, then --set. Moving a step changes which one wins.
    auto proc = std::make_unique<QuillmorProcessor>();
    if (! ra.statePath.empty())
    {
        juce::MemoryBlock block;
        if (auto why = readSmallFile (ra.statePath, qm::StateLimits {}.maxText + 9, block); ! why.empty())
            return failed (why);
        if (auto why = proc->restoreState (block.getData(), block.getSize()); ! why.empty())
            return failed ("state file " + cli::quoted (ra.statePath) + " refused: " + why);
    }
    if (ra.program)
        proc->setCurrentProgram (*ra.program);
    // Set only when --preset names a factory program, so that the summary can show that program's
    // name.
    std::optional<int> presetProgram;
    if (! ra.preset.empty())
    {
        std::string presetFile;
        const int factory = findPreset (ra.preset, presetFile);
        if (factory >= 0)
        {
            proc->setCurrentProgram (factory);
            presetProgram = factory;
        }
        else
        {
            // This check cannot join the earlier ones, because the preset's path is known only
            // after the lookup. It still comes before any temporary file is opened.
            for (const auto& [path, option] : outputs)
                if (sameFile (*path, presetFile))
                    return failed (std::string (option) + " " + cli::quoted (*path) + " is the preset file it reads (--preset)");
            juce::MemoryBlock block;
            if (auto why = qm::PresetLibrary().read (presetFile, block); ! why.empty())
                return failed ("preset " + cli::quoted (ra.preset) + ": " + why);
            if (auto why = proc->loadPreset (block, false); ! why.empty())
                return failed ("preset " + cli::quoted (ra.preset) + " refused: " + why);
        }
    }

    const auto& o = ra.riff;
    // Only options that were given are applied; the others keep what the state, program or preset
    // has set.
    if (o.style) proc->setParam (qm::ID::style, (float) *o.style);
    if (o.scale) proc->setParam (qm::ID::scale, (float) *o.scale);
    if (o.harmony) proc->setParam (qm::ID::harmony, (float) *o.harmony);
    // The parameter holds a choice index, not the number of bars: 1 becomes 0, 2 becomes 1, and
    // the remaining choice becomes 2.
    if (o.bars) proc->setParam (qm::ID::bars, *o.bars == 1 ? 0.0f : (*o.bars == 2 ? 1.0f : 2.0f));
    if (o.key) proc->setParam (qm::ID::key, (float) *o.key);
    if (o.density) proc->setParam (qm::ID::density, *o.density);
    if (o.octaves) proc->setParam (qm::ID::octaves, *o.octaves);
    if (o.slides) proc->setParam (qm::ID::slides, *o.slides);
    if (o.accents) proc->setParam (qm::ID::accents, *o.accents);
    if (o.complexity) proc->setParam (qm::ID::complexity, *o.complexity);
    // Unlike the riff options, this is set even when --mode was not given, so the play mode of a
    // loaded state or preset is replaced here.
    proc->setParam (qm::ID::playMode, ra.hold ? 0.0f : 2.0f);
    if (ra.quality)
        proc->setQuality (*ra.quality);
    // After all named options, so a --set of the same parameter overrides them.
    for (const auto& [id, value] : ra.sets)
        proc->setParam (id.c_str(), (float) value);
    // Settings that shape the riff take effect as at a timer tick; a style index outside the
    // parameter's range still reaches the generator as given.
    if (o.seed || proc->takeRegenRequest())
    {
        // Starts from the processor's current settings and changes only what was asked for:
        // without --seed, the riff is written again with the seed already there.
        auto gp = proc->riff().genParams();
        if (o.seed)
            gp.seed = *o.seed;
        // --set comes last: a style set there is the one the riff is written in.
        const bool styleSetLater = std::any_of (ra.sets.begin(), ra.sets.end(), [] (const auto& kv) { return kv.first == qm::ID::style; });
        // The style is passed directly only when no --set names it. With both, gp keeps the style
        // read from the processor, which already has the --set value.
        if (o.style && ! styleSetLater)
            gp.style = *o.style;
        proc->riff().regenerate (gp); // as every riff is made: locked steps kept
    }

    // The outputs of one run appear together or not at all: each gets its temporary file before
    // anything is rendered (so a folder that cannot be written costs nothing), and they are
    // renamed into place only when every one of them is whole.
    const bool toStdout = ra.out == "-";
    // Bytes of a WAV, MIDI or state and the text of the summary must not share standard output, or
    // the reader would get a damaged file.
    const bool summaryToStderr = toStdout || ra.mid == "-" || ra.saveState == "-";
    // Declared before the stream and the writer, so on an early return the writer goes first,
    // while the file it writes to still exists.
    AtomicFile file, midFile, stateFile;
    std::vector<AtomicFile*> files; // the outputs that go to files, not to standard output
    // Pairs each file with its path. Those without a path, or with "-", stay unopened and out of
    // `files`, so the finishing loops never touch them.
    for (auto [f, path] : { std::pair { &file, &ra.out }, std::pair { &midFile, &ra.mid }, std::pair { &stateFile, &ra.saveState } })
        if (! path->empty() && *path != "-")
        {
            if (auto why = f->open (*path); ! why.empty())
                return failed (why);
            files.push_back (f);
        }

    if (! ra.saveState.empty())
    {
        // Taken once all settings are in place but before the render, so the saved state holds
        // what the render starts from.
        juce::MemoryBlock state;
        proc->getStateInformation (state);
        if (ra.saveState == "-")
        {
            if (auto why = writeWholeFile ("-", state.getData(), state.getSize()); ! why.empty())
                return failed (why);
        }
        else
            stateFile.write (state.getData(), state.getSize()); // checked when it is finished
    }

    // Stream block by block: long renders never sit in memory, on standard output neither.
    std::unique_ptr<juce::OutputStream> stream;
    // A second, non-owning pointer to the stream, used to ask about write errors. It dangles once
    // the writer is destroyed.
    PipeWavStream* pipe = nullptr;
    if (toStdout)
    {
        auto p = std::make_unique<PipeWavStream>();
        pipe = p.get();
        stream = std::move (p);
    }
    else if (ra.out.empty())
        stream = std::make_unique<DiscardStream>(); // the MIDI and the summary still come from the render
    else
        stream = std::make_unique<AtomicFileStream> (file);
    juce::WavAudioFormat wav;
    // Two channels, at 32 bits for --float and 24 otherwise. The stream is passed as a raw pointer
    // and still belongs to the unique_ptr, which frees it if no writer is made.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), ra.rate, 2, ra.floatWav ? 32 : 24, {}, 0));
    if (writer == nullptr)
        return failed ("cannot write a WAV file to " + cli::quoted (ra.out));
    // Must follow the null check: released earlier, the stream would leak on failure; not released
    // at all, it would be deleted twice.
    stream.release(); // the writer owns it now

    OfflineRenderSpec spec;
    spec.tempo = ra.tempo;
    spec.rate = ra.rate;
    spec.loops = ra.loops;
    spec.block = ra.block;
    spec.hold = ra.hold;
    spec.root = ra.root;
    spec.tail = ra.tail;
    const bool discarded = ra.out.empty();
    // The callback tells the render whether its audio output has failed, from the pipe or from the
    // file. With no WAV asked for it answers false. The references it captures are locals that
    // outlive the call.
    const auto result = renderRiff (*proc, spec, *writer, [&file, pipe, discarded] { return pipe != nullptr ? pipe->failed() : ! discarded && file.failed(); });
    // The root comes from the result and not from the options, where it may be unset; the MIDI
    // file and the summary both use it.
    const int bars = result.bars, key = result.key, root = result.root;
    // Their difference is the tail: 480000 riff samples out of 528000 rendered at 48000 Hz are
    // shown as a 1.00 s tail, 11.00 s in all.
    const auto riffSamples = result.riffSamples, rendered = result.rendered;
    // Shown in decibels, so 1.0 is 0.0 and 0.5 is about -6.0. Silence is given as minus infinity
    // without taking the logarithm of zero.
    const float peak = result.peak;
    if (toStdout)
    {
        // The failure and its error number are read before the writer is reset, because the reset
        // deletes the pipe they come from.
        const bool pipeFailed = pipe->failed();
        const int err = pipe->errorNumber();
        writer.reset(); // the pipe cannot seek back: the header keeps its unknown sizes
        if (pipeFailed)
            return failed (std::string ("writing to standard output failed: ") + std::strerror (err));
    }
    else
        writer.reset(); // completes the header

    // Written after the render, whose result supplies the root. Scale, gate and swing are read
    // from the processor, so they include every layer of settings.
    if (! ra.mid.empty())
    {
        const int scale = (int) proc->param (qm::ID::scale);
        juce::MemoryOutputStream bytes;
        qm::riffToMidiFile (proc->riff().pattern, root, scale, proc->param (qm::ID::gate), proc->swingSteps()).writeTo (bytes, 1);
        if (ra.mid == "-")
        {
            // Standard output has no later finishing step, so its error is checked at once; a
            // failed write to the file is reported when it is finished.
            if (auto why = writeWholeFile ("-", bytes.getData(), bytes.getDataSize()); ! why.empty())
                return failed (why);
        }
        else
            midFile.write (bytes.getData(), bytes.getDataSize());
    }

    // Every file whole and on disk first; only then are they renamed into place.
    for (auto* f : files)
        if (auto why = f->finish(); ! why.empty())
            return failed (why); // the others are discarded with them
    for (auto* f : files)
        if (auto why = f->publish(); ! why.empty())
            return failed (why);

    // Kept within 0 to 15 for the name lookup only: a style of 20 would be shown under the name of
    // style 15, and the riff is not changed.
    const int style = juce::jlimit (0, 15, (int) proc->param (qm::ID::style));
    // Indexed by the key reduced to one octave. The second % 12 handles negative keys: -1 gives
    // 11, "B", and 14 gives 2, "D".
    const char* const keys[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // A factory program chosen by --preset was loaded after --program, so its name is the one
    // shown. A user preset is shown by the name typed for it.
    const auto shownProgram = presetProgram ? presetProgram : ra.program;
    const juce::String programName = ! ra.preset.empty() && ! presetProgram ? juce::String (ra.preset)
                                     : shownProgram ? juce::String (qm::presets()[(size_t) *shownProgram].name)
                                     : (ra.statePath.empty() ? juce::String ("(parameters)") : juce::String ("(saved state)"));
    // With an output on standard output, the summary goes to standard error.
    if (summary != nullptr)
        std::fprintf (summaryToStderr ? stderr : summary, "Rendered program \"%s\", style %s, key %s, seed %d, at %.6g BPM: %d loop%s of %d bar%s plus a %.2f s tail, "
                 "%.2f s in all, %s%s%s, peak %.1f dBFS (true peak %.1f dBTP), to %s%s%s%s%s.\n",
                 programName.toRawUTF8(), qm::styleNames()[style], keys[((key % 12) + 12) % 12], (int) proc->riff().seed(), ra.tempo,
                 ra.loops, ra.loops == 1 ? "" : "s", bars, bars == 1 ? "" : "s", (double) (rendered - riffSamples) / ra.rate,
                 (double) rendered / ra.rate,
                 ra.hold ? ("held key " + noteName (root)).c_str() : "host transport (Auto)",
                 proc->quality() != 0 ? ", quality " : "", proc->quality() != 0 ? QuillmorProcessor::qualityName (proc->quality()) : "",
                 peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -INFINITY,
                 result.truePeak > 0.0f ? 20.0 * std::log10 ((double) result.truePeak) : -INFINITY,
                 toStdout ? "standard output" : ra.out.empty() ? "(no WAV)" : fileArg (ra.out).getFullPathName().toRawUTF8(),
                 ra.mid.empty() ? "" : ", MIDI to ", ra.mid.empty() ? "" : (ra.mid == "-" ? "standard output" : fileArg (ra.mid).getFullPathName().toRawUTF8()),
                 ra.saveState.empty() ? "" : ", state to ",
                 ra.saveState.empty() ? "" : (ra.saveState == "-" ? "standard output" : fileArg (ra.saveState).getFullPathName().toRawUTF8()));
    return 0;
}
} // namespace cli
