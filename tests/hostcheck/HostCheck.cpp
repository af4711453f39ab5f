// Loads the built VST3 and LV2 plug-ins through JUCE's own hosting classes and checks them
// as a host would: identity, parameters, many rates and block sizes, finite bounded audio,
// state round trips between instances, and automation from another thread.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
// Finds the plug-in in each format, then puts every description found through the same series of
// checks. Instances are loaded, played with a held note and measured by their peak level, and a
// saved state is carried from one instance to another. A failed check is only counted, so one run
// can show several failures, and the count decides the exit code. The order within the series
// matters: start-up values are read before anything is rendered or automated, and the state checks
// use fresh instances.
int failures = 0;

// Returns normally even when the condition is false, so callers still have to guard against the
// null or missing object they just checked.
void check (bool ok, const juce::String& what)
{
    if (! ok)
    {
        ++failures;
        std::cerr << "FAIL: " << what << "\n";
    }
}

// The caller owns the result. Null means the failure is already counted, so callers simply return.
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::PluginDescription& d,
                                                 double rate, int block)
{
    juce::String error;
    juce::AudioPluginFormatManager manager;
    auto instance = format.createInstanceFromDescription (d, rate, block, error);
    check (instance != nullptr, d.pluginFormatName + " instance: " + error);
    return instance;
}

// The wrappers add parameters of their own (bypass, program, MIDI controllers): leave those alone.
bool isOurs (juce::AudioProcessorParameter& p)
{
    const auto name = p.getName (64);
    // The prefix test covers the controller parameters whatever follows "MIDI CC" in their names.
    return p.isAutomatable() && name != "Bypass" && name != "Program" && ! name.startsWith ("MIDI CC");
}

// The first match wins. The pointer belongs to the plug-in instance and dies with it.
juce::AudioProcessorParameter* findParam (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (64) == name)
            return param;
    return nullptr;
}

// Renders about a second with a held key; returns the peak, or -1 on a non-finite sample.
float render (juce::AudioPluginInstance& p, double rate, int block, bool automate)
{
    p.setPlayConfigDetails (0, 2, rate, block);
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buf (2, block);
    // Declared before the thread, which captures it by reference.
    std::atomic<bool> stop { false };
    std::thread automation;
    if (automate)
        automation = std::thread ([&] {
            // Hosts automate from other threads; every parameter gets moved.
            juce::Random r (1);
            auto& params = p.getParameters();
            // The flag is read once per pass over the parameters, so a pass already begun finishes
            // before the thread ends.
            while (! stop.load())
                for (auto* param : params)
                    if (isOurs (*param))
                        param->setValue (r.nextFloat());
        });
    float peak = 0.0f;
    // Truncated, then one added: 48000 / 512 = 93.75 gives 94 blocks, or 48128 samples. An exact
    // division also gets an extra block.
    const int blocks = (int) (rate / block) + 1;
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        // Without this, a plug-in that wrote nothing would have its previous block measured again
        // instead of silence.
        buf.clear();
        p.processBlock (buf, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float v = buf.getSample (ch, i);
                // The -1 sticks: the test below keeps later finite samples from replacing it.
                if (! std::isfinite (v))
                    peak = -1.0f;
                else if (peak >= 0.0f)
                    peak = std::max (peak, std::abs (v));
            }
    }
    stop.store (true);
    // The thread uses p and the locals here, so it must end before resources are released.
    // Destroying a thread that is still joinable would also terminate the program.
    if (automation.joinable())
        automation.join();
    p.releaseResources();
    return peak;
}

void checkPlugin (juce::AudioPluginFormat& format, const juce::PluginDescription& d)
{
    const auto tag = d.pluginFormatName + ": ";
    check (d.name == "Quillmor", tag + "name is " + d.name);
    check (d.isInstrument, tag + "is an instrument");

    auto p = load (format, d, 48000, 512);
    if (p == nullptr)
        return;
    check (p->acceptsMidi() && ! p->producesMidi(), tag + "MIDI in, no MIDI out");
    check (p->getTotalNumOutputChannels() == 2 && p->getTotalNumInputChannels() == 0, tag + "stereo out, no input");
    if (d.pluginFormatName == "VST3") // LV2 has no way to report a tail
        check (std::abs (p->getTailLengthSeconds() - 2.0) < 1e-9, tag + "2 s tail");
    int ours = 0;
    for (auto* param : p->getParameters())
        ours += isOurs (*param) ? 1 : 0;
    check (ours == 52, tag + "52 parameters of its own, got " + juce::String (ours));
    for (auto* name : { "Style", "Cutoff", "Wobble > Growl", "Output" })
        check (findParam (*p, name) != nullptr, tag + "parameter " + name);
    // A missing Cutoff was already counted by the loop above.
    auto* cutoff = findParam (*p, "Cutoff");
    if (cutoff != nullptr && d.pluginFormatName == "VST3") // LV2 hosts format values themselves
        check (cutoff->getCurrentValueAsText() == "900 Hz", tag + "cutoff shows 900 Hz, got " + cutoff->getCurrentValueAsText());
    check (p->getNumPrograms() == 24, tag + "24 programs, got " + juce::String (p->getNumPrograms()));

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 256, 1024 })
        {
            const float peak = render (*p, rate, block, false);
            // The lower bound rejects silence as well as the -1 for non-finite samples.
            check (peak > 0.001f && peak < 1.0f,
                   tag + "audible, finite, below full scale at " + juce::String (rate) + " Hz / " + juce::String (block)
                       + " (peak " + juce::String (peak) + ")");
        }
    const float automated = render (*p, 48000, 128, true);
    // Zero passes here, because random settings may silence the output; -1 still fails.
    check (automated >= 0.0f && automated < 1.0f, tag + "automation from another thread stays finite and bounded");

    // State: save from a fresh instance (the one above was automated at random, play mode
    // included), restore into a second, and save again.
    p = load (format, d, 48000, 512);
    // The first instance is gone once p is replaced, so cutoff must not be used from here on.
    if (p == nullptr)
        return;
    // If program 6 differs from the start-up settings, a restore that does nothing makes the two
    // saved blocks differ.
    p->setCurrentProgram (6);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto q = load (format, d, 48000, 512);
    if (q == nullptr)
        return;
    q->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    q->getStateInformation (again);
    check (saved == again, tag + "state restores into a fresh instance byte for byte");
    const float restoredPeak = render (*q, 48000, 512, false);
    check (restoredPeak > 0.001f && restoredPeak < 1.0f, tag + "restored instance plays (peak " + juce::String (restoredPeak) + ")");
    // Garbage state must leave it working.
    juce::MemoryBlock junk (4096);
    // The fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
    juce::Random r (9);
    r.fillBitsRandomly (junk.getData(), junk.getSize());
    q->setStateInformation (junk.getData(), (int) junk.getSize());
    const float afterJunk = render (*q, 48000, 512, false);
    check (afterJunk >= 0.0f && afterJunk < 1.0f, tag + "random state bytes leave it working");
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quillmor-hostcheck PATH/Quillmor.vst3 PATH/TO/LV2-FOLDER\n";
        return 2;
    }
    // Declared ahead of the formats, so it is destroyed after them.
    juce::ScopedJuceInitialiser_GUI init;

    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> vst3Types;
    const auto here = juce::File::getCurrentWorkingDirectory();
    vst3.findAllTypesForFile (vst3Types, here.getChildFile (argv[1]).getFullPathName());
    // With no plug-in found, the loop below does nothing and this check alone records the failure.
    check (vst3Types.size() == 1, "one VST3 plug-in in " + juce::String (argv[1]));
    for (auto* d : vst3Types)
        checkPlugin (vst3, *d);

    juce::LV2PluginFormat lv2;
    // LV2 plug-ins are looked up by URI, not by file path, so the folder is searched first.
    const auto uris = lv2.searchPathsForPlugins (juce::FileSearchPath (here.getChildFile (argv[2]).getFullPathName()), true);
    const juce::String uri = "https://quillmor.example/plugins/quillmor";
    check (uris.contains (uri), "LV2 URI " + uri + " found in " + juce::String (argv[2]));
    juce::OwnedArray<juce::PluginDescription> lv2Types;
    lv2.findAllTypesForFile (lv2Types, uri);
    check (lv2Types.size() == 1, "one LV2 plug-in for " + uri);
    for (auto* d : lv2Types)
        checkPlugin (lv2, *d);

    std::cout << (failures == 0 ? "host check passed\n" : "host check FAILED\n");
    return failures == 0 ? 0 : 1;
}
