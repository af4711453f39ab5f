#include "ProcessorTestUtil.h"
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

TEST (MidiExport, SameSecondExportsGetDistinctLegalNamesInsideTheFolder)
{
    TempFolder tmp;
    QuillmorProcessor proc;
    proc.setParam (qm::ID::style, 7); // "DnB Reese"
    proc.setParam (qm::ID::key, 1);   // "C#"
    const auto a = proc.exportMidiTo (tmp.dir);
    const auto b = proc.exportMidiTo (tmp.dir);
    EXPECT_TRUE (a.existsAsFile());
    EXPECT_TRUE (b.existsAsFile());
    EXPECT_NE (a, b);
    for (const auto& f : { a, b })
    {
        EXPECT_TRUE (f.isAChildOf (tmp.dir));
        // '#' is not a legal file-name character: the legal form of the name is used.
        EXPECT_TRUE (f.getFileName().startsWith (juce::File::createLegalFileName ("DnB Reese C# "))) << f.getFileName();
        EXPECT_EQ (f.getFileName(), juce::File::createLegalFileName (f.getFileName()));
        EXPECT_EQ (readBack (f).getNumTracks(), 1);
    }
    // No root running: "Auto (host)" root from key and octave.
    proc.setParam (qm::ID::key, 9);
    const auto c = proc.exportMidiTo (tmp.dir);
    const auto mf = readBack (c);
    auto* track = mf.getTrack (0);
    EXPECT_EQ (track->getEventPointer (0)->message.getNoteNumber(), 33 + qm::stepPitch (proc.pattern, 0, 0, 0));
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
    std::vector<int> onSteps;
    for (int j = 0; j < 32; ++j)
        if (riff.steps[j].on)
            onSteps.push_back (j);
    std::vector<std::pair<int, int>> ons; // (tick, note)
    int offs = 0;
    for (int i = 0; i < track->getNumEvents(); ++i)
    {
        const auto& m = track->getEventPointer (i)->message;
        if (m.isNoteOn())
        {
            ons.emplace_back ((int) m.getTimeStamp(), m.getNoteNumber());
            const int j = (int) m.getTimeStamp() / 240;
            EXPECT_EQ (m.getVelocity(), std::max (1, (int) (riff.steps[j].velocity * 127.0f))) << "step " << j;
        }
        offs += m.isNoteOff() ? 1 : 0;
    }
    ASSERT_EQ (ons.size(), onSteps.size());
    EXPECT_EQ (offs, (int) ons.size());
    for (size_t k = 0; k < ons.size(); ++k)
        EXPECT_EQ (ons[k].first, 240 * onSteps[k]);
    EXPECT_EQ (ons.front(), std::make_pair (0, 24));                  // step 0: the root
    EXPECT_EQ (ons.back(), std::make_pair (240 * 31, 23));            // approach note: a semitone under the root
    const auto ghost = std::find_if (ons.begin(), ons.end(), [] (auto& e) { return e.first == 2400; });
    ASSERT_NE (ghost, ons.end());
    EXPECT_EQ (ghost->second, 24 + 3);                                // ghost on step 10, degree 2 in Minor
}
