#include "ui/PatternView.h"
#include "ui/Palette.h"
#include <algorithm>

namespace qmui
{
namespace
{
    constexpr float kLeft = 34.0f; // the label column
    constexpr float kTop = 4.0f;
    constexpr float kHint = 12.0f; // the strip under the rows that holds the editing hint
    constexpr float kLocks = 11.0f; // the lock strip between the rows and the hint: a click locks a step
    const juce::Colour kViewBg { 0xFF0D0718 };

    int rawInt (const QuillmorProcessor& p, const char* id)
    {
        const auto* v = p.parameterTree().getRawParameterValue (id);
        return v != nullptr ? (int) v->load() : 0;
    }
} // namespace

PatternView::PatternView (QuillmorProcessor& p) : processor (p) {}

int PatternView::steps() const
{
    const int bars = processor.riff().pattern.bars;
    return qm::kStepsPerBar * (bars == 2 || bars == 4 ? bars : 1);
}

int PatternView::notesPerOctave() const { return qm::scaleSize (rawInt (processor, qm::ID::scale)); }

int PatternView::columnAt (float x) const
{
    const float gw = std::max ((float) getWidth() - kLeft, 0.0f);
    const int s = steps();
    const int c = gw > 0.0f ? (int) ((x - kLeft) / gw * (float) s) : 0;
    return juce::jlimit (0, s - 1, c);
}

float PatternView::gridHeight() const { return std::max ((float) getHeight() - 8.0f - kHint - kLocks, 0.0f); }

bool PatternView::inLockStrip (float y) const
{
    const float top = kTop + gridHeight();
    return y >= top && y < top + kLocks;
}

int PatternView::valueAt (float y) const
{
    const float gh = gridHeight();
    const int r = gh > 0.0f ? (int) ((y - kTop) / gh * (float) kRows) : 0;
    return kTopValue - juce::jlimit (0, kRows - 1, r);
}

void PatternView::paint (juce::Graphics& g)
{
    const auto& pat = processor.riff().pattern;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float gw = std::max (w - kLeft, 0.0f), gh = gridHeight();
    const int S = steps();
    const float cw = gw / (float) S, rh = gh / (float) kRows;
    const int n = notesPerOctave();

    g.setColour (kViewBg);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 14.0f);

    for (int i = 0; i < kRows; ++i)
    {
        const int v = kTopValue - i;
        const int d = ((v % n) + n) % n;
        const bool root = d == 0;
        g.setColour (root ? kPanel2.brighter (0.05f) : (i % 2 == 1 ? kPanel.brighter (0.02f) : kPanel));
        g.fillRect (kLeft, kTop + rh * (float) i, gw, rh - 1.0f);
        g.setColour (root ? kLime : kText);
        g.setFont (font (10.0f, root));
        // Scale degrees counted from the root, as notes outside the rows are labelled ("+11").
        const juce::String label = v == 0 ? "R" : (v > 0 ? "+" : "") + juce::String (v);
        g.drawText (label, juce::Rectangle<int> (4, (int) (kTop + rh * (float) i), 28, (int) rh),
                    juce::Justification::centredRight, false);
    }

    if (gh > 0.0f)
        for (int s = 0; s <= S; s += 4)
        {
            g.setColour (s % 16 == 0 ? kInk.withAlpha (0.35f) : kDim);
            g.fillRect (juce::Rectangle<int> ((int) (kLeft + cw * (float) s), (int) kTop, 1, (int) gh));
        }

    // "Keys only" plays no riff: no step is playing.
    const int shown = rawInt (processor, qm::ID::playMode) == 3 ? -1 : processor.shown().step.load (std::memory_order_relaxed);
    if (shown >= 0 && shown < S)
    {
        g.setColour (kInk.withAlpha (0.1f));
        g.fillRect (kLeft + cw * (float) shown, kTop, cw, gh);
    }

    // The lock strip under the rows: a padlock under each locked step (never under a note), an
    // open slot under the others; the locked column is tinted too.
    const float stripTop = kTop + gh;
    for (int j = 0; j < S && gh > 0.0f; ++j)
    {
        const bool locked = processor.riff().isLocked (j);
        const float x = kLeft + cw * (float) j;
        const float cx = x + cw / 2.0f, top = stripTop + 0.5f;
        if (! locked)
        {
            g.setColour (kDim);
            g.fillRect (cx - 1.0f, top + 5.0f, 2.0f, 2.0f);
            continue;
        }
        g.setColour (kLime.withAlpha (0.08f));
        g.fillRect (x, kTop, cw, gh);
        juce::Path shackle;
        shackle.addCentredArc (cx, top + 3.5f, 2.5f, 2.5f, 0.0f, -juce::MathConstants<float>::halfPi,
                               juce::MathConstants<float>::halfPi, true);
        g.setColour (kLime);
        g.strokePath (shackle, juce::PathStrokeType (1.3f));
        g.fillRoundedRectangle (cx - 3.5f, top + 3.5f, 7.0f, 5.5f, 1.0f);
    }

    // Notes and their slide arrows stay inside the grid: step 0's arrow would cross the labels.
    juce::Graphics::ScopedSaveState keepClip (g);
    g.reduceClipRegion (juce::Rectangle<float> (kLeft, 0.0f, gw, h).toNearestInt());
    const juce::Colour styleCol = styleColour (rawInt (processor, qm::ID::style));
    for (int j = 0; j < S; ++j)
    {
        const auto& st = pat.steps[j];
        if (st.on != 1)
            continue;
        // Wide arithmetic: a forged degree or octave must not overflow on its way to the edge row.
        const long long raw = (long long) st.degree + (long long) n * (long long) st.octave;
        const int v = (int) std::clamp<long long> (raw, kBottomValue, kTopValue);
        const float x0 = kLeft + cw * (float) j + 1.5f;
        const float y0 = kTop + rh * (float) (kTopValue - v) + 1.5f;
        const float nw = cw * (float) st.length - 3.0f, nh = rh - 4.0f;
        const juce::Colour base = st.lfoDiv == -2 ? kOrange : styleCol;
        if (raw != v)
        {
            // Outside the rows: an outline at the edge with an arrow and its real value, never a
            // body that reads as the edge row's note.
            const bool above = raw > v;
            g.setColour (base.withAlpha (juce::jlimit (0.0f, 1.0f, 0.55f * st.velocity + 0.45f)));
            g.drawRoundedRectangle (x0, y0, nw, nh, 5.0f, 1.5f);
            juce::Path tip;
            const float tx = x0 + 6.0f, ty = above ? y0 + 2.0f : y0 + nh - 2.0f, d = above ? 1.0f : -1.0f;
            tip.addTriangle (tx - 3.5f, ty + 5.0f * d, tx + 3.5f, ty + 5.0f * d, tx, ty);
            g.fillPath (tip);
            g.setColour (kInk);
            g.setFont (font (9.0f, true));
            const long long label = std::clamp<long long> (raw, -999, 999);
            g.drawText ((label > 0 ? "+" : "") + juce::String (label) + (label != raw ? "+" : ""),
                        juce::Rectangle<float> (x0 + 11.0f, y0, std::max (nw - 12.0f, 0.0f), nh).toNearestInt(),
                        juce::Justification::centredLeft, false);
            if (j == shown)
                g.drawRoundedRectangle (x0 - 1.0f, y0 - 1.0f, nw + 2.0f, nh + 2.0f, 5.0f, 1.0f);
            continue;
        }

        g.setColour (base.withAlpha (juce::jlimit (0.0f, 1.0f, 0.2f * st.velocity + 0.25f)));
        g.fillRoundedRectangle (x0 - 2.0f, y0 - 2.0f, std::max (nw + 4.0f, 0.0f), std::max (nh + 4.0f, 0.0f), 6.0f);
        g.setColour (base.withAlpha (juce::jlimit (0.0f, 1.0f, 0.55f * st.velocity + 0.45f)));
        g.fillRoundedRectangle (x0, y0, nw, nh, 5.0f);

        if (st.accent == 1)
        {
            g.setColour (kInk);
            g.fillEllipse (x0 + 3.0f, y0 + nh / 2.0f - 2.5f, 5.0f, 5.0f);
        }
        if (st.slide == 1)
        {
            juce::Path arrow;
            arrow.addArrow ({ x0 - 0.45f * cw, y0 + nh, x0 + 2.0f, y0 + nh / 2.0f }, 1.6f, 6.0f, 6.0f);
            g.setColour (kInk.withAlpha (0.9f));
            g.fillPath (arrow);
        }
        if (j == shown)
        {
            g.setColour (kInk);
            g.drawRoundedRectangle (x0, y0, nw, nh, 5.0f, 1.5f);
        }
    }

    g.setColour (kText);
    g.setFont (font (10.0f, false));
    g.drawText (juce::CharPointer_UTF8 ("click: add/remove \xc2\xb7 drag: length \xc2\xb7 shift: accent \xc2\xb7 right-click: slide \xc2\xb7 strip below or alt: lock"),
                juce::Rectangle<float> (kLeft, kTop + gh + kLocks + 1.0f, gw - 8.0f, kHint).toNearestInt(),
                juce::Justification::centredRight, true);
}

void PatternView::mouseDown (const juce::MouseEvent& e)
{
    dragStep = -1;
    removeOnUp = false;
    const int c = columnAt (e.position.x);
    const int v = valueAt (e.position.y);
    const int n = notesPerOctave();
    auto& st = processor.riff().pattern.steps[c];
    const auto mods = e.mods;
    auto place = [&] {
        st.octave = v >= 0 ? v / n : -1; // the rows below the root are all in the octave below
        st.degree = v - n * st.octave;
        st.lfoDiv = -1;
    };

    if (mods.isAltDown() || inLockStrip (e.position.y))
    {
        processor.riff().toggleLock (c); // the step, not the note: the riff itself is unchanged
        repaint();
        return;
    }
    if (mods.isPopupMenu())
    {
        if (st.on == 1)
            st.slide = st.slide ? 0 : 1;
    }
    else if (mods.isShiftDown() && st.on == 1)
    {
        st.accent = st.accent ? 0 : 1;
        st.velocity = st.accent ? 1.0f : 0.8f;
    }
    else if (st.on == 1)
    {
        const long long value = (long long) st.degree + (long long) n * (long long) st.octave;
        dragStep = c;
        // A note outside the rows is drawn on the edge row: a click there is on the note itself.
        const bool onEdgeMark = (value > kTopValue && v == kTopValue) || (value < kBottomValue && v == kBottomValue);
        if (value == v || onEdgeMark)
        {
            // The note itself: a drag resizes it, a click without one removes it (on release).
            removeOnUp = true;
            return;
        }
        place(); // another row: the note moves and keeps its length, accent and slide
        if (st.length < 1)
            st.length = 1;
        st.velocity = st.accent ? 1.0f : 0.8f;
    }
    else
    {
        // A new note starts plain, whatever the generator left in the empty step; shift accents it.
        st.on = 1;
        place();
        st.length = 1;
        st.slide = 0;
        st.accent = mods.isShiftDown() ? 1 : 0;
        st.velocity = st.accent ? 1.0f : 0.8f;
        dragStep = c;
    }
    commit();
}

void PatternView::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStep < 0)
        return;
    const int c = columnAt (e.position.x);
    if (removeOnUp && c == dragStep)
        return; // still a click
    removeOnUp = false;
    const int delta = c - dragStep;
    const int length = delta < 0 ? 1 : std::min (delta + 1, steps() - dragStep);
    auto& st = processor.riff().pattern.steps[dragStep];
    if (st.length != length)
    {
        st.length = length;
        commit();
    }
}

void PatternView::mouseUp (const juce::MouseEvent&)
{
    if (removeOnUp && dragStep >= 0)
    {
        processor.riff().pattern.steps[dragStep].on = 0;
        commit();
    }
    removeOnUp = false;
    dragStep = -1;
    // One note to the host per gesture: it saves the session with the edited riff. One step of
    // history too.
    if (edited)
        processor.riff().commit();
    edited = false;
}

void PatternView::commit()
{
    processor.riff().publishPattern();
    edited = true;
    repaint();
}
} // namespace qmui
