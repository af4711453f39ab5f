// quillmor-validate: loads a built Quillmor.vst3 or Quillmor.lv2 through the framework's hosting
// classes, as a host would, and checks what a release is judged by. It links none of the
// plug-in's code. One line per check; the exit status is non-zero on any failure.
#include "Allocations.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <dlfcn.h>
#include <iostream>
#include <link.h>
#include <thread>

namespace
{
int failures = 0;

void report (bool ok, const juce::String& what, const juce::String& detail = {})
{
    failures += ok ? 0 : 1;
    std::cout << (ok ? "PASS  " : "FAIL  ") << what << (detail.isEmpty() ? "" : ": " + detail) << std::endl;
}

// What the output of a stretch of rendering looked like.
struct Audit
{
    float peak = 0.0f;
    long long nonFinite = 0, denormal = 0, overFullScale = 0;

    void take (const juce::AudioBuffer<float>& b, int n)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = b.getSample (ch, i);
                if (! std::isfinite (v))
                    ++nonFinite;
                else
                {
                    const float a = std::abs (v);
                    denormal += (a != 0.0f && a < FLT_MIN) ? 1 : 0;
                    overFullScale += a > 1.0f ? 1 : 0;
                    peak = std::max (peak, a);
                }
            }
    }
    bool clean() const { return nonFinite == 0 && denormal == 0 && overFullScale == 0; }
    juce::String text() const
    {
        return "peak " + juce::String (peak, 4) + ", " + juce::String (nonFinite) + " non-finite, " + juce::String (denormal)
               + " denormal, " + juce::String (overFullScale) + " over full scale";
    }
};

// A transport the soak and the state checks move by hand.
struct PlayHead : juce::AudioPlayHead
{
    std::atomic<double> bpm { 120.0 }, ppq { 0.0 };
    std::atomic<bool> playing { false };
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm.load());
        info.setPpqPosition (ppq.load());
        info.setIsPlaying (playing.load());
        return info;
    }
};

struct Plugin
{
    juce::AudioPluginFormat* format = nullptr;
    juce::PluginDescription description;
    juce::String binaryName; // how the plug-in's own code is named among the loaded objects
    juce::File bundle;

    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 48000.0, int block = 512) const
    {
        juce::String error;
        auto p = format->createInstanceFromDescription (description, rate, block, error);
        if (p == nullptr)
            report (false, "load an instance", error);
        return p;
    }
};

juce::String realPath (const juce::String& path)
{
    char* real = ::realpath (path.toRawUTF8(), nullptr);
    const juce::String s (real != nullptr ? juce::String (real) : path);
    std::free (real);
    return s;
}

// Loaded objects that carry the name of one of the bundle's libraries but were loaded from
// somewhere else: a second copy in one process, whose code can be unloaded while threads it
// started still run. Empty when every copy is the bundle's own.
juce::StringArray straysOf (const juce::File& bundle)
{
    juce::StringArray loaded, strays, names;
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
                static_cast<juce::StringArray*> (data)->add (info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const auto& f : bundle.findChildFiles (juce::File::findFiles, true, "*.so"))
        names.addIfNotAlreadyThere (f.getFileName());
    const auto root = realPath (bundle.getFullPathName()) + "/";
    for (const auto& path : loaded)
        if (names.contains (path.fromLastOccurrenceOf ("/", false, false)) && ! realPath (path).startsWith (root))
            strays.add (path);
    return strays;
}

// The wrappers add parameters of their own (bypass, program, MIDI controllers): leave those alone.
bool isOurs (juce::AudioProcessorParameter& p)
{
    const auto name = p.getName (64);
    return p.isAutomatable() && name != "Bypass" && name != "Program" && ! name.startsWith ("MIDI CC");
}

std::vector<juce::AudioProcessorParameter*> ours (juce::AudioPluginInstance& p)
{
    std::vector<juce::AudioProcessorParameter*> list;
    for (auto* param : p.getParameters())
        if (isOurs (*param))
            list.push_back (param);
    return list;
}

juce::AudioProcessorParameter* named (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

void prepare (juce::AudioPluginInstance& p, double rate, int block)
{
    p.releaseResources();
    p.setPlayConfigDetails (0, 2, rate, block);
    p.prepareToPlay (rate, block);
}

// processBlock with the allocation watch on, once the first blocks after a prepare are past.
struct Renderer
{
    juce::AudioPluginInstance& p;
    int blocksSincePrepare = 0;
    static constexpr int kWarmUpBlocks = 8;

    void process (juce::AudioBuffer<float>& buf, juce::MidiBuffer& midi)
    {
        const bool watch = ++blocksSincePrepare > kWarmUpBlocks;
        alloc::watchThisThread (watch);
        p.processBlock (buf, midi);
        alloc::watchThisThread (false);
    }
};

// Renders `seconds` of a riff played from a MIDI note in blocks of `block` (or random sizes up to
// it), on the calling thread. `between` runs before each block.
Audit renderRiff (juce::AudioPluginInstance& p, double rate, int block, double seconds, bool randomSizes = false,
                  int bufferSize = -1, const std::function<void (int)>& between = {})
{
    Audit audit;
    Renderer r { p };
    juce::AudioBuffer<float> buf (2, bufferSize > 0 ? bufferSize : block);
    juce::Random random (7);
    const auto total = (long long) (seconds * rate);
    long long done = 0;
    for (int b = 0; done < total; ++b)
    {
        const int n = randomSizes ? 1 + random.nextInt (block) : buf.getNumSamples();
        juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, n);
        view.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        if (between)
            between (b);
        r.process (view, midi);
        audit.take (view, n);
        done += n;
    }
    return audit;
}

// Renders on the calling thread until `stop`, a key going down now and then, as an audio thread would.
Audit renderUntil (juce::AudioPluginInstance& p, int block, const std::atomic<bool>& stop)
{
    Audit audit;
    Renderer r { p };
    juce::AudioBuffer<float> buf (2, block);
    for (int b = 0; ! stop.load(); ++b)
    {
        buf.clear();
        juce::MidiBuffer midi;
        if (b % 400 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (b / 400) % 12, (juce::uint8) 100), 0);
        r.process (buf, midi);
        audit.take (buf, block);
    }
    return audit;
}

// ---------------------------------------------------------------------------------------------

void checkIdentity (const Plugin& plug)
{
    auto p = plug.create();
    if (p == nullptr)
        return;
    const auto& d = plug.description;
    report (d.name == "Quillmor" && d.isInstrument, "identity: an instrument named Quillmor", d.name);
    report (p->acceptsMidi() && p->producesMidi() && p->getTotalNumOutputChannels() == 2
                && p->getTotalNumInputChannels() == 0,
            "buses: MIDI in and out (the riff as live MIDI), stereo out, no audio in");
    if (d.pluginFormatName == "VST3") // LV2 has no way to report a tail
    {
        // The tail follows the Release: about half a second at its default of 80 ms, and past
        // the 4.7 s that the longest Release rings for.
        const double atDefault = p->getTailLengthSeconds();
        double atLongest = 0.0;
        if (auto* release = named (*p, "Release"))
        {
            release->setValueNotifyingHost (1.0f);
            atLongest = p->getTailLengthSeconds();
            release->setValueNotifyingHost (release->getDefaultValue());
        }
        report (atDefault > 0.3 && atDefault < 1.0 && atLongest >= 4.7, "a tail that follows the Release",
                juce::String (atDefault, 2) + " s at 80 ms, " + juce::String (atLongest, 2) + " s at 2 s");
    }
    const auto list = ours (*p);
    report (list.size() == 52, "52 parameters of its own", juce::String ((int) list.size()));
    bool allNamed = true;
    for (auto* name : { "Style", "Cutoff", "Wobble > Growl", "Output" })
        allNamed = allNamed && named (*p, name) != nullptr;
    report (allNamed, "parameters found by their names");
    if (auto* cutoff = named (*p, "Cutoff"); cutoff != nullptr && d.pluginFormatName == "VST3") // LV2 hosts format values themselves
        report (cutoff->getCurrentValueAsText() == "900 Hz", "cutoff shows its own text", cutoff->getCurrentValueAsText());
    report (p->getNumPrograms() == 24, "24 programs", juce::String (p->getNumPrograms()));
    const auto strays = straysOf (plug.bundle);
    report (strays.isEmpty(), "runs from the bundle under test, no other copy loaded", strays.joinIntoString (", "));
}

void checkRatesAndBlocks (const Plugin& plug)
{
    auto p = plug.create();
    if (p == nullptr)
        return;
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int block : { 1, 32, 512, 4096 })
        {
            prepare (*p, rate, block);
            const auto a = renderRiff (*p, rate, block, block == 1 ? 0.25 : 0.6);
            report (a.clean() && a.peak > 1e-3f,
                    "render " + juce::String ((int) rate) + " Hz, blocks of " + juce::String (block) + ": riff heard, clean",
                    a.text());
        }
    if (plug.description.pluginFormatName == "VST3")
    {
        // VST3 makes maxSamplesPerBlock a hard limit, and the framework's VST3 wrapper sizes its
        // channel buffers by it: a larger block overruns them before the plug-in sees it.
        std::cout << "SKIP  render blocks twice the prepared size: VST3 forbids blocks above the prepared size" << std::endl;
    }
    else
    {
        prepare (*p, 48000, 256);
        const auto twice = renderRiff (*p, 48000, 512, 1.0);
        report (twice.clean() && twice.peak > 1e-3f, "render blocks twice the prepared size", twice.text());
    }
    prepare (*p, 48000, 512);
    const auto a = renderRiff (*p, 48000, 512, 2.0, true);
    report (a.clean() && a.peak > 1e-3f, "render blocks of random sizes", a.text());
}

std::vector<float> renderTake (juce::AudioPluginInstance& p, int blocks)
{
    prepare (p, 48000, 512);
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        buf.clear();
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 110), 0);
        p.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        out.insert (out.end(), buf.getReadPointer (1), buf.getReadPointer (1) + 512);
    }
    return out;
}

void checkState (const Plugin& plug)
{
    auto a = plug.create();
    auto b = plug.create();
    if (a == nullptr || b == nullptr)
        return;
    a->setCurrentProgram (6);
    if (auto* cutoff = named (*a, "Cutoff"))
        cutoff->setValueNotifyingHost (0.37f);
    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    b->getStateInformation (again);
    report (saved == again, "state: save, restore, save gives the same bytes", juce::String ((int) saved.getSize()) + " bytes");

    // Both from the same start: a fresh instance restored from the state renders what the original does.
    auto c = plug.create();
    if (c == nullptr)
        return;
    c->setStateInformation (saved.getData(), (int) saved.getSize());
    b = plug.create();
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto tb = renderTake (*b, 150), tc = renderTake (*c, 150);
    float peak = 0.0f;
    for (float v : tb)
        peak = std::max (peak, std::abs (v));
    report (tb == tc && peak > 1e-3f, "state: two restored instances render the same from the same start",
            "peak " + juce::String (peak, 4));

    // Restores on the message thread while another thread renders.
    prepare (*a, 48000, 256);
    std::atomic<bool> stop { false };
    Audit audit;
    std::thread audio ([&] { audit = renderUntil (*a, 256, stop); });
    juce::MemoryBlock other;
    b->setCurrentProgram (17);
    b->getStateInformation (other);
    // Random bytes too, where they reach the plug-in: an LV2 host parses the state itself.
    const int kinds = plug.description.pluginFormatName == "VST3" ? 3 : 2;
    juce::MemoryBlock junk (2048);
    juce::Random random (3);
    for (int i = 0; i < 60; ++i)
    {
        const auto& s = i % kinds == 0 ? saved : (i % kinds == 1 ? other : junk);
        if (i % kinds == 2)
            random.fillBitsRandomly (junk.getData(), junk.getSize());
        a->setStateInformation (s.getData(), (int) s.getSize());
        juce::Thread::sleep (5);
    }
    stop.store (true);
    audio.join();
    report (audit.clean(), "state: restores on the message thread while another thread renders", audit.text());
}

void checkParametersAndPrograms (const Plugin& plug)
{
    auto p = plug.create();
    if (p == nullptr)
        return;
    const auto params = ours (*p);
    juce::Random random (11);
    prepare (*p, 48000, 32);
    auto a = renderRiff (*p, 48000, 32, 3.0, false, -1, [&] (int) {
        for (auto* param : params)
            param->setValue (random.nextFloat());
    });
    report (a.clean(), "parameters: every one random every 32 samples while rendering", a.text());

    prepare (*p, 48000, 128);
    std::atomic<bool> stop { false };
    std::thread automation ([&] {
        juce::Random r (1);
        while (! stop.load())
            for (auto* param : params)
                param->setValue (r.nextFloat());
    });
    a = renderRiff (*p, 48000, 128, 3.0);
    stop.store (true);
    automation.join();
    report (a.clean(), "parameters: set from a second thread while rendering", a.text());

    // Programs from the message thread while another thread renders: each in turn, then at random.
    for (auto* param : params)
        param->setValue (param->getDefaultValue());
    prepare (*p, 48000, 256);
    stop.store (false);
    Audit audit;
    std::thread audio ([&] { audit = renderUntil (*p, 256, stop); });
    const int n = p->getNumPrograms();
    for (int i = 0; i < n + 40; ++i)
    {
        p->setCurrentProgram (i < n ? i : random.nextInt (n));
        juce::Thread::sleep (15);
    }
    stop.store (true);
    audio.join();
    report (audit.clean(), "programs: each in turn, then at random, while rendering", audit.text());
}

// Hosts keep X errors from ending the process. Two copies of the framework share one Xlib here,
// the validator's and the plug-in's, and each installs and removes its own handler as its windows
// come and go, so the validator puts a non-fatal one back around every editor.
void keepXErrorsNonFatal()
{
    using Handler = int (*) (void*, void*);
    static auto* setHandler = [] {
        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return x11 != nullptr ? reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")) : nullptr;
    }();
    if (setHandler != nullptr)
        setHandler ([] (void*, void*) { return 0; });
}

void checkEditor (const Plugin& plug)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        report (false, "editor: needs a display (run under Xvfb)");
        return;
    }
    auto p = plug.create();
    if (p == nullptr)
        return;
    prepare (*p, 48000, 256);
    std::atomic<bool> stop { false };
    Audit audit;
    std::thread audio ([&] { audit = renderUntil (*p, 256, stop); });
    int shown = 0;
    for (int i = 0; i < 10; ++i)
    {
        keepXErrorsNonFatal();
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        keepXErrorsNonFatal();
        if (editor == nullptr)
            continue;
        juce::DocumentWindow window ("Quillmor", juce::Colours::black, 0, true);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        shown += editor->getWidth() == 1200 && editor->getHeight() == 800 ? 1 : 0;
        if (i == 0)
        {
            const auto strays = straysOf (plug.bundle);
            report (strays.isEmpty(), "editor: runs from the bundle under test, no other copy loaded", strays.joinIntoString (", "));
        }
        // Hidden first, and the queue drained, while the editor still exists: the framework's
        // X11 embedding answers a window-manager event with a callback that must run before
        // the embedding component is gone.
        window.setVisible (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        window.clearContentComponent();
        p->editorBeingDeleted (editor.get());
        editor.reset();
        keepXErrorsNonFatal();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }
    stop.store (true);
    audio.join();
    report (shown == 10, "editor: created, shown at 1200 x 800 and destroyed 10 times", juce::String (shown) + " of 10");
    report (audit.clean() && audit.peak > 1e-3f, "editor: rendering meanwhile stays clean", audit.text());
}

// Allocations inside processBlock seen during each check: the plug-in's own code must make none.
// The framework's plug-in wrappers are reported apart: they are not this project's code.
struct AllocationTally
{
    juce::StringArray ours, framework;
    size_t ourCount = 0, frameworkCount = 0, total = 0;
    juce::String firstOurs, firstFramework;

    void take (const juce::String& check, const Plugin& plug)
    {
        const auto s = alloc::split (plug.binaryName.toRawUTF8(), { "QuillmorProcessor", "qm::", "qmui::", "QuillmorEditor" });
        total += alloc::count();
        ourCount += s.ours;
        frameworkCount += s.framework;
        if (s.ours > 0)
            ours.add (check + ": " + juce::String ((int) s.ours));
        if (s.framework > 0)
            framework.add (check + ": " + juce::String ((int) s.framework));
        if (firstOurs.isEmpty())
            firstOurs = s.firstOurs;
        if (firstFramework.isEmpty())
            firstFramework = s.firstFramework;
        alloc::reset();
    }
};
AllocationTally tally;

void checkAllocations()
{
    if (! alloc::enabled())
    {
        std::cout << "SKIP  no allocation in processBlock: not counted in a sanitized build" << std::endl;
        return;
    }
    report (tally.ourCount == 0, "no allocation in the plug-in's processBlock after the first blocks (every check above)",
            juce::String ((int) tally.ourCount) + (tally.ourCount > 0 ? " (" + tally.ours.joinIntoString ("; ") + "), first in:\n" + tally.firstOurs : ""));
    if (tally.frameworkCount > 0)
        std::cout << "NOTE  the framework's plug-in wrapper allocated " << (int) tally.frameworkCount << " time(s) on the audio thread ("
                  << tally.framework.joinIntoString ("; ") << "), first in:\n" << tally.firstFramework << std::flush;
}

// Minutes of audio with everything a session throws at a plug-in, then every key up: nothing hangs.
void checkSoak (const Plugin& plug, double seconds)
{
    auto p = plug.create();
    if (p == nullptr)
        return;
    PlayHead head;
    p->setPlayHead (&head);
    const double rate = 48000.0;
    const int block = 256;
    prepare (*p, rate, block);
    const auto params = ours (*p);
    juce::Random random (2024);
    Audit audit;
    Renderer r { *p };
    juce::AudioBuffer<float> buf (2, block);
    const auto blocks = (long long) (seconds * rate / block);
    int wheel = 8192;
    // The riff as live MIDI, as the host receives it: one note off for every note on.
    std::map<int, int> sounding;
    int liveOns = 0;
    bool livePaired = true;
    auto takeMidi = [&] (const juce::MidiBuffer& out) {
        for (const auto meta : out)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOn())
            {
                ++liveOns;
                livePaired = livePaired && ++sounding[m.getNoteNumber()] == 1;
            }
            else if (m.isNoteOff())
                livePaired = livePaired && --sounding[m.getNoteNumber()] == 0;
            else
                livePaired = false; // nothing but the riff's notes comes out
        }
    };
    for (long long b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        const int dice = random.nextInt (1000);
        if (dice < 4)
            p->setCurrentProgram (random.nextInt (p->getNumPrograms()));
        for (int k = random.nextInt (3); k > 0; --k)
            params[(size_t) random.nextInt ((int) params.size())]->setValue (random.nextFloat());
        if (dice >= 10 && dice < 30) // a storm: many note-ons and no note-offs
            for (int k = 0; k < 40; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), random.nextInt (128), (juce::uint8) (1 + random.nextInt (127))),
                               random.nextInt (block));
        if (dice >= 30 && dice < 45)
            for (int k = 0; k < 8; ++k)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, random.nextBool() ? 120 : 123, 0), random.nextInt (block));
        if (dice >= 45 && dice < 60)
            midi.addEvent (juce::MidiMessage::noteOff (1, random.nextInt (128)), random.nextInt (block));
        wheel = (wheel + 613) % 16384; // a sweep that never stops
        midi.addEvent (juce::MidiMessage::pitchWheel (1, wheel), 0);
        if (dice >= 60 && dice < 64)
            head.playing = ! head.playing.load();
        if (dice >= 64 && dice < 67)
            head.ppq = random.nextDouble() * 400.0; // a jump
        if (dice == 67)
            head.bpm = 60.0 + random.nextInt (140);
        buf.clear();
        r.process (buf, midi);
        takeMidi (midi);
        audit.take (buf, block);
        if (head.playing.load())
            head.ppq = head.ppq.load() + block / rate * head.bpm.load() / 60.0;
    }
    report (audit.clean(), "soak: " + juce::String (seconds, 0) + " s of programs, automation, MIDI storms and transport moves",
            audit.text());

    // The last key goes up: every setting back to its default (a short release, "Hold key"),
    // the transport stopped, a note-off for every note and all-notes-off on every channel.
    for (auto* param : params)
        param->setValue (param->getDefaultValue());
    head.playing = false;
    juce::MidiBuffer offs;
    for (int ch = 1; ch <= 16; ++ch)
    {
        for (int n = 0; n < 128; ++n)
            offs.addEvent (juce::MidiMessage::noteOff (ch, n), 0);
        offs.addEvent (juce::MidiMessage::allNotesOff (ch), 0);
    }
    Audit tail;
    juce::MidiBuffer none;
    for (int b = 0; b < (int) (4.0 * rate / block); ++b)
    {
        buf.clear();
        none.clear(); // a fresh buffer each block, as a host gives: the plug-in's MIDI comes back in it
        r.process (buf, b == 0 ? offs : none);
        takeMidi (b == 0 ? offs : none);
        if (b >= (int) (3.0 * rate / block))
            tail.take (buf, block);
    }
    report (tail.clean() && tail.peak < 1e-5f, "soak: silent within 3 s of the last note-off", tail.text());
    bool noneLeft = true;
    for (const auto& kv : sounding)
        noneLeft = noneLeft && kv.second == 0;
    report (livePaired && noneLeft && liveOns > 0, "soak: the riff's live MIDI out, every note on with its note off, none left sounding",
            juce::String (liveOns) + " note ons");
    p->setPlayHead (nullptr);
}

juce::File scratch; // the validator's own folder, removed at the end (links only, never followed)

bool findPlugin (const juce::File& bundle, Plugin& plug, juce::OwnedArray<juce::AudioPluginFormat>& formats)
{
    if (bundle.getFileExtension() == ".vst3")
    {
        auto* f = formats.add (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> types;
        f->findAllTypesForFile (types, bundle.getFullPathName());
        if (types.size() != 1)
            return false;
        plug = { f, *types[0], bundle.getFileName(), bundle };
        return true;
    }
    if (bundle.getFileExtension() == ".lv2")
    {
        // The framework's LV2 host scans the default folders, ~/.lv2 among them, as it starts. An
        // installed copy there would stand in for the bundle under test while the UI came from
        // this one: two copies of one library in one process. So while the format starts, home
        // is a folder whose .lv2 holds nothing but a link to the bundle under test.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qm-validate", "");
        scratch = home;
        const auto lv2 = home.getChildFile (".lv2");
        lv2.createDirectory();
        bundle.createSymbolicLink (lv2.getChildFile (bundle.getFileName()), true);
        const char* realHome = std::getenv ("HOME");
        const std::string savedHome = realHome != nullptr ? realHome : "";
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        auto* f = formats.add (new juce::LV2PluginFormat());
        if (realHome != nullptr)
            setenv ("HOME", savedHome.c_str(), 1);
        else
            unsetenv ("HOME");
        // Every plug-in the format found; system folders may hold others than ours.
        for (const auto& uri : f->searchPathsForPlugins ({}, true))
        {
            juce::OwnedArray<juce::PluginDescription> types;
            f->findAllTypesForFile (types, uri);
            if (types.size() == 1 && types[0]->name == "Quillmor")
            {
                plug = { f, *types[0], bundle.getFileName(), bundle };
                return true;
            }
        }
        return false;
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    double soakSeconds = 30.0;
    const int soakAt = args.indexOf ("--soak-seconds");
    if (soakAt >= 0 && soakAt + 1 < args.size())
    {
        soakSeconds = juce::jlimit (1.0, 86400.0, args[soakAt + 1].getDoubleValue());
        args.removeRange (soakAt, 2);
    }
    const bool noEditor = args.contains ("--no-editor");
    args.removeString ("--no-editor");
    if (args.size() != 1 || args[0].startsWith ("-"))
    {
        std::cerr << "usage: quillmor-validate [--soak-seconds S] [--no-editor] PATH/Quillmor.vst3|PATH/Quillmor.lv2\n";
        return 2;
    }
    alloc::warmUp();
    juce::ScopedJuceInitialiser_GUI init;
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    juce::OwnedArray<juce::AudioPluginFormat> formats;
    Plugin plug;
    if (! findPlugin (bundle, plug, formats))
    {
        report (false, "find one plug-in in " + bundle.getFullPathName());
        return 1;
    }
    std::cout << "Validating " << plug.description.pluginFormatName << " " << bundle.getFullPathName() << std::endl;
    checkIdentity (plug);
    alloc::reset();
    checkRatesAndBlocks (plug);
    tally.take ("rates and blocks", plug);
    checkState (plug);
    tally.take ("state", plug);
    checkParametersAndPrograms (plug);
    tally.take ("parameters and programs", plug);
    if (! noEditor)
    {
        checkEditor (plug);
        tally.take ("editor", plug);
    }
    checkSoak (plug, soakSeconds);
    tally.take ("soak", plug);
    checkAllocations();
    if (scratch != juce::File())
        scratch.deleteRecursively (false);
    std::cout << (failures == 0 ? "All checks passed." : juce::String (failures) + " check(s) FAILED.") << std::endl;
    return failures == 0 ? 0 : 1;
}
