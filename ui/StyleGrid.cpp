/*
 * Draws the styles as a grid of pills and turns a click into a change of the style parameter. The
 * grid keeps no selection of its own: paint reads the parameter, and mouseDown writes it through
 * styleAt.
 */
#include "ui/StyleGrid.h"
#include "ui/Palette.h"

namespace qmui
{
StyleGrid::StyleGrid (QuillmorProcessor& p) : processor (p) {}

int StyleGrid::styleAt (juce::Point<float> p) const
{
    const float cw = (float) getWidth() / 4.0f, ch = (float) getHeight() / 4.0f;
    const int row = ch > 0.0f ? juce::jlimit (0, 3, (int) (p.y / ch)) : 0;
    const int col = cw > 0.0f ? juce::jlimit (0, 3, (int) (p.x / cw)) : 0;
    // Row by row, the inverse of the i % 4 and i / 4 in paint. In a 400 x 200 grid, point (250,
    // 60) is column 2, row 1, so style 6; a point on the far edge clamps into the last cell.
    return 4 * row + col;
}

void StyleGrid::paint (juce::Graphics& g)
{
    const auto* raw = processor.parameterTree().getRawParameterValue (qm::ID::style);
    // With no parameter, -1 matches no pill.
    const int selected = raw != nullptr ? (int) raw->load() : -1;
    const float cw = (float) getWidth() / 4.0f, ch = (float) getHeight() / 4.0f;
    const auto* names = qm::styleNames();
    g.setFont (font (12.5f, true));

    for (int i = 0; i < qm::kNumStyles; ++i)
    {
        const auto c = styleColour (i);
        const juce::Rectangle<float> pill (cw * (float) (i % 4) + 3.0f, ch * (float) (i / 4) + 3.0f,
                                           std::max (cw - 6.0f, 0.0f), std::max (ch - 6.0f, 0.0f));
        const float radius = pill.getHeight() / 2.0f;
        if (i == selected)
        {
            g.setColour (c.withAlpha (0.35f));
            g.fillRoundedRectangle (pill.expanded (2.0f), radius);
            g.setColour (c);
            g.fillRoundedRectangle (pill, radius);
            g.setColour (kBg);
        }
        else
        {
            g.setColour (kPanel2);
            g.fillRoundedRectangle (pill, radius);
            g.setColour (c.withAlpha (0.8f));
            g.drawRoundedRectangle (pill, radius, 1.3f);
            g.setColour (c);
        }
        g.drawText (names[i], pill, juce::Justification::centred, true);
    }
}

void StyleGrid::mouseDown (const juce::MouseEvent& e)
{
    if (auto* param = processor.parameterTree().getParameter (qm::ID::style))
    {
        param->beginChangeGesture();
        // The host takes values from 0 to 1, so the style index is converted first.
        param->setValueNotifyingHost (param->convertTo0to1 ((float) styleAt (e.position)));
        param->endChangeGesture();
    }
    repaint();
}
} // namespace qmui
