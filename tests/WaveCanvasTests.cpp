/*
 * Drives the wave canvas with made-up mouse events and checks what reaches the wave data, for the
 * drawn shape of 512 points and for the 32 bars. The fixture turns an index or a value into the
 * pixel that stands for it; a test presses or drags there and reads the processor's wave data
 * back. An edit is in the data at once and raises a flag, and the processor's timer tick then does
 * the rebuild. The last test compares rendered pixels instead.
 */
#include "ProcessorTestUtil.h"
#include "UiTestUtil.h"
#include "ui/WaveCanvas.h"
#include <gtest/gtest.h>
#include <vector>

using testutil::mouseAt;

namespace
{
// Plot of 500 x 180 pixels from (12, 10): the default size of the canvas less its margins.
struct WaveCanvasTest : ::testing::Test
{
    // Declared before the canvas, which is built on it and so has to be destroyed first.
    QuillmorProcessor proc;
    qmui::WaveCanvas canvas { proc };
    static constexpr float kPw = 500.0f, kPh = 180.0f;

    WaveCanvasTest() { canvas.setBounds (0, 0, 524, 200); }

    // The middle of a point's column, away from its neighbours: point 10 lies at 12 + 500 * 10.5 /
    // 512, about 22.25.
    static float xOfPoint (int i) { return 12.0f + kPw * ((float) i + 0.5f) / 512.0f; }
    static float xOfBar (int k) { return 12.0f + kPw * ((float) k + 0.5f) / 32.0f; }
    // Zero sits at y = 100 and one unit spans 82.8 pixels: 0.25 lies at 79.3, and 1 at 17.2, short
    // of the plot's top edge at 10.
    static float yOfValue (float u) { return 10.0f + kPh / 2.0f - 0.46f * kPh * u; }
    static constexpr float kBh = kPh - 12.0f; // the bars stand on the strip of their numbers
    // Bars grow upwards from y = 178, so a bar of 0.5 ends at 178 - 84 = 94.
    static float yOfBar (float a) { return 10.0f + kBh - a * kBh; }

    std::vector<float> shape() const { return { proc.wave().data().shape, proc.wave().data().shape + qm::kShapeSize }; }
    std::vector<float> bars() const { return { proc.wave().data().barsData, proc.wave().data().barsData + qm::kNumBars }; }
};
} // namespace

TEST_F (WaveCanvasTest, EdgesWriteTheFirstAndLastEntryOnly)
{
    struct Case { bool barsMode; float x; int index; };
    const Case cases[] = { { false, 523.0f, 511 }, { false, 5000.0f, 511 }, { false, 0.0f, 0 }, { false, -40.0f, 0 },
                           { true, 523.0f, 31 }, { true, 5000.0f, 31 }, { true, 0.0f, 0 } };
    for (const auto& c : cases)
    {
        // Fresh data for each case, or an entry written by an earlier press at the same edge could
        // pass for this one's. The mode is set after the reset.
        qm::initWaveData (proc.wave().drawData());
        proc.wave().drawData().barsMode = c.barsMode;
        const auto s0 = shape();
        const auto b0 = bars();
        canvas.mouseDown (mouseAt (canvas, { c.x, c.barsMode ? yOfBar (0.5f) : yOfValue (0.25f) }));
        const auto s1 = shape();
        const auto b1 = bars();
        for (int i = 0; i < (c.barsMode ? qm::kNumBars : qm::kShapeSize); ++i)
        {
            const float before = c.barsMode ? b0[(size_t) i] : s0[(size_t) i];
            const float after = c.barsMode ? b1[(size_t) i] : s1[(size_t) i];
            if (i == c.index)
                EXPECT_NEAR (after, c.barsMode ? 0.5f : 0.25f, 1e-4f) << "x " << c.x;
            else
                EXPECT_EQ (after, before) << "x " << c.x << " index " << i;
        }
    }
}

TEST_F (WaveCanvasTest, FastDragLeavesNoGaps)
{
    proc.wave().drawData().barsMode = false;
    canvas.mouseDown (mouseAt (canvas, { xOfPoint (10), yOfValue (-0.8f) }));
    canvas.mouseDrag (mouseAt (canvas, { xOfPoint (400), yOfValue (0.6f) }));
    canvas.mouseDrag (mouseAt (canvas, { xOfPoint (100), yOfValue (0.0f) })); // and back, leftwards
    // The way back overwrites the first stroke from point 400 down to 100: 0.6 at 400, 0.3 at 250,
    // 0 at 100.
    for (int m = 400; m >= 100; --m)
        EXPECT_NEAR (proc.wave().data().shape[m], 0.6f - 0.6f * (float) (400 - m) / 300.0f, 1e-4f) << m;
    for (int m = 401; m < 512; ++m)
        EXPECT_NE (proc.wave().data().shape[m], 0.6f);
    // Left of 100 the first stroke's line survives, still aimed at 0.6 on point 400: point 49
    // holds -0.8 + 1.4 * 39 / 390 = -0.66.
    for (int m = 10; m < 100; ++m)
        EXPECT_NEAR (proc.wave().data().shape[m], -0.8f + 1.4f * (float) (m - 10) / 390.0f, 1e-4f) << m;
}

TEST_F (WaveCanvasTest, HarmonicDragSetsOnlyTheBarsUnderTheEvents)
{
    proc.wave().drawData().barsMode = true;
    const auto b0 = bars();
    canvas.mouseDown (mouseAt (canvas, { xOfBar (2), yOfBar (0.9f) }));
    // Unlike points of the shape, bars between two events are not filled in: 3 to 9 have to keep
    // their values.
    canvas.mouseDrag (mouseAt (canvas, { xOfBar (10), yOfBar (0.3f) }));
    for (int k = 0; k < qm::kNumBars; ++k)
    {
        if (k == 2)
            EXPECT_NEAR (proc.wave().data().barsData[k], 0.9f, 1e-4f);
        else if (k == 10)
            EXPECT_NEAR (proc.wave().data().barsData[k], 0.3f, 1e-4f);
        else
            EXPECT_EQ (proc.wave().data().barsData[k], b0[(size_t) k]) << k;
    }
}

TEST_F (WaveCanvasTest, ValuesClampAndTheOtherFormIsNeverTouched)
{
    struct Case { bool barsMode; float y; float expected; };
    const Case cases[] = { { false, -50.0f, 1.0f }, { false, 400.0f, -1.0f }, { true, -50.0f, 1.0f }, { true, 400.0f, 0.0f } };
    for (const auto& c : cases)
    {
        proc.wave().drawData().barsMode = c.barsMode;
        // Taken anew for each case, because the data is not reset in between and still holds the
        // earlier strokes.
        const auto s0 = shape();
        const auto b0 = bars();
        canvas.mouseDown (mouseAt (canvas, { c.barsMode ? xOfBar (5) : xOfPoint (200), c.y }));
        canvas.mouseDrag (mouseAt (canvas, { c.barsMode ? xOfBar (6) : xOfPoint (260), c.y }));
        if (c.barsMode)
        {
            EXPECT_EQ (proc.wave().data().barsData[5], c.expected);
            EXPECT_EQ (proc.wave().data().barsData[6], c.expected);
            EXPECT_EQ (shape(), s0);
        }
        else
        {
            // Both events clamp to the same limit, so the line joining them is flat and each point
            // can be compared exactly.
            for (int m = 200; m <= 260; ++m)
                EXPECT_EQ (proc.wave().data().shape[m], c.expected) << m;
            EXPECT_EQ (bars(), b0);
        }
    }
}

TEST_F (WaveCanvasTest, EveryMouseEventRaisesTheWaveFlagAndTheTimerRebuilds)
{
    for (bool barsMode : { false, true })
    {
        proc.wave().drawData().barsMode = barsMode;
        // Takes any rebuild still pending, so that the flag seen next comes from the press alone.
        // The same is done before the drag.
        proc.wave().rebuildIfRequested();
        canvas.mouseDown (mouseAt (canvas, { 100.0f, 50.0f }));
        EXPECT_TRUE (proc.wave().rebuildPending());
        proc.wave().rebuildIfRequested();
        canvas.mouseDrag (mouseAt (canvas, { 101.0f, 52.0f }));
        EXPECT_TRUE (proc.wave().rebuildPending());
        proc.runTimerTick();
        EXPECT_FALSE (proc.wave().rebuildPending());
    }
    // A drawn full-scale square shows up in the rebuilt preview.
    proc.wave().drawData().barsMode = false;
    canvas.mouseDown (mouseAt (canvas, { 12.0f, -100.0f }));
    canvas.mouseDrag (mouseAt (canvas, { 12.0f + kPw * 0.5f - 1.0f, -100.0f }));
    // A new press starts a stroke of its own; a drag would join this low point to the high one
    // before it.
    canvas.mouseDown (mouseAt (canvas, { 12.0f + kPw * 0.5f + 1.0f, 500.0f }));
    canvas.mouseDrag (mouseAt (canvas, { 600.0f, 500.0f }));
    proc.runTimerTick();
    EXPECT_GT (proc.wave().preview()[64], 0.5f);
    EXPECT_LT (proc.wave().preview()[192], -0.5f);
}

TEST_F (WaveCanvasTest, GlowFollowsTheVoice)
{
    proc.wave().drawData().barsMode = false;
    // A flat line at y = 100 puts the sampled pixel, (262, 96), four pixels above it at the middle
    // of the plot.
    std::fill (proc.wave().drawData().shape, proc.wave().drawData().shape + qm::kShapeSize, 0.0f);
    auto haloAt = [&] (float amp) {
        proc.publishedForTest().amp.store (amp);
        const auto img = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
        return img.getPixelAt (262, (int) yOfValue (0.0f) - 4).getGreen(); // inside the halo, off the line
    };
    // Each call sets its level before it paints, so it doesn't matter which of the two arguments
    // is evaluated first.
    EXPECT_GT (haloAt (1.0f), haloAt (0.0f) + 5);
}
