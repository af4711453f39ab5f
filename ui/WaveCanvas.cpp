/*
 * Turns mouse strokes into wave data and paints the result. drawAt() writes straight into the
 * processor's wave, either one harmonic bar or points of the drawn cycle depending on barsMode,
 * then reports it with drawn() and repaints; mouseUp() closes the stroke. paint() reads the same
 * data back using the same margins and scale, so the line appears under the pointer.
 */
#include "ui/WaveCanvas.h"
#include "ui/Palette.h"
#include <algorithm>

namespace qmui
{
namespace
{
    // Margins around the plot. drawAt() subtracts what paint() adds, so both must use these same
    // values.
    constexpr float kX = 12.0f, kY = 10.0f;
    const juce::Colour kCanvasBg { 0xFF0D0718 };
} // namespace

WaveCanvas::WaveCanvas (QuillmorProcessor& p) : processor (p) {}

void WaveCanvas::mouseDown (const juce::MouseEvent& e)
{
    // Forgets the previous stroke's end, so that the new one is not joined to it by a line.
    lastIndex = -1;
    drawAt (e.position, true);
}

void WaveCanvas::mouseDrag (const juce::MouseEvent& e) { drawAt (e.position, false); }

void WaveCanvas::mouseUp (const juce::MouseEvent&)
{
    // Once per stroke: the host learns that the session has a new wave to save, and the stroke
    // is one step of history.
    processor.wave().strokeEnded();
}

void WaveCanvas::drawAt (juce::Point<float> p, bool isDown)
{
    const float pw = plotWidth(), ph = plotHeight();
    auto& wave = processor.wave().drawData();
    // Position across the plot from 0 to just under 1, so a pointer past the right edge still
    // lands on the last bar or point.
    const float fx = juce::jlimit (0.0f, 0.9999f, pw > 0.0f ? (p.x - kX) / pw : 0.0f);

    if (wave.barsMode)
    {
        const int k = juce::jlimit (0, qm::kNumBars - 1, (int) (fx * (float) qm::kNumBars));
        const float bh = barsHeight();
        // The inverse of the bar tops in paint(). With bars 200 high, a pointer at y = 60 gives
        // (200 + 10 - 60) / 200 = 0.75.
        wave.barsData[k] = bh > 0.0f ? juce::jlimit (0.0f, 1.0f, (bh + kY - p.y) / bh) : 0.0f;
    }
    else
    {
        const int i = juce::jlimit (0, qm::kShapeSize - 1, (int) (fx * (float) qm::kShapeSize));
        // The inverse of yOf in paint(): full scale is 0.46 of the height either side of the
        // middle. With a plot 200 high, y = 64 gives (110 - 64) / 92 = 0.5.
        const float u = ph > 0.0f ? juce::jlimit (-1.0f, 1.0f, (ph / 2.0f + kY - p.y) / (0.46f * ph)) : 0.0f;
        // With no earlier point, or the same one again, there is nothing to join; this also keeps
        // i - j below from being zero.
        if (isDown || lastIndex < 0 || i == lastIndex)
            wave.shape[i] = u;
        else
        {
            // Fill every point between the previous event and this one, so a fast stroke leaves no gaps.
            const int j = lastIndex;
            const float u0 = lastValue;
            // A straight line from the old value to the new, in either direction. From point 10 at
            // 0 to point 14 at 0.8, point 12 gets 0.8 * 2 / 4 = 0.4.
            for (int m = std::min (i, j); m <= std::max (i, j); ++m)
                wave.shape[m] = juce::jlimit (-1.0f, 1.0f, u0 + (u - u0) * (float) (m - j) / (float) (i - j));
        }
        lastIndex = i;
        lastValue = u;
    }
    processor.wave().drawn();
    repaint();
}

void WaveCanvas::paint (juce::Graphics& g)
{
    const float pw = plotWidth(), ph = plotHeight();
    const float mid = kY + ph / 2.0f;
    auto yOf = [&] (float u) { return mid - 0.46f * ph * u; };
    const auto& wave = processor.wave().data();
    // One cycle across the plot, closing on its first point.
    auto traceCycle = [&] (const float* values, int n) {
        // The path is a member reused for each trace, so it must be emptied first. A line segment
        // takes three floats, hence the factor 3.
        curve.clear();
        curve.preallocateSpace (3 * (n + 2));
        curve.startNewSubPath (kX, yOf (values[0]));
        for (int t = 1; t <= n; ++t)
            curve.lineTo (kX + pw * (float) t / (float) n, yOf (values[t % n]));
    };

    g.setColour (kCanvasBg);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 14.0f);

    g.setColour (kDim.withAlpha (0.6f));
    if (ph > 0.0f)
        for (int k = 1; k <= 7; ++k)
            g.fillRect (juce::Rectangle<int> ((int) (kX + pw * (float) k / 8.0f), (int) kY, 1, (int) ph));
    if (pw > 0.0f)
        g.fillRect (juce::Rectangle<int> ((int) kX, (int) mid, (int) pw, 1));

    if (wave.barsMode)
    {
        // Drawn before the bars, so that the resulting wave stays faint behind them.
        traceCycle (processor.wave().preview(), qm::kPreviewSize);
        g.setColour (kCyan.withAlpha (0.35f));
        g.strokePath (curve, juce::PathStrokeType (1.6f));

        const float bw = pw / (float) qm::kNumBars, bh = barsHeight(), base = kY + bh;
        for (int k = 0; k < qm::kNumBars; ++k)
        {
            const float a = juce::jlimit (0.0f, 1.0f, wave.barsData[k]);
            const float x = kX + bw * (float) k + 2.0f, top = base - a * bh;
            g.setGradientFill (juce::ColourGradient (kPink, x, top, kOrange.withAlpha (0.6f), x, base, false));
            g.fillRoundedRectangle (x, top, bw - 4.0f, a * bh, 3.0f);
        }

        g.setColour (kText);
        g.setFont (font (10.0f, false));
        // Harmonic h is bar h - 1, so the label 8 sits under the bar with index 7.
        for (int h : { 1, 2, 4, 8, 16, 32 })
            g.drawText (juce::String (h), juce::Rectangle<int> ((int) (kX + bw * (float) (h - 1)), (int) base, (int) bw, (int) kNumberStrip),
                        juce::Justification::centred, false);
    }
    else
    {
        // The level lifts the halo from 0.35 of its strength in silence to full at 1. Relaxed
        // order is enough, as the value only affects this drawing.
        const float glow = 0.35f + 0.65f * juce::jlimit (0.0f, 1.0f, processor.shown().amp.load (std::memory_order_relaxed));
        traceCycle (wave.shape, qm::kShapeSize);
        const auto joints = juce::PathStrokeType::curved;
        const auto ends = juce::PathStrokeType::rounded;
        g.setColour (kLime.withAlpha (juce::jlimit (0.0f, 1.0f, 0.18f * glow)));
        // The wide, faint halo goes first so that the thin line lies on top of it.
        g.strokePath (curve, juce::PathStrokeType (9.0f, joints, ends));
        g.setColour (kLime);
        g.strokePath (curve, juce::PathStrokeType (2.2f, joints, ends));
    }

    g.setColour (kText);
    g.setFont (font (11.0f, false));
    // Two shapes are kept; the hint says which one plays.
    g.drawText (wave.barsMode ? "the harmonics play" : "the drawn wave plays",
                juce::Rectangle<int> ((int) kX, (int) kY, juce::roundToInt (pw), std::min (juce::roundToInt (ph), 14)),
                juce::Justification::centredRight, false);
}
} // namespace qmui
