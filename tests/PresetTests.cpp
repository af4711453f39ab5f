// The user's presets: files in a folder of their own, saved and loaded through the processor.
#include "plugin/OpenFolder.h"
#include "plugin/PresetCatalogue.h"
#include "plugin/PresetLibrary.h"
#include "tests/ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <thread>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testutil;

namespace
{
// A processor's saved state as its XML.
std::unique_ptr<juce::XmlElement> stateXmlOf (QuillmorProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
}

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
    a.presetSaved ("My Bass", file); // as the browser does: the sound is that preset now
    const auto listed = lib.list();
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].name, "My Bass");
    EXPECT_EQ (listed[0].file, file);
    EXPECT_EQ (listed[0].style, (int) a.param (qm::ID::style));
    EXPECT_TRUE (listed[0].loadable()) << listed[0].problem;
    juce::MemoryBlock preset;
    ASSERT_EQ (lib.read (file, preset), "");

    EXPECT_EQ (stateOf (a), preset) << "the saved sound is the preset, unchanged";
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
    setParam (c, qm::ID::playMode, 3.0f);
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
    ASSERT_NE (a.param (qm::ID::playMode), 3.0f);
    EXPECT_EQ (c.param (qm::ID::playMode), 3.0f) << "how it plays stays";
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
        EXPECT_TRUE (it->loadable()) << names[i];
        EXPECT_EQ (it->name, qm::PresetLibrary::cleanName (names[i]));
    }
    // Paths outside the folder are never touched.
    const std::string outside = tempDir.getFile().getChildFile ("other.qmpreset").getFullPathName().toStdString();
    juce::File (outside).replaceWithText ("mine");
    const auto state = p.presetState ("Overwritten");
    for (const auto& path : { outside, folder + "/../other.qmpreset" })
    {
        juce::MemoryBlock read;
        std::string renamed;
        EXPECT_NE (lib.remove (path), "") << path;
        EXPECT_NE (lib.overwrite (path, state), "") << path;
        EXPECT_NE (lib.rename (path, "Moved", state, renamed), "") << path;
        EXPECT_NE (lib.read (path, read), "") << path;
        EXPECT_EQ (juce::File (outside).loadFileAsString(), "mine") << path << ": written outside the folder";
    }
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

// A folder listed again shows what changed since: files replaced by a save, written over in place
// by another program, added or removed (an unchanged file is not read again).
TEST_F (PresetTest, ListingAgainSeesEveryChangeSinceTheLast)
{
    QuillmorProcessor p;
    qm::PresetLibrary lib (folder);
    std::string a, b;
    ASSERT_EQ (lib.saveNew ("Alpha", p.presetState ("Alpha"), a), "");
    ASSERT_EQ (lib.saveNew ("Beta", p.presetState ("Beta"), b), "");
    auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : lib.list())
            n.push_back (e.name + (e.loadable() ? "" : "!"));
        return n;
    };
    EXPECT_EQ (names(), (std::vector<std::string> { "Alpha", "Beta" }));
    ASSERT_EQ (lib.overwrite (a, p.presetState ("Gamma")), "");
    EXPECT_EQ (names(), (std::vector<std::string> { "Beta", "Gamma" })) << "a save replaces the file";
    {
        std::ofstream inPlace (b, std::ios::binary | std::ios::trunc); // the same file, now empty
    }
    EXPECT_EQ (names(), (std::vector<std::string> { "Beta!", "Gamma" })) << "written over in place";
    ASSERT_EQ (lib.remove (a), "");
    std::string c;
    ASSERT_EQ (lib.saveNew ("Delta", p.presetState ("Delta"), c), "");
    EXPECT_EQ (names(), (std::vector<std::string> { "Beta!", "Delta" }));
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

// The preset in use: a factory program or a preset of the user's own, marked once a sound
// parameter or the wave changes (the riff's settings are not the sound); the mark comes and goes
// with undo, and the session keeps both, while a state without them loads and saves as it was.
TEST_F (PresetTest, ThePresetInUseIsNamedAndMarkedOnceItsSoundChanges)
{
    QuillmorProcessor p;
    const auto fresh = stateOf (p);
    EXPECT_EQ (p.presetInUse().name, "Init");
    EXPECT_FALSE (p.presetInUse().user || p.presetInUse().edited);

    p.loadProgram (6, false);
    p.runTimerTick();
    EXPECT_EQ (p.presetInUse().name, p.getProgramName (6).toStdString());
    EXPECT_FALSE (p.presetInUse().edited) << "loading is no change";
    setParam (p, qm::ID::density, 0.2f);
    p.runTimerTick();
    EXPECT_FALSE (p.presetInUse().edited) << "a riff setting is not the sound";
    setParam (p, qm::ID::playMode, 3.0f);
    p.runTimerTick();
    EXPECT_FALSE (p.presetInUse().edited) << "how it plays is not the sound";
    struct Change
    {
        const char* what;
        std::function<void (QuillmorProcessor&)> apply;
    };
    const Change changes[] = {
        { "a knob", [] (QuillmorProcessor& q) { setParam (q, qm::ID::cutoff, 1234.0f); } },
        { "the wave", [] (QuillmorProcessor& q) { q.wave().smooth(); } },
        { "B of A/B", [] (QuillmorProcessor& q) {
             setParam (q, qm::ID::reso, 0.1f);
             q.compareSound (1);
         } },
    };
    for (const auto& change : changes)
    {
        p.loadProgram (6, true);
        p.runTimerTick();
        ASSERT_FALSE (p.presetInUse().edited) << change.what;
        change.apply (p);
        p.runTimerTick();
        EXPECT_TRUE (p.presetInUse().edited) << change.what;
        EXPECT_EQ (p.presetInUse().name, p.getProgramName (6).toStdString()) << change.what;
        // The session keeps the mark, and a new instance shows it.
        QuillmorProcessor q;
        ASSERT_EQ (q.restoreState (stateOf (p).getData(), stateOf (p).getSize()), "");
        EXPECT_TRUE (q.presetInUse().edited) << change.what;
        EXPECT_EQ (stateOf (q), stateOf (p)) << change.what;
        if (p.activeSound() == 1)
            p.compareSound (0);
    }
    while (p.riff().canUndo() && p.presetInUse().edited)
        p.riff().undo();
    EXPECT_FALSE (p.presetInUse().edited) << "undo goes back to the sound as loaded";

    // A preset of the user's own: named in the session, unmarked once saved.
    std::string file = folder + "/Mine.qmpreset";
    setParam (p, qm::ID::cutoff, 2222.0f);
    p.presetSaved ("Mine", file);
    EXPECT_TRUE (p.presetInUse().user);
    EXPECT_EQ (p.presetInUse().name, "Mine");
    EXPECT_FALSE (p.presetInUse().edited);
    QuillmorProcessor q;
    ASSERT_EQ (q.restoreState (stateOf (p).getData(), stateOf (p).getSize()), "");
    EXPECT_TRUE (q.presetInUse().user);
    EXPECT_EQ (q.presetInUse().name, "Mine");
    setParam (p, qm::ID::cutoff, 3000.0f);
    p.runTimerTick();
    ASSERT_TRUE (p.riff().undo());
    EXPECT_EQ (p.presetInUse().name, "Mine") << "undo keeps the name the step had";
    EXPECT_FALSE (p.presetInUse().edited);
    ASSERT_TRUE (p.riff().undo());
    EXPECT_FALSE (p.presetInUse().user) << "before the save: the program";
    EXPECT_EQ (p.presetInUse().name, p.getProgramName (6).toStdString());
    ASSERT_TRUE (p.riff().redo());
    EXPECT_EQ (p.presetInUse().name, "Mine");

    // A state that names no preset (every state before presets) loads as the factory program
    // it holds, unmarked, and saves back to its own bytes.
    QuillmorProcessor old;
    ASSERT_EQ (old.restoreState (fresh.getData(), fresh.getSize()), "");
    EXPECT_FALSE (old.presetInUse().user || old.presetInUse().edited);
    EXPECT_EQ (stateOf (old), fresh);

    // A name from a file is only shown: a very long one is clipped, never refused.
    auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.getData(), (int) fresh.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("presetName", juce::String::repeatedString ("n", 5000));
    juce::MemoryBlock longName;
    juce::AudioProcessor::copyXmlToBinary (*xml, longName);
    ASSERT_EQ (old.restoreState (longName.getData(), longName.getSize()), "");
    EXPECT_TRUE (old.presetInUse().user);
    EXPECT_EQ (old.presetInUse().name.size(), 200u);
}

// A factory program with "keep riff" sets the program's sound and nothing of the riff: one step.
TEST_F (PresetTest, AFactoryProgramCanBringOnlyItsSound)
{
    QuillmorProcessor p;
    setParam (p, qm::ID::density, 0.95f);
    p.runTimerTick();
    p.riff().toggleLock (3);
    const qm::Pattern riff = p.riff().pattern;
    const int versions = p.riff().exchange().version();
    QuillmorProcessor whole;
    whole.loadProgram (6, false);
    p.loadProgram (6, true);
    p.runTimerTick();
    EXPECT_TRUE (samePattern (p.riff().pattern, riff));
    EXPECT_EQ (p.riff().exchange().version(), versions) << "no new riff";
    EXPECT_FLOAT_EQ (p.param (qm::ID::density), 0.95f);
    EXPECT_EQ (p.param (qm::ID::style), 0.0f) << "the program's style is a riff setting";
    for (const char* id : { qm::ID::cutoff, qm::ID::wobbleCut, qm::ID::growlMix, qm::ID::distType, qm::ID::unison })
        EXPECT_EQ (p.param (id), whole.param (id)) << id;
    EXPECT_EQ (0, std::memcmp (p.wave().data().shape, whole.wave().data().shape, sizeof (whole.wave().data().shape)));
    EXPECT_EQ (p.presetInUse().name, "Brostep Wobble");
    ASSERT_TRUE (p.riff().undo());
    EXPECT_NE (p.param (qm::ID::cutoff), whole.param (qm::ID::cutoff));
    EXPECT_EQ (p.presetInUse().name, "Init");
}

// The browser's list: factory programs first, then the user's; a style and a text (any case)
// narrow it; the arrows skip what cannot be loaded and wrap round.
TEST (PresetCatalogue, FiltersByStyleAndTextAndStepsOverWhatCannotLoad)
{
    std::vector<qm::PresetEntry> user (4);
    user[0] = { "acid dream", "/p/acid dream.qmpreset", 0, "" };
    user[1] = { "broken", "/p/broken.qmpreset", -1, "empty" };
    user[2] = { "Acid Squelch", "/p/Acid Squelch.qmpreset", 0, "" };
    user[3] = { "Zed Wobble", "/p/Zed Wobble.qmpreset", 6, "" };
    qm::PresetCatalogue c;
    c.setItems (user);
    const int nf = c.numFactory();
    ASSERT_EQ (nf, 24);
    EXPECT_EQ ((int) c.shown().size(), nf + 4);
    EXPECT_EQ (c.items()[6].style, 6) << "a factory program's style";
    EXPECT_EQ (c.items()[0].style, 0) << "Init keeps the default style";

    struct Case
    {
        int style;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        { 6, "", { "Brostep Wobble", "Growl Monster", "Zed Wobble" } },
        { -1, "ACID", { "Acid Squelch", "acid dream", "Acid Squelch" } },
        { 0, "acid", { "Acid Squelch", "acid dream", "Acid Squelch" } },
        { -1, "  wobble ", { "Brostep Wobble", "Zed Wobble" } },
        { 3, "acid", {} },
    };
    for (const auto& k : cases)
    {
        c.setFilter (k.style, k.text);
        std::vector<std::string> names;
        for (int i : c.shown())
            names.push_back (c.items()[(size_t) i].name);
        EXPECT_EQ (names, k.names) << k.style << " '" << k.text << "'";
    }
    c.setFilter (3, "acid");
    EXPECT_EQ (c.step (-1, 1), -1) << "nothing shown";
    c.setFilter (-1, "broken");
    EXPECT_EQ (c.step (-1, 1), -1) << "only what cannot load";

    c.setFilter (-1, "");
    EXPECT_EQ (c.step (nf - 1, 1), nf) << "from the last program to the first preset";
    EXPECT_EQ (c.step (nf, 1), nf + 2) << "over the unreadable one";
    EXPECT_EQ (c.step (nf + 2, -1), nf);
    EXPECT_EQ (c.step (nf + 3, 1), 0) << "round to the first";
    EXPECT_EQ (c.step (0, -1), nf + 3) << "and back to the last";
    EXPECT_EQ (c.step (-1, 1), 0);
    EXPECT_EQ (c.step (-1, -1), nf + 3);
    c.setFilter (6, "");
    EXPECT_EQ (c.step (0, 1), 6) << "from a program the filter hides: the first shown";

    EXPECT_EQ (c.find (false, 5, "", ""), 5);
    EXPECT_EQ (c.find (false, 24, "", ""), -1);
    EXPECT_EQ (c.find (true, 0, "Acid Squelch", "/p/Acid Squelch.qmpreset"), nf + 2);
    EXPECT_EQ (c.find (true, 0, "Acid Squelch", ""), nf + 2) << "by name when the file is not known";
    EXPECT_EQ (c.find (true, 0, "broken", ""), -1) << "never an unreadable one by name";
    EXPECT_EQ (c.find (true, 0, "gone", "/p/gone.qmpreset"), -1);
}

// "Show folder" hands the path to the desktop's opener as one argument: nothing in it runs.
TEST_F (PresetTest, ShowFolderPassesThePathWithoutAShell)
{
    const juce::File bin = tempDir.getFile().getChildFile ("bin");
    bin.createDirectory();
    const juce::File got = tempDir.getFile().getChildFile ("got");
    const juce::File opener = bin.getChildFile ("xdg-open");
    // It also counts the descriptors it inherited beyond 0-2 (one is left open here on purpose).
    const juce::File marker = tempDir.getFile().getChildFile ("inherited-marker");
    marker.replaceWithText ("x");
    opener.replaceWithText ("#!/bin/sh\nn=$(for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c inherited-marker)\nprintf '%s|%s|%s' \"$1\" \"$#\" \"$n\" > '" + got.getFullPathName() + ".tmp' && mv '"
                            + got.getFullPathName() + ".tmp' '" + got.getFullPathName() + "'\n",
                            false, false, "\n");
    opener.setExecutePermission (true);
    const char* oldPath = std::getenv ("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    ::setenv ("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);

    const juce::File pwned = tempDir.getFile().getChildFile ("pwned");
    const std::string cases[][2] = {
        { tempDir.getFile().getFullPathName().toStdString() + "/a \"b\" $(touch " + pwned.getFullPathName().toStdString() + ") `touch "
              + pwned.getFullPathName().toStdString() + "`; touch " + pwned.getFullPathName().toStdString(),
          "" },
        { "-n folder", "./-n folder" },
    };
    const int leaked = ::open (marker.getFullPathName().toRawUTF8(), O_RDONLY); // inheritable, as a host's socket may be
    for (const auto& k : cases)
    {
        got.deleteFile();
        EXPECT_TRUE (qm::openFolder (k[0]));
        for (int i = 0; i < 500 && ! got.existsAsFile(); ++i)
            juce::Thread::sleep (10);
        EXPECT_EQ (got.loadFileAsString().toStdString(), (k[1].empty() ? k[0] : k[1]) + "|1|0");
    }
    ::close (leaked);
    EXPECT_FALSE (pwned.exists());
    ::setenv ("PATH", bin.getChildFile ("none").getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (qm::openFolder (folder)) << "no opener: said, not pretended";
    ::setenv ("PATH", savedPath.c_str(), 1);
}

// A/B: each slot keeps its sound exactly while the other is edited; the riff's own settings are
// not part of either. Saved only once B was used; a restored session switches back exactly.
TEST (SoundCompare, SwitchingAndCopyingRestoreExactSoundsAndTheStateKeepsThem)
{
    QuillmorProcessor proc;
    EXPECT_FALSE (stateXmlOf (proc)->hasAttribute ("abSound")) << "old states keep their bytes";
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

    setParam (proc, qm::ID::playMode, 2.0f);
    proc.compareSound (0);
    EXPECT_EQ (proc.param (qm::ID::cutoff), aCutoff);
    EXPECT_FLOAT_EQ (proc.param (qm::ID::density), 0.9f) << "the riff's settings are in neither sound";
    EXPECT_EQ (proc.param (qm::ID::playMode), 2.0f) << "nor how it plays";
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

    // Copy B to A while B is in use, just after an edit: A gets B as it is now.
    setParam (proc, qm::ID::cutoff, 3300.0f);
    const float editedB = proc.param (qm::ID::cutoff);
    proc.copySound (1);
    proc.compareSound (0);
    EXPECT_EQ (proc.param (qm::ID::cutoff), editedB) << "the sound copied is the one with its last edits";
    proc.compareSound (1);
    EXPECT_EQ (proc.param (qm::ID::cutoff), editedB);

    // A waiting sound whose wave is of the wrong size is no sound: the state loads without A/B.
    auto xml = stateXmlOf (proc);
    ASSERT_TRUE (xml->hasAttribute ("abSound") && xml->hasAttribute ("abWave"));
    xml->setAttribute ("abWave", "12." + xml->getStringAttribute ("abWave").fromFirstOccurrenceOf (".", false, false));
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
    QuillmorProcessor third;
    ASSERT_EQ (third.restoreState (damaged.getData(), damaged.getSize()), "");
    EXPECT_FALSE (stateXmlOf (third)->hasAttribute ("abSound"));
}

// The waiting A/B sound is kept by parameter ID: one saved before a parameter existed (here:
// without the cutoff) loads with that one at its default and every other as saved; IDs it does
// not know and values that are no number are passed over. A session saved with the first form (a
// record of the parameters in host order) loads exactly as it did.
TEST (SoundCompare, TheWaitingSoundLoadsByParameterIdAndFromTheFirstForm)
{
    auto restored = [] (const juce::XmlElement& xml) {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (xml, b);
        auto p = std::make_unique<QuillmorProcessor>();
        EXPECT_EQ (p->restoreState (b.getData(), b.getSize()), "");
        return p;
    };
    QuillmorProcessor proc;
    proc.compareSound (1);
    setParam (proc, qm::ID::cutoff, 2500.0f);
    setParam (proc, qm::ID::reso, 0.7f);
    proc.wave().applyPreset (3);
    proc.runTimerTick();
    const auto bWave = qm::WaveData (proc.wave().data());
    proc.compareSound (0); // A plays; B waits in the state
    setParam (proc, qm::ID::cutoff, 400.0f);
    proc.runTimerTick();
    const auto xml = stateXmlOf (proc);
    const float defaultCutoff = QuillmorProcessor().param (qm::ID::cutoff);

    struct Case
    {
        const char* name;
        std::function<juce::String (const juce::String&)> edit;
        float cutoff, reso;
    } cases[] = {
        { "as saved", [] (const juce::String& s) { return s; }, 2500.0f, 0.7f },
        { "without the cutoff", [] (const juce::String& s) {
              auto pairs = juce::StringArray::fromTokens (s, " ", "");
              for (int i = pairs.size(); --i >= 0;)
                  if (pairs[i].startsWith ("cutoff="))
                      pairs.remove (i);
              return pairs.joinIntoString (" ");
          }, defaultCutoff, 0.7f },
        { "with an ID of a later version", [] (const juce::String& s) { return "laterKnob=3 " + s; }, 2500.0f, 0.7f },
        { "with a value that is no number", [] (const juce::String& s) { return s.replace ("reso=", "reso=x"); }, 2500.0f,
          QuillmorProcessor().param (qm::ID::reso) },
    };
    for (const auto& c : cases)
    {
        auto edited = *xml;
        edited.setAttribute ("abSound", c.edit (xml->getStringAttribute ("abSound")));
        auto p = restored (edited);
        EXPECT_NEAR (p->param (qm::ID::cutoff), 400.0f, 0.01f) << c.name << ": A plays as saved";
        p->compareSound (1);
        EXPECT_NEAR (p->param (qm::ID::cutoff), c.cutoff, 0.01f) << c.name;
        EXPECT_NEAR (p->param (qm::ID::reso), c.reso, 1e-6f) << c.name;
        EXPECT_EQ (0, std::memcmp (p->wave().data().shape, bWave.shape, sizeof bWave.shape)) << c.name;
    }

    // The first form: the parameters' values in host order, then the wave, in one block.
    struct FirstForm
    {
        float params[52];
        float shape[qm::kShapeSize];
        float barsData[qm::kNumBars];
        int32_t barsMode;
    } first {};
    QuillmorProcessor b;
    b.compareSound (1);
    setParam (b, qm::ID::cutoff, 2500.0f);
    setParam (b, qm::ID::reso, 0.7f);
    b.wave().applyPreset (3);
    b.runTimerTick();
    for (int i = 0; i < 52; ++i)
        first.params[i] = b.param (qm::paramId (i));
    std::copy (std::begin (bWave.shape), std::end (bWave.shape), first.shape);
    std::copy (std::begin (bWave.barsData), std::end (bWave.barsData), first.barsData);
    first.barsMode = bWave.barsMode ? 1 : 0;
    auto old = *xml;
    old.removeAttribute ("abSound");
    old.removeAttribute ("abWave");
    old.setAttribute ("abOther", juce::MemoryBlock (&first, sizeof first).toBase64Encoding());
    auto p = restored (old);
    EXPECT_EQ (p->activeSound(), 0);
    p->compareSound (1);
    for (int i = 0; i < 52; ++i)
    {
        if (SoundCompare::isSoundParam (qm::paramId (i)))
        {
            EXPECT_EQ (p->param (qm::paramId (i)), first.params[i]) << qm::paramId (i);
        }
    }
    EXPECT_EQ (0, std::memcmp (p->wave().data().shape, bWave.shape, sizeof bWave.shape));
    EXPECT_TRUE (stateXmlOf (*p)->hasAttribute ("abSound")) << "saved again in the form that can grow";
}

// A name is cleaned to what a state can hold and a line can show; what is left of nothing is
// refused.
TEST (PresetNames, CleanedToWhatAStateHoldsAndALineShows)
{
    const struct
    {
        std::string typed, cleaned;
    } cases[] = {
        { "Night Bass", "Night Bass" },
        { "a\x01" "b", "ab" },
        { "\x1b[31mred\x1b[0m", "[31mred[0m" },
        { "bad\xff", "bad\xef\xbf\xbd" },                 // a stray byte: U+FFFD
        { "bad\xc3", "bad\xef\xbf\xbd" },                 // a sequence cut short
        { "x\xc0\xaf" "y", "x\xef\xbf\xbd\xef\xbf\xbdy" }, // overlong '/': two stray bytes
        { "s\xed\xa0\x80" "t", "s\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdt" }, // a surrogate
        { "n\xef\xbf\xbe" "c", "nc" },                    // U+FFFE
        { "n\xef\xb7\x90" "c", "nc" },                    // U+FDD0
        { "c1\xc2\x9b" "x", "c1x" },                      // the C1 CSI
        { "  tab\there\nline\r ", "tabhereline" },
        { "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb8" },
        { std::string (300, 'x'), std::string (qm::PresetLibrary::kMaxNameChars, 'x') },
        { "\x01\x02 \x7f", "" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        const auto got = qm::PresetLibrary::cleanName (c.typed);
        EXPECT_EQ (got, c.cleaned) << juce::String (c.typed).quoted();
        // What is left goes into a state that the reader takes back.
        if (! got.empty())
        {
            QuillmorProcessor p;
            std::string name, problem;
            int style = -1;
            EXPECT_TRUE (qm::PresetLibrary::describe (p.presetState (c.typed), name, style, problem)) << problem;
            EXPECT_EQ (name, got);
        }
    }
}

// The folder as a hostile file or careless user leaves it: a FIFO is listed at once as not a
// regular file; a folder reached through ".." still holds its presets; a name of nothing is
// refused before anything is written; a rename to a hostile name keeps the preset; without a
// usable home there is no folder at all.
TEST_F (PresetTest, HostileFilesNamesAndFoldersNeverBlockOrLoseAPreset)
{
    QuillmorProcessor p;
    qm::PresetLibrary lib (folder);
    std::string file;
    ASSERT_EQ (lib.saveNew ("Keep", p.presetState ("Keep"), file), "");
    ASSERT_EQ (::mkfifo ((folder + "/pipe.qmpreset").c_str(), 0644), 0);
    const auto listed = lib.list(); // would block in open() for a writer
    ASSERT_EQ (listed.size(), 2u);
    EXPECT_EQ (listed[1].name, "pipe");
    EXPECT_EQ (listed[1].problem, "not a regular file");
    juce::MemoryBlock bytes;
    EXPECT_EQ (lib.read (folder + "/pipe.qmpreset", bytes), "not a regular file");

    // Through "..": the same folder, by another spelling.
    const std::string dotted = tempDir.getFile().getFullPathName().toStdString() + "/Quillmor/../Quillmor/Presets";
    qm::PresetLibrary viaDots (dotted);
    std::string dottedFile;
    ASSERT_EQ (viaDots.saveNew ("Dots", p.presetState ("Dots"), dottedFile), "");
    EXPECT_EQ (viaDots.read (dottedFile, bytes), "");
    EXPECT_EQ (viaDots.read (file, bytes), "") << "a file named through the plain path is in the folder too";
    EXPECT_NE (viaDots.read (dotted + "/../Presets2/x.qmpreset", bytes), "");

    // Nothing written for a name of nothing, nor for a state the reader refuses.
    const auto before = juce::File (folder).getNumberOfChildFiles (juce::File::findFiles, "*");
    std::string none;
    EXPECT_EQ (lib.saveNew ("\x01\x1b", p.presetState ("\x01\x1b"), none), qm::PresetLibrary::kEmptyName);
    juce::MemoryBlock garbage ("not a state", 11);
    EXPECT_NE (lib.saveNew ("Garbage", garbage, none), "");
    EXPECT_NE (lib.overwrite (file, garbage), "");
    EXPECT_EQ (juce::File (folder).getNumberOfChildFiles (juce::File::findFiles, "*"), before);

    // A rename to a hostile name: the new file loads, and only then is the old one gone.
    juce::MemoryBlock state, renamed;
    ASSERT_EQ (lib.read (file, state), "");
    ASSERT_TRUE (qm::PresetLibrary::withName (state, qm::PresetLibrary::cleanName ("Bad\x01Name\xff"), renamed));
    std::string newFile;
    ASSERT_EQ (lib.rename (file, "Bad\x01Name\xff", renamed, newFile), "");
    EXPECT_FALSE (juce::File (file).exists());
    std::string name, problem;
    int style = -1;
    ASSERT_EQ (lib.read (newFile, state), "");
    EXPECT_TRUE (qm::PresetLibrary::describe (state, name, style, problem)) << problem;
    EXPECT_EQ (name, "BadName\xef\xbf\xbd");

    // The processor saves the cleaned name into its state, and reads its own state back.
    p.presetSaved ("Bad\x01Name", newFile);
    juce::MemoryBlock session;
    p.getStateInformation (session);
    QuillmorProcessor q;
    EXPECT_EQ (q.restoreState (session.getData(), session.getSize()), "");
    EXPECT_EQ (q.presetInUse().name, "BadName");

    // No usable home: no folder, and saving says why.
    const char* home = std::getenv ("HOME");
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    const std::string savedHome = home ? home : "", savedXdg = xdg ? xdg : "";
    ::unsetenv ("XDG_DATA_HOME");
    for (const char* h : std::initializer_list<const char*> { "", "relative", nullptr })
    {
        if (h != nullptr)
            ::setenv ("HOME", h, 1);
        else
            ::unsetenv ("HOME");
        EXPECT_EQ (qm::PresetLibrary::defaultFolder(), "") << (h ? h : "(unset)");
        qm::PresetLibrary homeless (qm::PresetLibrary::defaultFolder());
        EXPECT_TRUE (homeless.list().empty());
        EXPECT_EQ (homeless.saveNew ("x", p.presetState ("x"), none), qm::PresetLibrary::kNoFolder);
    }
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    ::setenv ("HOME", "/home/someone", 1);
    EXPECT_EQ (qm::PresetLibrary::defaultFolder(), "/home/someone/.local/share/Quillmor/Presets");
    if (home) ::setenv ("HOME", savedHome.c_str(), 1); else ::unsetenv ("HOME");
    if (xdg) ::setenv ("XDG_DATA_HOME", savedXdg.c_str(), 1); else ::unsetenv ("XDG_DATA_HOME");
}

// A session that an earlier build saved with a name it could not read back ("&#1;" inside)
// loads whole, without the name; any other XML fault is still refused.
TEST (PresetNames, ASessionWithAnUnreadableNameFromAnEarlierBuildLoadsWithoutIt)
{
    QuillmorProcessor a;
    setParam (a, qm::ID::cutoff, 1234.0f);
    a.presetSaved ("Marker", "/nowhere/Marker.qmpreset");
    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    auto forge = [&saved] (const std::string& from, const std::string& to) {
        std::string xml (static_cast<const char*> (saved.getData()) + 8);
        const auto at = xml.find (from);
        EXPECT_NE (at, std::string::npos);
        xml.replace (at, from.size(), to);
        juce::MemoryBlock b;
        b.append (saved.getData(), 4);
        const auto n = (uint32_t) xml.size() + 1;
        b.append (&n, 4);
        b.append (xml.c_str(), xml.size() + 1);
        return b;
    };
    for (const auto* name : { "Bad&#1;Name", "Esc&#27;[2J", "&#xFFFE;" })
    {
        const auto forged = forge ("presetName=\"Marker\"", std::string ("presetName=\"") + name + "\"");
        QuillmorProcessor b;
        EXPECT_EQ (b.restoreState (forged.getData(), forged.getSize()), "") << name;
        EXPECT_FALSE (b.presetInUse().user) << name;
        EXPECT_FLOAT_EQ (b.param (qm::ID::cutoff), 1234.0f) << name;
    }
    const auto broken = forge ("presetName=\"Marker\"", "presetName=\"Marker\" cutoff=&#1;");
    QuillmorProcessor c;
    EXPECT_NE (c.restoreState (broken.getData(), broken.getSize()), "") << "only the name is given up, nothing else";
}

// Some hosts save the state from another thread while the editor names a preset: the name is
// read whole, never half-written (ThreadSanitizer runs this with real threads).
TEST (PresetNames, TheNameInUseIsReadSafelyWhileAnotherThreadSavesTheState)
{
    QuillmorProcessor p;
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    std::thread host ([&] {
        juce::MemoryBlock b;
        while (! stop.load())
        {
            p.getStateInformation (b);
            ++saves;
        }
    });
    const std::string names[] = { "A short one", std::string (180, 'x') + " long", "Middle name" };
    for (int i = 0; i < 300; ++i)
        p.presetSaved (names[i % 3], "/nowhere/" + std::to_string (i) + ".qmpreset");
    while (saves.load() < 5)
        std::this_thread::yield();
    stop.store (true);
    host.join();
    juce::MemoryBlock b;
    p.getStateInformation (b);
    QuillmorProcessor q;
    ASSERT_EQ (q.restoreState (b.getData(), b.getSize()), "");
    EXPECT_EQ (q.presetInUse().name, names[299 % 3]);
}
