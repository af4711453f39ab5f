// The user's presets: files in a folder of their own, saved and loaded through the processor.
#include "plugin/PresetLibrary.h"
#include "tests/ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace
{
struct PresetTest : ::testing::Test
{
    juce::TemporaryFile tempDir;
    std::string folder;
    PresetTest()
    {
        tempDir.getFile().createDirectory();
        folder = tempDir.getFile().getChildFile ("Quillmor").getChildFile ("Presets").getFullPathName().toStdString();
    }
    ~PresetTest() override { tempDir.getFile().deleteRecursively(); }

    static juce::MemoryBlock stateOf (QuillmorProcessor& p)
    {
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return b;
    }
    static juce::MemoryBlock fileBytes (const std::string& path)
    {
        juce::MemoryBlock b;
        juce::File (path).loadFileAsData (b);
        return b;
    }
};
} // namespace

// Saved, listed and loaded back, a preset gives the exact state it was saved from; with "keep
// riff" only the sound comes, and the riff, its settings, seed, slots and locks stay. Each load
// is one step of history.
TEST_F (PresetTest, SaveListLoadGivesTheExactStateWithAndWithoutKeepingTheRiff)
{
    QuillmorProcessor a;
    a.setCurrentProgram (5);
    setParam (a, qm::ID::cutoff, 777.0f);
    a.riff().toggleLock (2);
    a.runTimerTick();
    qm::PresetLibrary lib (folder);
    std::string file;
    ASSERT_EQ (lib.saveNew ("My Bass", a.presetState ("My Bass"), file), "");
    const auto listed = lib.list();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].name, "My Bass");
    EXPECT_EQ (listed[0].file, file);
    EXPECT_EQ (listed[0].style, (int) a.param (qm::ID::style));
    EXPECT_TRUE (listed[0].loadable()) << listed[0].problem;
    juce::MemoryBlock preset;
    ASSERT_EQ (lib.read (file, preset), "");

    // Everything: the state of the one that saved it, byte for byte.
    QuillmorProcessor b;
    b.setCurrentProgram (11);
    b.riff().storeSlot (4);
    const int32_t seedBefore = b.riff().seed();
    const float cutoffBefore = b.param (qm::ID::cutoff);
    ASSERT_EQ (b.loadPreset (preset, false), "");
    EXPECT_EQ (stateOf (b), stateOf (a));
    ASSERT_TRUE (b.riff().undo()) << "one step";
    EXPECT_EQ (b.riff().seed(), seedBefore);
    EXPECT_EQ (b.param (qm::ID::cutoff), cutoffBefore);
    EXPECT_EQ (b.getCurrentProgram(), 11);

    // The sound only.
    QuillmorProcessor c;
    c.setCurrentProgram (11);
    setParam (c, qm::ID::density, 0.9f);
    setParam (c, qm::ID::swing, 0.3f);
    c.runTimerTick();
    c.riff().storeSlot (4);
    c.riff().toggleLock (7);
    const qm::Pattern riff = c.riff().pattern;
    const int32_t seed = c.riff().seed();
    const auto slot = c.riff().slot (4);
    const int versions = c.riff().exchange().version();
    ASSERT_EQ (c.loadPreset (preset, true), "");
    c.runTimerTick();
    EXPECT_TRUE (samePattern (c.riff().pattern, riff));
    EXPECT_EQ (c.riff().seed(), seed);
    EXPECT_EQ (c.riff().locks(), (uint64_t) 1 << 7);
    EXPECT_TRUE (samePattern (c.riff().slot (4).pattern, slot.pattern));
    EXPECT_EQ (c.riff().exchange().version(), versions) << "no new riff";
    for (int i = 0; i < qm::kNumParams; ++i)
    {
        const std::string id = qm::paramId (i);
        const bool riffSetting = id == qm::ID::style || id == qm::ID::scale || id == qm::ID::harmony || id == qm::ID::bars
                                 || id == qm::ID::density || id == qm::ID::octaves || id == qm::ID::slides || id == qm::ID::accents
                                 || id == qm::ID::complexity || id == qm::ID::swing || id == qm::ID::gate || id == qm::ID::rootOct
                                 || id == qm::ID::key || id == qm::ID::playMode;
        if (! riffSetting)
        {
            EXPECT_EQ (c.param (id.c_str()), a.param (id.c_str())) << id;
        }
    }
    EXPECT_FLOAT_EQ (c.param (qm::ID::density), 0.9f);
    EXPECT_FLOAT_EQ (c.param (qm::ID::swing), 0.3f);
    EXPECT_EQ (0, std::memcmp (c.wave().data().shape, a.wave().data().shape, sizeof (a.wave().data().shape)));
    EXPECT_EQ (c.wave().data().barsMode, a.wave().data().barsMode);
    ASSERT_TRUE (c.riff().undo()) << "one step";
    EXPECT_NE (c.param (qm::ID::cutoff), 777.0f);
    EXPECT_TRUE (samePattern (c.riff().pattern, riff));
}

// Any name works: the file stays inside the folder, its name is made safe, and the name shown
// is the one typed, whatever it holds.
TEST_F (PresetTest, AnyNameStaysInsideTheFolderAndRoundTrips)
{
    const std::string names[] = {
        "../../escape",      "a/b/c",           "..",       "\"quoted\" 'name'", "line\nbreak\r\n",
        std::string (300, 'x'), "  spaces  ",   ".hidden",  "\xc3\xa9t\xc3\xa9 \xe2\x99\xaa", "*?<>|:$(rm -rf ~)`x`",
        "",
    };
    QuillmorProcessor p;
    qm::PresetLibrary lib (folder);
    std::vector<std::string> files;
    for (const auto& name : names)
    {
        std::string file;
        ASSERT_EQ (lib.saveNew (name, p.presetState (name), file), "") << name;
        EXPECT_EQ (juce::File (file).getParentDirectory().getFullPathName().toStdString(), folder) << name;
        const auto stem = juce::File (file).getFileName().toStdString();
        EXPECT_LE (stem.size(), qm::PresetLibrary::kMaxStemBytes + 16) << name;
        EXPECT_NE (stem[0], '.') << name;
        EXPECT_EQ (stem.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_().qmpreset"),
                   std::string::npos) << stem;
        files.push_back (file);
    }
    // Nothing was written anywhere else.
    EXPECT_EQ (tempDir.getFile().findChildFiles (juce::File::findFiles, true, "*").size(), (int) std::size (names));
    const auto listed = lib.list();
    ASSERT_EQ (listed.size(), std::size (names));
    for (size_t i = 0; i < std::size (names); ++i)
    {
        auto it = std::find_if (listed.begin(), listed.end(), [&] (const qm::PresetEntry& e) { return e.file == files[i]; });
        ASSERT_NE (it, listed.end());
        if (names[i].empty())
            EXPECT_FALSE (it->loadable()) << "a state with no name is no preset";
        else
            EXPECT_EQ (it->name, names[i]);
    }
    // Paths outside the folder are never touched.
    const std::string outside = tempDir.getFile().getChildFile ("other.qmpreset").getFullPathName().toStdString();
    juce::File (outside).replaceWithText ("mine");
    EXPECT_NE (lib.remove (outside), "");
    EXPECT_NE (lib.remove (folder + "/../other.qmpreset"), "");
    EXPECT_TRUE (juce::File (outside).existsAsFile());
    EXPECT_EQ (lib.remove (files[0]), "");
    EXPECT_FALSE (juce::File (files[0]).exists());
}

// Files the state reader refuses are listed with the reason and never loaded; the rest load.
TEST_F (PresetTest, RefusedEmptyAndHugeFilesAreListedAsUnreadable)
{
    QuillmorProcessor p;
    qm::PresetLibrary lib (folder);
    std::string good;
    ASSERT_EQ (lib.saveNew ("Good", p.presetState ("Good"), good), "");
    const juce::File dir (folder);
    dir.getChildFile ("empty.qmpreset").create();
    dir.getChildFile ("garbage.qmpreset").replaceWithText ("not a state at all");
    auto truncated = p.presetState ("Cut");
    truncated.setSize (truncated.getSize() / 2);
    dir.getChildFile ("truncated.qmpreset").replaceWithData (truncated.getData(), truncated.getSize());
    {
        std::ofstream huge (dir.getChildFile ("huge.qmpreset").getFullPathName().toStdString(), std::ios::binary);
        huge.seekp ((std::streamoff) qm::PresetLibrary::kMaxFileBytes);
        huge.put ('x'); // one byte past the limit
    }
    dir.getChildFile ("folder.qmpreset").createDirectory();
    dir.getChildFile ("notes.txt").replaceWithText ("not a preset");
    const auto listed = lib.list();
    ASSERT_EQ (listed.size(), 6u);
    int loadable = 0;
    for (const auto& e : listed)
    {
        juce::MemoryBlock state;
        const bool reads = lib.read (e.file, state).empty();
        if (e.loadable())
        {
            ++loadable;
            EXPECT_EQ (e.name, "Good");
            ASSERT_TRUE (reads);
            QuillmorProcessor q;
            EXPECT_EQ (q.loadPreset (state, false), "");
        }
        else
        {
            EXPECT_FALSE (e.problem.empty()) << e.file;
            EXPECT_FALSE (e.name.empty()) << "shown by its file name";
            if (reads)
            {
                QuillmorProcessor q;
                const auto before = stateOf (q);
                EXPECT_NE (q.loadPreset (state, false), "") << e.file;
                EXPECT_EQ (stateOf (q), before) << "a refused file changes nothing";
                EXPECT_FALSE (q.riff().canUndo());
            }
        }
    }
    EXPECT_EQ (loadable, 1);
}

// Two processes saving presets of one name into one folder at once keep every one of them.
TEST_F (PresetTest, TwoProcessesSavingAtOnceKeepBothPresets)
{
    QuillmorProcessor p;
    const auto state = p.presetState ("Same Name");
    qm::PresetLibrary lib (folder);
    constexpr int kEach = 40;
    auto saveMany = [&] {
        int failures = 0;
        for (int i = 0; i < kEach; ++i)
        {
            std::string file;
            failures += lib.saveNew ("Same Name", state, file).empty() ? 0 : 1;
        }
        return failures;
    };
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (saveMany() == 0 ? 0 : 1);
    const int mine = saveMany();
    int status = 0;
    ::waitpid (child, &status, 0);
    EXPECT_EQ (mine, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    const auto listed = lib.list();
    EXPECT_EQ (listed.size(), (size_t) (2 * kEach));
    for (const auto& e : listed)
        EXPECT_TRUE (e.loadable() && e.name == "Same Name") << e.file << ": " << e.problem;
    // No temporary file is left behind.
    EXPECT_EQ (juce::File (folder).findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

// A/B: each slot keeps its sound exactly while the other is edited; the riff's own settings are
// not part of either. Saved only once B was used; a restored session switches back exactly.
TEST (SoundCompare, SwitchingAndCopyingRestoreExactSoundsAndTheStateKeepsThem)
{
    QuillmorProcessor proc;
    auto stateXml = [] (QuillmorProcessor& p) {
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    };
    EXPECT_FALSE (stateXml (proc)->hasAttribute ("abOther")) << "old states keep their bytes";
    setParam (proc, qm::ID::cutoff, 500.0f);
    setParam (proc, qm::ID::reso, 0.3f);
    proc.wave().applyPreset (2);
    proc.runTimerTick();
    const auto a = qm::WaveData (proc.wave().data());
    const float aCutoff = proc.param (qm::ID::cutoff);
    proc.compareSound (1);
    EXPECT_EQ (proc.activeSound(), 1);
    EXPECT_EQ (proc.param (qm::ID::cutoff), aCutoff) << "B starts as a copy of A";
    setParam (proc, qm::ID::cutoff, 2000.0f);
    setParam (proc, qm::ID::density, 0.9f);
    proc.wave().applyPreset (5);
    proc.runTimerTick();
    const float bReso = proc.param (qm::ID::reso), bCutoff = proc.param (qm::ID::cutoff);
    ASSERT_NE (aCutoff, bCutoff);

    proc.compareSound (0);
    EXPECT_EQ (proc.param (qm::ID::cutoff), aCutoff);
    EXPECT_FLOAT_EQ (proc.param (qm::ID::density), 0.9f) << "the riff's settings are in neither sound";
    EXPECT_EQ (0, std::memcmp (proc.wave().data().shape, a.shape, sizeof a.shape));
    proc.compareSound (1);
    EXPECT_EQ (proc.param (qm::ID::cutoff), bCutoff);
    EXPECT_EQ (proc.param (qm::ID::reso), bReso);

    // The session keeps both: a restored instance switches back to A exactly.
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);
    QuillmorProcessor other;
    ASSERT_EQ (other.restoreState (saved.getData(), saved.getSize()), "");
    EXPECT_EQ (other.activeSound(), 1);
    EXPECT_EQ (other.param (qm::ID::cutoff), bCutoff);
    other.compareSound (0);
    EXPECT_EQ (other.param (qm::ID::cutoff), aCutoff);
    EXPECT_EQ (0, std::memcmp (other.wave().data().shape, a.shape, sizeof a.shape));

    // Copy A to B while B is in use: B becomes A's sound.
    proc.copySound (0);
    EXPECT_EQ (proc.activeSound(), 1);
    EXPECT_EQ (proc.param (qm::ID::cutoff), aCutoff);
    EXPECT_EQ (0, std::memcmp (proc.wave().data().shape, a.shape, sizeof a.shape));

    // A waiting sound of the wrong size is no sound: the state loads without A/B.
    auto xml = stateXml (proc);
    ASSERT_TRUE (xml->hasAttribute ("abOther"));
    xml->setAttribute ("abOther", "12." + xml->getStringAttribute ("abOther").fromFirstOccurrenceOf (".", false, false));
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
    QuillmorProcessor third;
    ASSERT_EQ (third.restoreState (damaged.getData(), damaged.getSize()), "");
    EXPECT_FALSE (stateXml (third)->hasAttribute ("abOther"));
}
