#include "ProcessorTestUtil.h"
#include "UiTestUtil.h"
#include "ui/Palette.h"
#include "ui/PatternView.h"
#include <gtest/gtest.h>

using testutil::mouseAt;

namespace
{
// A view whose cells are easy to hit: 40 x 12 pixels at one bar, 10 x 12 at four.
struct PatternViewTest : ::testing::Test
{
    QuillmorProcessor proc;
    qmui::PatternView view { proc };
    static constexpr float kCw1 = 40.0f, kRh = 12.0f;

    PatternViewTest()
    {
        proc.riff().pattern = qm::clearedPattern();
        proc.riff().pattern.bars = 1;
        view.setBounds (0, 0, 34 + 16 * (int) kCw1, 8 + 12 + 11 + 13 * (int) kRh); // the hint's strip, the lock strip
    }

    // Centre of the cell of step c on the row of value v.
    juce::Point<float> cell (int c, int v) const
    {
        const float cw = (float) (view.getWidth() - 34) / (16.0f * (float) proc.riff().pattern.bars);
        return { 34.0f + cw * ((float) c + 0.5f), 4.0f + kRh * ((float) (9 - v) + 0.5f) };
    }
    void click (int c, int v, juce::ModifierKeys mods = testutil::leftButton)
    {
        view.mouseDown (mouseAt (view, cell (c, v), mods));
        view.mouseUp (mouseAt (view, cell (c, v), mods));
    }
    const qm::Step& step (int c) const { return proc.riff().pattern.steps[c]; }
    bool published() const { return testutil::samePattern (proc.riff().exchange().lastPublished(), proc.riff().pattern) && proc.riff().exchange().pending(); }
};
} // namespace

TEST_F (PatternViewTest, PlainClickAddsThenRemovesAndPublishesEachTime)
{
    const int v0 = proc.riff().exchange().version();
    click (3, 2);
    EXPECT_EQ (step (3).on, 1);
    EXPECT_EQ (step (3).degree, 2);
    EXPECT_EQ (step (3).octave, 0);
    EXPECT_EQ (step (3).length, 1);
    EXPECT_EQ (step (3).lfoDiv, -1);
    EXPECT_FLOAT_EQ (step (3).velocity, 0.8f);
    EXPECT_EQ (proc.riff().exchange().version(), v0 + 1);
    EXPECT_TRUE (published());

    click (3, 2);
    EXPECT_EQ (step (3).on, 0);
    EXPECT_EQ (proc.riff().exchange().version(), v0 + 2);
    EXPECT_TRUE (published());
}

TEST_F (PatternViewTest, ClickOnAnotherRowMovesTheNoteAndKeepsItsShape)
{
    auto& s = proc.riff().pattern.steps[5];
    s = { 1, 1, 1, 0, 4, 0, 3, -2, 1.0f }; // an accented, sliding approach note of length 3
    click (5, -2);
    EXPECT_EQ (s.on, 1);
    EXPECT_EQ (s.degree + 7 * s.octave, -2);
    EXPECT_EQ (s.octave, -1);
    EXPECT_EQ (s.length, 3);
    EXPECT_EQ (s.accent, 1);
    EXPECT_EQ (s.slide, 1);
    EXPECT_EQ (s.lfoDiv, -1); // now an ordinary note
    EXPECT_FLOAT_EQ (s.velocity, 1.0f);
}

TEST_F (PatternViewTest, DragSetsTheLengthWithinTheRiff)
{
    struct Case { int to; int length; };
    const Case cases[] = { { 5, 4 }, { 2, 1 }, { 0, 1 }, { 15, 14 }, { 40, 14 } }; // past either end
    for (const auto& c : cases)
    {
        proc.riff().pattern = qm::clearedPattern();
        view.mouseDown (mouseAt (view, cell (2, 0)));
        const auto to = c.to < 16 ? cell (c.to, 0) : juce::Point<float> (5000.0f, cell (0, 0).y);
        const auto to2 = c.to == 0 ? juce::Point<float> (-200.0f, to.y) : to;
        const int v = proc.riff().exchange().version();
        view.mouseDrag (mouseAt (view, to2, testutil::leftButton, cell (2, 0)));
        EXPECT_EQ (step (2).length, c.length) << "drag to " << c.to;
        EXPECT_EQ (proc.riff().exchange().version(), v + (c.length != 1 ? 1 : 0)) << "published only when the length changes";
        EXPECT_TRUE (published());
    }
}

// Pressing a note and dragging resizes it in place; only a click without a drag removes it.
TEST_F (PatternViewTest, PressOnANoteThenDragResizesItInstead)
{
    click (4, 1);
    proc.riff().pattern.steps[4].length = 6;
    view.mouseDown (mouseAt (view, cell (4, 1)));
    EXPECT_EQ (step (4).on, 1); // not removed on the press
    view.mouseDrag (mouseAt (view, cell (4, 1) + juce::Point<float> (3.0f, 2.0f), testutil::leftButton, cell (4, 1)));
    EXPECT_EQ (step (4).length, 6); // a wobble inside the cell is still a click
    view.mouseDrag (mouseAt (view, cell (6, 1), testutil::leftButton, cell (4, 1)));
    view.mouseUp (mouseAt (view, cell (6, 1), {}, cell (4, 1)));
    EXPECT_EQ (step (4).on, 1);
    EXPECT_EQ (step (4).length, 3); // shortened in place
    EXPECT_TRUE (published());

    view.mouseDown (mouseAt (view, cell (4, 1)));
    view.mouseDrag (mouseAt (view, cell (4, 1) + juce::Point<float> (2.0f, 0.0f), testutil::leftButton, cell (4, 1)));
    view.mouseUp (mouseAt (view, cell (4, 1), {}, cell (4, 1)));
    EXPECT_EQ (step (4).on, 0);
    EXPECT_TRUE (published());
}

// A note put on an empty step starts plain, whatever the generator left in the step.
TEST_F (PatternViewTest, NewNoteStartsPlain)
{
    proc.riff().pattern.steps[7] = { 0, 1, 1, 0, 4, 0, 5, 3, 0.3f }; // off, but with slide, accent and length 5 left over
    click (7, 2);
    EXPECT_EQ (step (7).on, 1);
    EXPECT_EQ (step (7).length, 1);
    EXPECT_EQ (step (7).slide, 0);
    EXPECT_EQ (step (7).accent, 0);
    EXPECT_EQ (step (7).lfoDiv, -1);
    EXPECT_FLOAT_EQ (step (7).velocity, 0.8f);

    proc.riff().pattern.steps[9] = { 0, 1, 0, 0, 0, 0, 4, -1, 0.3f };
    click (9, 0, testutil::shift); // shift adds it accented
    EXPECT_EQ (step (9).on, 1);
    EXPECT_EQ (step (9).accent, 1);
    EXPECT_EQ (step (9).slide, 0);
    EXPECT_EQ (step (9).length, 1);
    EXPECT_FLOAT_EQ (step (9).velocity, 1.0f);
}

TEST_F (PatternViewTest, ShiftAndRightClickToggleOnNotes)
{
    const qm::Pattern before = proc.riff().pattern;
    int v = proc.riff().exchange().version();
    click (6, 0, testutil::rightButton); // no note, no slide to toggle
    EXPECT_TRUE (testutil::samePattern (before, proc.riff().pattern));
    EXPECT_EQ (proc.riff().exchange().version(), v + 1);
    EXPECT_TRUE (published());

    click (6, 0);
    click (6, 0, testutil::shift);
    EXPECT_EQ (step (6).accent, 1);
    EXPECT_FLOAT_EQ (step (6).velocity, 1.0f);
    click (6, 0, testutil::shift);
    EXPECT_EQ (step (6).accent, 0);
    EXPECT_FLOAT_EQ (step (6).velocity, 0.8f);
    click (6, 0, testutil::rightButton);
    EXPECT_EQ (step (6).slide, 1);
    click (6, 0, testutil::rightButton);
    EXPECT_EQ (step (6).slide, 0);
    EXPECT_EQ (step (6).on, 1);
}

TEST_F (PatternViewTest, RowsFollowTheScaleSize)
{
    struct Case { int scale; int value; int degree; int octave; };
    const Case cases[] = {
        { 6, 5, 0, 1 },   // minor pentatonic: five notes per octave
        { 6, -3, 2, -1 },
        { 7, 9, 3, 1 },   // blues: six
        { 0, 9, 2, 1 },   // seven
        { 0, -1, 6, -1 },
    };
    for (const auto& c : cases)
    {
        testutil::setParam (proc, qm::ID::scale, (float) c.scale);
        proc.riff().pattern = qm::clearedPattern();
        click (1, c.value);
        EXPECT_EQ (step (1).degree, c.degree) << "scale " << c.scale << " value " << c.value;
        EXPECT_EQ (step (1).octave, c.octave) << "scale " << c.scale << " value " << c.value;
    }
}

// A note outside the 13 rows is marked at the edge row with its real value, never drawn as the
// edge row's note; a click on the mark removes it, as on any note.
TEST_F (PatternViewTest, NotesOutsideTheRowsAreMarkedNotDrawnAsEdgeRowNotes)
{
    proc.riff().pattern.steps[2] = { 1, 0, 0, 0, 5, 1, 2, -1, 0.8f };   // value 12, above the top row
    proc.riff().pattern.steps[1] = { 1, 0, 0, 0, 0, -3, 1, -1, 0.8f };  // value -21, below the bottom row
    proc.riff().pattern.steps[12] = { 1, 0, 0, 0, 2000000000, 2000000000, 1, -1, 0.8f }; // forged: must not overflow
    proc.riff().pattern.steps[6] = { 1, 0, 0, 0, 2, 1, 1, -1, 0.8f };   // value 9: the top row itself
    const auto img = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const auto styleCol = qmui::styleColour ((int) proc.param (qm::ID::style));
    auto colourIn = [&] (int c, int v, float dx) {
        const auto p = cell (c, v);
        return img.getPixelAt ((int) (p.x + dx), (int) p.y);
    };
    auto styled = [&] (int c, int v, float dx) { return testutil::near (colourIn (c, v, dx), styleCol, 40); };
    EXPECT_TRUE (styled (6, 9, 0.0f)); // a note on the row: a body of the style's colour
    for (const auto& [c, v] : { std::pair { 2, 9 }, { 1, -3 }, { 12, 9 } })
    {
        // No body where the edge row's note would have one, but the note's outline is there.
        EXPECT_FALSE (styled (c, v, 10.0f)) << "step " << c << ": drawn as the edge row's note";
        int outline = 0;
        const auto p = cell (c, v);
        for (int x = (int) p.x - 19; x <= (int) p.x + 19; ++x)
            for (int y = (int) p.y - 6; y <= (int) p.y + 6; ++y)
                outline += testutil::near (img.getPixelAt (x, y), styleCol, 60) ? 1 : 0;
        EXPECT_GT (outline, 20) << "step " << c << ": no mark";
    }
    EXPECT_FALSE (styled (2, 5, 0.0f)); // nothing drawn where there is no note

    click (2, 9); // a click on the mark removes the note, as on any other
    EXPECT_EQ (step (2).on, 0);
    click (1, -3);
    EXPECT_EQ (step (1).on, 0);
    click (12, 9);
    EXPECT_EQ (step (12).on, 0);
    click (6, 8); // a note on a row still moves to the row clicked
    EXPECT_EQ (step (6).on, 1);
    EXPECT_EQ (step (6).degree + 7 * step (6).octave, 8);
}

TEST_F (PatternViewTest, FourBarsHaveSixtyFourColumnsEndingAtTheRightEdge)
{
    proc.riff().pattern.bars = 4;
    view.setBounds (0, 0, 34 + 640, 8 + 13 * 12);
    EXPECT_EQ (view.columnAt (34.0f + 640.0f - 0.01f), 63);
    EXPECT_EQ (view.columnAt (34.0f + 10.0f * 5.0f + 1.0f), 5);
    EXPECT_EQ (view.columnAt (10000.0f), 63);
    EXPECT_EQ (view.columnAt (-50.0f), 0);
    click (63, 0);
    EXPECT_EQ (step (63).on, 1);
    view.mouseDown (mouseAt (view, cell (60, 1)));
    view.mouseDrag (mouseAt (view, { 900.0f, cell (0, 1).y }, testutil::leftButton, cell (60, 1)));
    EXPECT_EQ (step (60).length, 4);
}

TEST_F (PatternViewTest, PlayingStepIsMarked)
{
    click (4, 0);
    proc.publishedForTest().step.store (4);
    const auto img = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const auto p = cell (4, 0);
    // The outline of the playing note, in ink, along its top edge.
    EXPECT_TRUE (testutil::near (img.getPixelAt ((int) p.x, (int) (4.0f + 9.0f * kRh + 1.5f)), qmui::kInk, 60));
}

TEST_F (PatternViewTest, AltClickLocksAStepWithoutTouchingTheRiff)
{
    click (5, 1);
    const qm::Pattern before = proc.riff().pattern;
    const auto plain = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    click (5, 3, testutil::alt);
    EXPECT_TRUE (proc.riff().isLocked (5));
    EXPECT_TRUE (testutil::samePattern (before, proc.riff().pattern));
    // The padlock in the lock strip under the column.
    const auto locked = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    const int x = (int) cell (5, 0).x, y = 4 + 13 * (int) kRh + 6;
    EXPECT_TRUE (testutil::near (locked.getPixelAt (x, y), qmui::kLime, 40)) << locked.getPixelAt (x, y).toDisplayString (false);
    EXPECT_FALSE (testutil::near (plain.getPixelAt (x, y), qmui::kLime, 40));
    click (5, 3, testutil::alt);
    EXPECT_FALSE (proc.riff().isLocked (5));
}

// The hint has its own strip under the rows, and a slide into step 0 stays off the labels.
// The lock strip: a plain click under a column locks its step (no window manager takes it), and a
// note on the top row never hides the padlock.
TEST_F (PatternViewTest, LockStripLocksWithAPlainClickAndShowsThePadlock)
{
    proc.riff().pattern.steps[4] = { 1, 0, 0, 0, 2, 1, 1, -1, 0.8f }; // on the top row
    const qm::Pattern before = proc.riff().pattern;
    const juce::Point<float> strip { cell (4, 0).x, 4.0f + 13.0f * kRh + 5.0f };
    EXPECT_TRUE (view.inLockStrip (strip.y));
    EXPECT_FALSE (view.inLockStrip (cell (4, -3).y));
    view.mouseDown (mouseAt (view, strip, testutil::leftButton));
    view.mouseUp (mouseAt (view, strip, testutil::leftButton));
    EXPECT_TRUE (proc.riff().isLocked (4));
    EXPECT_TRUE (testutil::samePattern (before, proc.riff().pattern));
    const auto img = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    int lime = 0;
    for (int x = (int) strip.x - 5; x <= (int) strip.x + 5; ++x)
        for (int y = (int) strip.y - 5; y <= (int) strip.y + 5; ++y)
            lime += testutil::near (img.getPixelAt (x, y), qmui::kLime, 40) ? 1 : 0;
    EXPECT_GT (lime, 10);
    view.mouseDown (mouseAt (view, strip, testutil::leftButton));
    view.mouseUp (mouseAt (view, strip, testutil::leftButton));
    EXPECT_FALSE (proc.riff().isLocked (4));
}

TEST_F (PatternViewTest, HintAndSlideArrowsKeepOffTheRowsAndLabels)
{
    auto snapshot = [this] { return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f); };
    const auto empty = snapshot();
    // The bottom row (value -3) looks like the row two above it (same shade, same bar lines): no
    // hint text over it.
    const int dy = (int) (cell (0, -1).y - cell (0, -3).y);
    int textPixels = 0;
    for (int y = (int) cell (0, -3).y - 4; y <= (int) cell (0, -3).y + 4; ++y)
        for (int x = 36; x < view.getWidth() - 2; ++x)
            textPixels += empty.getPixelAt (x, y) == empty.getPixelAt (x, y + dy) ? 0 : 1;
    EXPECT_EQ (textPixels, 0);

    proc.riff().pattern.steps[0] = { 1, 0, 0, 0, 0, 0, 1, -1, 0.8f };
    const auto plain = snapshot();
    proc.riff().pattern.steps[0].slide = 1;
    const auto sliding = snapshot();
    int changed = 0;
    for (int y = 0; y < view.getHeight(); ++y)
        for (int x = 0; x < 33; ++x)
            changed += plain.getPixelAt (x, y) == sliding.getPixelAt (x, y) ? 0 : 1;
    EXPECT_EQ (changed, 0) << "the slide arrow crosses the label column";
}
