#include "plugin/MidiExport.h"
#include "generator/MidiEvents.h"
#include "generator/Styles.h"
#include "plugin/PluginProcessor.h"
#include <algorithm>

namespace qm
{
juce::MidiFile riffToMidiFile (const Pattern& p, int root, int scale, float gate, double swingSteps)
{
    MidiNoteEvent events[kMaxRiffEvents];
    const int count = riffToMidiEvents (p, root, scale, gate, events, swingSteps);
    juce::MidiMessageSequence seq;
    // The track ends at the riff's full length, so that a host that takes the clip's length from
    // the file loops it on the bar; later only when a note-off runs past it.
    double end = 3840.0 * (p.bars == 2 || p.bars == 4 ? p.bars : 1);
    for (int i = 0; i < count; ++i)
    {
        const auto& e = events[i];
        auto msg = e.noteOn ? juce::MidiMessage::noteOn (1, e.note, (juce::uint8) e.velocity)
                            : juce::MidiMessage::noteOff (1, e.note, (juce::uint8) 0);
        msg.setTimeStamp (e.tick);
        seq.addEvent (msg);
        end = std::max (end, (double) e.tick);
    }
    auto endOfTrack = juce::MidiMessage::endOfTrack();
    endOfTrack.setTimeStamp (end);
    seq.addEvent (endOfTrack);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (seq);
    return file;
}

bool writeRiffMidi (const Pattern& p, int root, int scale, float gate, const juce::File& target, double swingSteps)
{
    const auto file = riffToMidiFile (p, root, scale, gate, swingSteps);
    // Written beside the target and renamed over it only when complete: a failed write leaves
    // no partial file behind, and an older file as it was.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return false;
        const bool ok = file.writeTo (out, 1);
        out.flush();
        if (! ok || out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace qm

double QuillmorProcessor::swingSteps() const
{
    return qm::swingOffsetSteps (param (qm::ID::swing), qm::styleSwingAmount ((int) param (qm::ID::style)));
}

juce::File QuillmorProcessor::exportMidi()
{
    return exportMidiTo (juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Quillmor"));
}

juce::File QuillmorProcessor::exportMidiTo (const juce::File& folder)
{
    const int running = published.root.load (std::memory_order_acquire);
    const qm::Pattern& pattern = riffSession.pattern;
    const int key = (int) param (qm::ID::key);
    const int root = running >= 0 ? running : 12 * (int) param (qm::ID::rootOct) + 12 + key;
    const int scale = (int) param (qm::ID::scale);
    const float gate = param (qm::ID::gate);

    // What the file would hold: a click on an unchanged riff shows the same file again instead
    // of writing a new one each time.
    juce::MemoryBlock content;
    {
        juce::MemoryOutputStream out (content, false);
        out.write (&pattern, sizeof pattern);
        out.writeInt (root);
        out.writeInt (scale);
        out.writeFloat (gate);
        out.writeDouble (swingSteps());
        out.writeInt ((int) param (qm::ID::style));
        out.writeInt (key);
        out.writeString (folder.getFullPathName());
    }
    if (content == lastMidiContent && lastMidiFile.existsAsFile())
        return lastMidiFile;

    // The name comes only from fixed tables and the clock, and is made legal; the result
    // must still land inside the folder, or it is not written at all.
    const int style = juce::jlimit (0, qm::kNumStyles - 1, (int) param (qm::ID::style));
    const auto keys = qm::keyChoices();
    const juce::String keyName = (key >= 0 && key < keys.size()) ? keys[key] : juce::String();
    const auto stamp = juce::Time::getCurrentTime().formatted ("%H%M%S");
    const auto base = juce::File::createLegalFileName (juce::String (qm::styleNames()[style]) + " " + keyName + " " + stamp);

    if (! folder.createDirectory())
        return {};
    auto target = folder.getChildFile (base + ".mid");
    if (target.exists())
        target = folder.getNonexistentChildFile (base, ".mid", true);
    if (! target.isAChildOf (folder))
        return {};

    // No file is named unless it was written whole: a caller never drags or shows a file that
    // is not there, or not complete.
    if (! qm::writeRiffMidi (pattern, root, scale, gate, target, swingSteps()))
        return {};
    lastMidiFile = target;
    lastMidiContent = content;
    return target;
}
