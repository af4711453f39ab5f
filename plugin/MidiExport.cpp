#include "plugin/MidiExport.h"
#include "generator/MidiEvents.h"
#include "generator/Styles.h"
#include "plugin/ExportNames.h"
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
        out.writeInt (riffSession.seed());
        out.writeString (folder.getFullPathName());
    }
    if (content == lastMidiContent && lastMidiFile.existsAsFile())
        return lastMidiFile;

    // Named by what it holds; a file of that name with other notes gets a counter, one with the
    // same bytes is shown again.
    juce::MemoryOutputStream bytes;
    riffToMidiFile (pattern, root, scale, gate, swingSteps()).writeTo (bytes, 1);
    if (! folder.createDirectory())
        return {};
    const auto target = qm::exportTarget (folder, qm::exportName ((int) param (qm::ID::style), key, riffSession.seed()), ".mid",
                                          [&bytes] (const juce::File& f) { return qm::fileHolds (f, bytes.getData(), bytes.getDataSize()); });
    if (target == juce::File())
        return {};
    if (target.existsAsFile())
    {
        lastMidiFile = target;
        lastMidiContent = content;
        return target;
    }

    // No file is named unless it was written whole: a caller never drags or shows a file that
    // is not there, or not complete.
    if (! qm::writeRiffMidi (pattern, root, scale, gate, target, swingSteps()))
        return {};
    lastMidiFile = target;
    lastMidiContent = content;
    return target;
}
