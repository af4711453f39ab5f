#include "ProcessorTestUtil.h"
#include "UiTestUtil.h"
#include "ui/AudioDragButton.h"
#include "ui/MidiDragButton.h"
#include "ui/Palette.h"
#include "ui/StyleGrid.h"
#include <gtest/gtest.h>

using testutil::mouseAt;

namespace
{
// Must be removed from its parameter before it goes out of scope, since the parameter is handed a
// plain pointer to it.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    // The conditional yields the counter itself, so the increment lands on begins or ends
    // directly.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};
} // namespace

TEST (StyleGrid, ClicksSelectByCellAsOneGestureEach)
{
    QuillmorProcessor proc;
    qmui::StyleGrid grid (proc);
    grid.setBounds (0, 0, 626, 132); // cells of 156.5 x 33
    auto* param = proc.parameterTree().getParameter (qm::ID::style);
    GestureCounter counter;
    param->addListener (&counter);

    struct Case { float x, y; int style; };
    // The expected style is row * 4 + column, with positions outside the grid clamped to the
    // nearest cell. For example x = 314, y = 34 is column 2, row 1, so 6; x = 312, y = 98 is
    // column 1, row 2, so 9; and (-20, 400) clamps to column 0, row 3, so 12.
    const Case cases[] = {
        { 625.9f, 131.9f, 15 }, // bottom-right corner
        { 626.0f, 132.0f, 15 }, // exactly on the right and bottom edges
        { 626.0f, 10.0f, 3 },
        { 0.0f, 0.0f, 0 },
        { 1.0f, 1.0f, 0 },                // a pill's margin belongs to its cell
        { 156.5f * 2.0f + 1.0f, 33.0f + 1.0f, 6 },
        { 156.5f * 2.0f - 1.0f, 33.0f * 3.0f - 1.0f, 9 },
        { 156.5f * 2.0f - 1.0f, 33.0f * 3.0f - 1.0f, 9 }, // the selected style again: a gesture of its own
        { -20.0f, 400.0f, 12 },
    };
    for (const auto& c : cases)
    {
        // Counts are taken before each press, so the checks below demand exactly one begin and one
        // end per press, even when the style stays the same.
        const int b = counter.begins, e = counter.ends;
        grid.mouseDown (mouseAt (grid, { c.x, c.y }));
        EXPECT_EQ ((int) proc.param (qm::ID::style), c.style) << c.x << ", " << c.y;
        EXPECT_EQ (counter.begins, b + 1);
        EXPECT_EQ (counter.ends, e + 1);
    }
    param->removeListener (&counter);
}

TEST (StyleGrid, SelectedPillIsFilledInItsColour)
{
    QuillmorProcessor proc;
    qmui::StyleGrid grid (proc);
    grid.setBounds (0, 0, 626, 132);
    testutil::setParam (proc, qm::ID::style, 5.0f);
    // Style 5 sits in column 1, row 1, whose cell starts at (156.5, 33); the second pixel probed
    // lies in cell 0, which is not selected.
    const auto img = grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f);
    // Pill edges, away from the centred name.
    EXPECT_TRUE (testutil::near (img.getPixelAt (156 + 20, 33 + 8), qmui::styleColour (5), 6));
    EXPECT_TRUE (testutil::near (img.getPixelAt (20, 8), qmui::kPanel2, 6));
}

namespace
{
// The button is built from proc, so proc has to be declared first.
struct MidiDragTest : ::testing::Test
{
    QuillmorProcessor proc;
    qmui::MidiDragButton button { proc };
    juce::TemporaryFile folder;
    int drags = 0, reveals = 0;
    juce::String dragged;

    MidiDragTest()
    {
        button.setBounds (0, 0, 150, 34);
        // TemporaryFile only picks a unique path; here it becomes a directory.
        folder.getFile().createDirectory();
        button.exportFile = [this] { return proc.exportMidiTo (folder.getFile()); };
        button.startExternalDrag = [this] (const juce::StringArray& files, juce::Component* source) {
            ++drags;
            // With one file the joined string is simply its path, which lets the tests turn it
            // back into a File. Two files would give a string that names neither.
            dragged = files.joinIntoString (";");
            EXPECT_EQ (source, &button);
        };
        button.reveal = [this] (const juce::File&) { ++reveals; };
    }
    // Runs before the members are destroyed, so the directory is already gone when TemporaryFile
    // cleans up its own path.
    ~MidiDragTest() override { folder.getFile().deleteRecursively(); }

    // Simulates press, move and release. A dx of 0 sends no drag event; otherwise two are sent, at
    // dx and dx + 2 pixels, so a press of 6 reports 6 and then 8 and shows whether a second event
    // starts a second drag.
    void press (float dx)
    {
        const juce::Point<float> down { 40.0f, 17.0f }, to { 40.0f + dx, 17.0f };
        button.mouseDown (mouseAt (button, down));
        if (dx != 0.0f)
        {
            button.mouseDrag (mouseAt (button, to, testutil::leftButton, down));
            button.mouseDrag (mouseAt (button, to + juce::Point<float> (2.0f, 0.0f), testutil::leftButton, down));
        }
        button.mouseUp (mouseAt (button, to, {}, down));
    }
};
} // namespace

TEST_F (MidiDragTest, ShortPressRevealsLongerMoveDragsOneFile)
{
    press (0.0f);
    EXPECT_EQ (reveals, 1);
    EXPECT_EQ (drags, 0);

    press (3.0f); // 3 then 5 pixels: still a click
    EXPECT_EQ (reveals, 2);
    EXPECT_EQ (drags, 0);

    press (6.0f);
    EXPECT_EQ (reveals, 2);
    EXPECT_EQ (drags, 1); // one drag per press, however far it goes
    EXPECT_TRUE (juce::File (dragged).existsAsFile());
    EXPECT_TRUE (juce::File (dragged).isAChildOf (folder.getFile()));
    EXPECT_TRUE (dragged.endsWithIgnoreCase (".mid"));
}

TEST_F (MidiDragTest, NothingHappensWithoutAFile)
{
    // An invalid File stands for a failed export; neither a click nor a drag may then reach its
    // callback.
    button.exportFile = [] { return juce::File(); };
    press (0.0f);
    press (10.0f);
    EXPECT_EQ (reveals, 0);
    EXPECT_EQ (drags, 0);
}

TEST_F (MidiDragTest, HoverInvertsTheButton)
{
    // Takes a new snapshot on every call, so each check sees the current hover state. The pixel is
    // near the left end at mid-height.
    auto centreLeft = [&] { return button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f).getPixelAt (10, 17); };
    EXPECT_TRUE (testutil::near (centreLeft(), qmui::kPanel2));
    button.mouseEnter (mouseAt (button, { 10.0f, 17.0f }));
    EXPECT_TRUE (button.isHovered());
    EXPECT_TRUE (testutil::near (centreLeft(), qmui::kCyan));
    button.mouseExit (mouseAt (button, { 200.0f, 17.0f }));
    EXPECT_TRUE (testutil::near (centreLeft(), qmui::kPanel2));
}

TEST_F (MidiDragTest, AnUnchangedRiffReusesItsFile)
{
    auto midiFiles = [this] { return folder.getFile().findChildFiles (juce::File::findFiles, false, "*.mid").size(); };
    // The direct export comes first, so the two clicks and the drag must all find this file and
    // add none.
    const auto first = proc.exportMidiTo (folder.getFile());
    press (0.0f);
    press (0.0f);
    press (10.0f);
    EXPECT_EQ (midiFiles(), 1);
    EXPECT_EQ (juce::File (dragged), first);

    proc.riff().pattern.steps[3].on = proc.riff().pattern.steps[3].on ? 0 : 1; // an edit: a new file
    const auto second = proc.exportMidiTo (folder.getFile());
    EXPECT_NE (second, first);
    EXPECT_EQ (midiFiles(), 2);
    first.deleteFile(); // gone from disk: written again, not handed out
    // Flipping the step back restores the pattern that the deleted file was made from, so the
    // export meets a riff it has already written but whose file no longer exists.
    proc.riff().pattern.steps[3].on = proc.riff().pattern.steps[3].on ? 0 : 1;
    EXPECT_TRUE (proc.exportMidiTo (folder.getFile()).existsAsFile());
}

#if JUCE_LINUX
#include <sys/wait.h>
// waitpid with -1 and WNOHANG fails with ECHILD only if the process has no children at all. A
// running child would give 0 and an ended one its pid, so either would fail the test.
TEST (MidiDragButton, ShowingTheFileLeavesNoDefunctChild)
{
    // A program that cannot be found still counts as launched; only the empty argument list
    // further down is refused.
    for (const char* program : { "true", "quillmor-no-such-program" })
    {
        EXPECT_TRUE (qmui::MidiDragButton::launchDetached ({ program, "/tmp" })) << program;
        int status = 0;
        errno = 0;
        EXPECT_EQ (waitpid (-1, &status, WNOHANG), -1) << program << ": a child is left to reap";
        EXPECT_EQ (errno, ECHILD) << program;
    }
    EXPECT_FALSE (qmui::MidiDragButton::launchDetached ({}));

    // The button's own reveal, with no file manager on the path so that none opens here.
    QuillmorProcessor proc;
    qmui::MidiDragButton button (proc);
    // The environment is shared by the whole process, so PATH is saved here and put back straight
    // after the reveal.
    const juce::String path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", "/nonexistent", 1);
    button.reveal (juce::File ("/tmp/riff.mid"));
    setenv ("PATH", path.toRawUTF8(), 1);
    juce::Thread::sleep (300); // whatever it started has ended by now
    errno = 0;
    int status = 0;
    EXPECT_EQ (waitpid (-1, &status, WNOHANG), -1) << "a defunct child after a click";
}
#endif

namespace
{
// Like the MIDI fixture, but the button writes to its own folder field, and a press sends a single
// drag event.
struct AudioDragTest : ::testing::Test
{
    QuillmorProcessor proc;
    qmui::AudioDragButton button { proc };
    juce::TemporaryFile folder;
    int drags = 0, reveals = 0;
    juce::String dragged;

    AudioDragTest()
    {
        button.setBounds (0, 0, 150, 34);
        folder.getFile().createDirectory();
        button.folder = folder.getFile();
        button.startExternalDrag = [this] (const juce::StringArray& files, juce::Component*) {
            ++drags;
            dragged = files.joinIntoString (";");
        };
        button.reveal = [this] (const juce::File&) { ++reveals; };
    }
    ~AudioDragTest() override
    {
        // A render still running would go on using the folder, so it has to finish before the
        // folder is deleted.
        button.waitForRender();
        folder.getFile().deleteRecursively();
    }

    void press (float dx)
    {
        const juce::Point<float> down { 40.0f, 17.0f }, to { 40.0f + dx, 17.0f };
        button.mouseDown (mouseAt (button, down));
        if (dx != 0.0f)
            button.mouseDrag (mouseAt (button, to, testutil::leftButton, down));
        button.mouseUp (mouseAt (button, to, {}, down));
    }
};
} // namespace

// The dragged file is what `quillmor render --state` makes of the same state, at the session's
// tempo and rate, byte for byte: the tool itself is run on the state the button rendered.
TEST_F (AudioDragTest, TheFileIsTheToolsRenderOfTheSameStateByteForByte)
{
    proc.setCurrentProgram (19); // "FM Grit": crush, drive and width, the most state-dependent sound
    proc.riff().dice();
    proc.riff().pattern.steps[3].on = 1; // a hand edit the generator would not make
    proc.riff().pattern.steps[3].accent = 1;
    proc.riff().publishPattern();
    proc.prepareToPlay (44100.0, 256);
    // Tempo, rate and loop count must match the --tempo, --rate and --loops arguments given to the
    // tool below, or the files would differ.
    proc.publishedForTest().tempo.store (133.0);
    button.loops = 1;

    press (0.0f); // a press renders
    EXPECT_EQ (reveals, 0) << "nothing to show before the render";
    button.waitForRender();
    const auto wav = button.readyFile();
    ASSERT_TRUE (wav.existsAsFile()) << button.lastError();
    EXPECT_TRUE (wav.isAChildOf (folder.getFile()));

    // Nothing touches the riff or parameters between the render and this point, so the saved state
    // is the one the button rendered.
    juce::MemoryBlock state;
    proc.getStateInformation (state);
    const auto stateFile = folder.getFile().getChildFile ("riff.state");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));
    const auto toolWav = folder.getFile().getChildFile ("tool.wav");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { QUILLMOR_TOOL, "render", "--state", stateFile.getFullPathName(), "--tempo", "133",
                                                 "--rate", "44100", "--loops", "1", "-o", toolWav.getFullPathName() }));
    // Reads until the tool closes its output, which also keeps it from stalling on a full pipe,
    // before the exit code is asked for.
    tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u);
    juce::MemoryBlock a, b;
    ASSERT_TRUE (wav.loadFileAsData (a));
    ASSERT_TRUE (toolWav.loadFileAsData (b));
    // A lower bound, so that two empty or cut-off files cannot pass as equal. The integer
    // arithmetic gives 15876000 / 133 = 119368 bytes.
    EXPECT_GT (a.getSize(), (size_t) (44100 * 3 * 2 * 60 / 133));
    EXPECT_TRUE (a == b) << a.getSize() << " and " << b.getSize() << " bytes";

    // Now the file is there: a drag drops it and a click shows it, with no second render.
    press (10.0f);
    EXPECT_EQ (drags, 1);
    EXPECT_EQ (dragged, wav.getFullPathName());
    press (0.0f);
    EXPECT_EQ (reveals, 1);
    // Checked right after the click, without waiting, so a render started by it would be likely to
    // show.
    EXPECT_FALSE (button.isRendering());
}

// A file is named by what it holds, said in the status line and marked on the button; an
// unchanged riff is not rendered again, another riff under the same name gets a counter, and
// the same render made by another instance finds its file.
TEST_F (AudioDragTest, FilesAreNamedByWhatTheyHoldAndSaidWhenReady)
{
    juce::StringArray notices;
    button.onNotice = [&notices] (const juce::String& n) { notices.add (n); };
    proc.publishedForTest().tempo.store (128.0);
    button.loops = 1;
    const auto name = "Acid 303 - C - seed " + juce::String (proc.riff().seed());
    ASSERT_TRUE (button.startRender());
    button.waitForRender();
    button.announceResult();
    const auto first = button.readyFile();
    ASSERT_TRUE (first.existsAsFile()) << button.lastError();
    EXPECT_EQ (first.getFileName(), name + " - 128 BPM - 1 loop.wav");
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0], "Audio ready to drag: \"" + first.getFileName() + "\" in " + folder.getFile().getFullPathName());
    const auto firstTime = first.getLastModificationTime();

    ASSERT_TRUE (button.startRender()); // unchanged: the same file, not written again
    button.waitForRender();
    EXPECT_EQ (button.readyFile(), first);
    EXPECT_EQ (first.getLastModificationTime(), firstTime);
    EXPECT_FALSE (button.isRendering());

    button.loops = 2;
    ASSERT_TRUE (button.startRender());
    button.waitForRender();
    button.announceResult();
    EXPECT_EQ (button.readyFile().getFileName(), name + " - 128 BPM - 2 loops.wav");
    EXPECT_GT (button.readyFile().getSize(), first.getSize());

    button.loops = 1;
    proc.riff().pattern.steps[2].on = proc.riff().pattern.steps[2].on ? 0 : 1; // a hand edit: same seed
    proc.riff().publishPattern();
    ASSERT_TRUE (button.startRender());
    button.waitForRender();
    button.announceResult();
    EXPECT_EQ (button.readyFile().getFileName(), name + " - 128 BPM - 1 loop (2).wav");

    proc.riff().dice();
    ASSERT_TRUE (button.startRender());
    button.waitForRender();
    button.announceResult();
    EXPECT_EQ (button.readyFile().getFileName(), "Acid 303 - C - seed " + juce::String (proc.riff().seed()) + " - 128 BPM - 1 loop.wav");
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 4);

    // Another instance, the same state: its render finds the file that holds it.
    const auto last = button.readyFile();
    qmui::AudioDragButton again { proc };
    again.folder = folder.getFile();
    again.loops = 1;
    ASSERT_TRUE (again.startRender());
    again.waitForRender();
    EXPECT_EQ (again.readyFile(), last);
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 4) << "no second file, no scratch left";
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFiles, "*"), 4);
}
