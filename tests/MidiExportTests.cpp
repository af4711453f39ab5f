#include "ProcessorTestUtil.h"
#include "generator/MidiEvents.h"
#include "plugin/MidiExport.h"
#include <gtest/gtest.h>
#include <algorithm>

namespace
{
struct TempFolder
{
    juce::File dir = juce::File::createTempFile ("quillmor-midi");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

juce::MidiFile readBack (const juce::File& f)
{
    juce::MidiFile mf;
    juce::FileInputStream in (f);
    EXPECT_TRUE (in.openedOk());
    EXPECT_TRUE (mf.readFrom (in));
    return mf;
}
} // namespace

TEST (MidiExport, HeaderTicksDurationsAndVelocities)
{
    TempFolder tmp;
    qm::Pattern p = qm::clearedPattern();
    const float vel[] = { 1.0f, 0.8f, 0.35f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        p.steps[4 * i].on = 1;
        p.steps[4 * i].velocity = vel[i];
        p.steps[4 * i].length = 2;
    }
    const auto file = tmp.dir.getChildFile ("t.mid");
    ASSERT_TRUE (qm::writeRiffMidi (p, 33, 0, 0.5f, file));
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const juce::uint8 header[] = { 0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0 };
    ASSERT_GE (bytes.getSize(), 14u);
    EXPECT_EQ (0, std::memcmp (bytes.getData(), header, 14));

    auto mf = readBack (file);
    ASSERT_EQ (mf.getNumTracks(), 1);
    auto* track = mf.getTrack (0);
    const int want[] = { 127, 101, 44, 1 };
    int notes = 0;
    for (int i = 0; i < track->getNumEvents(); ++i)
    {
        const auto& m = track->getEventPointer (i)->message;
        if (m.isNoteOn())
        {
            EXPECT_EQ (m.getTimeStamp(), 960.0 * notes);
            EXPECT_EQ (m.getVelocity(), want[notes]);
            EXPECT_EQ (m.getNoteNumber(), 33);
            EXPECT_EQ (m.getChannel(), 1);
            ++notes;
        }
        else if (m.isNoteOff())
        {
            EXPECT_EQ (m.getTimeStamp(), 960.0 * (notes - 1) + 240.0); // gate 0.5 of two steps
        }
    }
    EXPECT_EQ (notes, 4);
    EXPECT_TRUE (track->getEventPointer (track->getNumEvents() - 1)->message.isEndOfTrackMetaEvent());
}

// The file ends at the riff's full length (a host loops the clip on the bar), or at a note-off
// that runs past it; the notes are the riff's as before.
TEST (MidiExport, TrackEndsAtTheRiffsLength)
{
    TempFolder tmp;
    struct Case { int bars; bool longLastNote; double end; };
    const Case cases[] = { { 1, false, 3840.0 }, { 2, false, 7680.0 }, { 4, false, 15360.0 }, { 1, true, 3840.0 + 240.0 * 2.6 } };
    for (const auto& c : cases)
    {
        qm::Pattern p = qm::clearedPattern();
        p.bars = c.bars;
        p.steps[0].on = 1;
        const int last = 16 * c.bars - 1;
        p.steps[last].on = 1;
        p.steps[last].length = c.longLastNote ? 4 : 1;
        const auto file = tmp.dir.getChildFile ("len" + juce::String (c.bars) + (c.longLastNote ? "L" : "") + ".mid");
        ASSERT_TRUE (qm::writeRiffMidi (p, 36, 0, 0.9f, file));
        auto mf = readBack (file);
        ASSERT_EQ (mf.getNumTracks(), 1);
        const auto* track = mf.getTrack (0);
        const auto& endEvent = track->getEventPointer (track->getNumEvents() - 1)->message;
        EXPECT_TRUE (endEvent.isEndOfTrackMetaEvent());
        EXPECT_NEAR (endEvent.getTimeStamp(), c.end, 1.0) << c.bars << " bar(s)";
        // The notes: the riff's events, unchanged.
        qm::MidiNoteEvent events[qm::kMaxRiffEvents];
        const int count = qm::riffToMidiEvents (p, 36, 0, 0.9f, events, 0.0);
        int seen = 0;
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& m = track->getEventPointer (i)->message;
            if (! m.isNoteOnOrOff())
                continue;
            ASSERT_LT (seen, count);
            EXPECT_EQ (m.isNoteOn(), events[seen].noteOn);
            EXPECT_EQ (m.getTimeStamp(), (double) events[seen].tick);
            ++seen;
        }
        EXPECT_EQ (seen, count);
    }
}

// A file is named by what it holds; another riff under the same name gets a counter, the same
// riff exported again (by another instance too) finds its file.
TEST (MidiExport, FilesAreNamedByWhatTheyHoldWithACounterOnlyWhenNeeded)
{
    TempFolder tmp;
    QuillmorProcessor proc;
    proc.setParam (qm::ID::style, 7); // "DnB Reese"
    proc.setParam (qm::ID::key, 1);   // C#, written Db: '#' is not legal everywhere
    const auto a = proc.exportMidiTo (tmp.dir);
    const auto name = "DnB Reese - Db - seed " + juce::String (proc.riff().seed());
    EXPECT_EQ (a.getFileName(), name + ".mid");
    proc.riff().pattern.steps[5].on = proc.riff().pattern.steps[5].on ? 0 : 1; // a hand edit: same seed, other notes
    const auto b = proc.exportMidiTo (tmp.dir);
    EXPECT_EQ (b.getFileName(), name + " (2).mid");
    for (const auto& f : { a, b })
    {
        EXPECT_TRUE (f.isAChildOf (tmp.dir));
        EXPECT_EQ (readBack (f).getNumTracks(), 1);
    }
    QuillmorProcessor other; // the edited riff again, from an instance that never wrote it
    other.setParam (qm::ID::style, 7);
    other.setParam (qm::ID::key, 1);
    other.riff().restore (&proc.riff().pattern, proc.riff().seed(), 0, {});
    EXPECT_EQ (other.exportMidiTo (tmp.dir), b);
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles), 2);
    // The swing moves the notes, not the riff: the next export is a file of its own.
    proc.setParam (qm::ID::swing, 0.6f);
    const auto swung = proc.exportMidiTo (tmp.dir);
    EXPECT_NE (swung, b) << "the file from before the swing";
    EXPECT_FALSE (swung.hasIdenticalContentTo (b));
    // No root running: "Auto (host)" root from key and octave.
    proc.setParam (qm::ID::key, 9);
    const auto c = proc.exportMidiTo (tmp.dir);
    const auto mf = readBack (c);
    auto* track = mf.getTrack (0);
    EXPECT_EQ (track->getEventPointer (0)->message.getNoteNumber(), 33 + qm::stepPitch (proc.riff().pattern, 0, 0, 0));
}

// A write that fails says so: no file is named, and nothing half-written is left.
TEST (MidiExport, AFailedWriteNamesNoFile)
{
    TempFolder tmp;
    QuillmorProcessor proc;
    const auto notAFolder = tmp.dir.getChildFile ("plain file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    EXPECT_EQ (proc.exportMidiTo (notAFolder), juce::File());
    EXPECT_EQ (proc.exportMidiTo (notAFolder.getChildFile ("below")), juce::File());
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    const auto written = proc.exportMidiTo (tmp.dir.getChildFile ("out"));
    EXPECT_TRUE (written.existsAsFile()); // the same riff, where it can be written
    EXPECT_EQ (written.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
}

TEST (MidiExport, FunkReferenceRiffAsTheToolWritesIt)
{
    // quillmor riff --style Funk --bars 2 --seed 42 --complexity 0.8 --mid f.mid: root C1 (24), Minor, gate 0.8.
    qm::GenParams gp;
    gp.style = 9;
    gp.bars = 2;
    gp.seed = 42;
    gp.complexity = 0.8f;
    const auto riff = qm::generate (gp);
    const auto mf = qm::riffToMidiFile (riff, 24, 0, 0.8f);
    auto* track = mf.getTrack (0);
    // (tick, note, velocity) of every note on, as the tool wrote them: step 0 the root, step 10 a
    // ghost on degree 2 of Minor (27), step 31 an approach note a semitone under the root (23).
    struct On { int tick, note, velocity; bool operator== (const On& o) const { return tick == o.tick && note == o.note && velocity == o.velocity; } };
    const std::vector<On> expected = { { 0, 24, 105 },    { 2400, 27, 44 },  { 2880, 24, 44 },   { 3120, 24, 105 }, { 3600, 23, 88 },
                                       { 3840, 24, 97 },  { 4560, 43, 92 },  { 5040, 24, 127 },  { 5520, 29, 127 }, { 6000, 46, 97 },
                                       { 6480, 24, 127 }, { 6720, 43, 104 }, { 7200, 24, 127 },  { 7440, 23, 88 } };
    std::vector<On> ons;
    int offs = 0;
    for (int i = 0; i < track->getNumEvents(); ++i)
    {
        const auto& m = track->getEventPointer (i)->message;
        if (m.isNoteOn())
            ons.push_back ({ (int) m.getTimeStamp(), m.getNoteNumber(), m.getVelocity() });
        offs += m.isNoteOff() ? 1 : 0;
    }
    EXPECT_EQ (offs, (int) ons.size());
    ASSERT_EQ (ons.size(), expected.size());
    for (size_t k = 0; k < ons.size(); ++k)
        EXPECT_TRUE (ons[k] == expected[k]) << "note " << k << ": tick " << ons[k].tick << ", note " << ons[k].note << ", velocity " << ons[k].velocity;
}
