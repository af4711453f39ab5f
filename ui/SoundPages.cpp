/*
 * Lays out the sound controls on tabbed pages and switches between two sounds. Each page's
 * constructor has `controls` make knobs and combos from parameter IDs and groups them into
 * sections; resized() then shares the width among the sections, and paint() draws a panel behind
 * each laid-out area. SoundPages owns the pages, shows one at a time and numbers their sections.
 * The A/B state lives in the processor: the buttons send a request, then read the active sound
 * back through refresh().
 */
#include "ui/SoundPages.h"
#include "ui/Palette.h"

namespace qmui
{
SoundPage::SoundPage (QuillmorProcessor& p) : controls (p.parameterTree(), *this) {}

// The order of the calls is the order of the sections from left to right. A section holds plain
// pointers to what `controls` made.
void SoundPage::addSection (const juce::String& title, juce::Colour colour, std::vector<Ctl*> ctls)
{
    sections.push_back ({ title, colour, std::move (ctls), {}, -1 });
}

void SoundPage::resized()
{
    auto s = getLocalBounds();
    int totalControls = 0;
    for (const auto& sec : sections)
        totalControls += (int) sec.ctls.size();
    const int n = (int) sections.size();
    // The 8-pixel gaps come off before the width is shared out, so shares and gaps together fill
    // the page exactly.
    const int available = s.getWidth() - 8 * std::max (0, n - 1);
    for (int i = 0; i < n; ++i)
    {
        auto& sec = sections[(size_t) i];
        // Integer shares round down and the last section takes what is left, so no pixels are lost
        // at the right edge. Sections of 7 and 5 controls on a page 1000 wide: 992 * 7 / 12 gives
        // 578, and after the gap the last one gets 414. The test on the total avoids a division by
        // zero when no section has controls.
        int width = i < n - 1 && totalControls > 0 ? available * (int) sec.ctls.size() / totalControls : s.getWidth();
        width = std::min (width, s.getWidth());
        layoutSection (sec, s.removeFromLeft (width));
        s.removeFromLeft (8);
    }
}

void SoundPage::paint (juce::Graphics& g)
{
    for (const auto& s : sections)
    {
        if (s.area.getWidth() < 1 || s.area.getHeight() < 1)
            continue;
        g.setColour (kPanel2.withAlpha (0.55f));
        g.fillRoundedRectangle (s.area.toFloat(), 12.0f);
        g.setColour (s.colour);
        g.setFont (font (11.5f, true));
        // The title box shrinks with its section: it is at most 14 high, and less once the section
        // is under 24 high.
        g.drawText (s.title, juce::Rectangle<float> ((float) s.area.getX() + 12.0f, (float) s.area.getY() + 5.0f,
                                                     (float) std::max (0, s.area.getWidth() - 24),
                                                     (float) std::min (std::max (0, s.area.getHeight() - 10), 14)),
                    juce::Justification::centredLeft, true);
    }
}

OscillatorsPage::OscillatorsPage (QuillmorProcessor& p) : SoundPage (p)
{
    using namespace qm::ID;
    auto& c = controls;
    addSection ("WAVE OSC", kLime, { c.knob (wtLevel, "Level", kLime), c.knob (wtOct, "Octave", kLime), c.knob (warp, "Warp", kLime),
                                     c.knob (fold, "Fold", kLime), c.knob (unison, "Unison", kLime), c.knob (uniDetune, "Detune", kLime) });
    auto* detune2 = c.knob (osc2Detune, "Detune", kCyan);
    // The square is never detuned: the knob says so, so that turning it in vain is no mystery.
    addSection ("OSC 2", kCyan, { c.combo (osc2Shape, "Shape"), c.knob (osc2Level, "Level", kCyan), c.knob (osc2Semi, "Semi", kCyan), detune2 });
    addSection ("SUB", kOrange, { c.knob (subLevel, "Level", kOrange), c.combo (subOct, "Octave"), c.combo (subShape, "Shape"),
                                  c.knob (noise, "Noise", kOrange) });
}

FilterAmpPage::FilterAmpPage (QuillmorProcessor& p) : SoundPage (p)
{
    using namespace qm::ID;
    auto& c = controls;
    addSection ("FILTER", kPink, { c.knob (cutoff, "Cutoff", kPink), c.knob (reso, "Reso", kPink), c.knob (envAmt, "Env", kPink),
                                   c.knob (fDecay, "Decay", kPink), c.knob (accentAmt, "Accent", kPink), c.knob (keyTrack, "Key Track", kPink),
                                   c.knob (drive, "Drive", kPink) });
    addSection ("AMP", kCyan, { c.knob (ampA, "Attack", kCyan), c.knob (ampD, "Decay", kCyan), c.knob (ampS, "Sustain", kCyan),
                                c.knob (ampR, "Release", kCyan), c.knob (glide, "Glide", kCyan) });
}

WobbleFxPage::WobbleFxPage (QuillmorProcessor& p) : SoundPage (p)
{
    using namespace qm::ID;
    auto& c = controls;
    addSection ("WOBBLE", kLime, { c.combo (lfoDiv, "Rate"), c.combo (lfoShape, "Shape"), c.knob (wobbleCut, "> Cutoff", kLime),
                                   c.knob (wobbleGrowl, "> Growl", kLime) });
    addSection ("GROWL", kPink, { c.knob (growlMix, "Mix", kPink), c.knob (vowel, "Vowel", kPink) });
    addSection ("DIST", kOrange, { c.combo (distType, "Type"), c.knob (distDrive, "Drive", kOrange), c.knob (distMix, "Mix", kOrange) });
    addSection ("OUT", kCyan, { c.knob (subKeep, "Sub Keep", kCyan), c.knob (width, "Width", kCyan), c.knob (output, "Output", kCyan) });
}

SoundPages::SoundPages (QuillmorProcessor& p) : processor (p)
{
    const char* const names[kNumPages] = { "OSCILLATORS", "FILTER & AMP", "WOBBLE & FX" };
    const char* const tips[kNumPages] = { "The drawn wave, oscillator 2, the sub and the noise",
                                          "The ladder filter, its envelope, and the level's envelope and glide",
                                          "The tempo-synced wobble, the growl, the distortion and the output" };
    // In the same order as the names and tips, since one index picks all three. The loop below
    // needs the pages to exist already.
    pages = { std::make_unique<OscillatorsPage> (p), std::make_unique<FilterAmpPage> (p), std::make_unique<WobbleFxPage> (p) };
    for (int i = 0; i < kNumPages; ++i)
    {
        auto* tab = tabs.add (new juce::TextButton (names[i]));
        tab->setColour (juce::TextButton::buttonOnColourId, kInk);
        tab->onClick = [this, i] { showPage (i); };
        tab->setTooltip (tips[i]);
        addAndMakeVisible (tab);
        // Added hidden, because showPage() decides which page is visible.
        addChildComponent (*pages[(size_t) i]);
        // addSection() leaves the page number at -1; here each section learns the index of the tab
        // that shows it.
        for (auto& section : pages[(size_t) i]->sections)
            section.page = i;
    }
    buildCompare();
    // Comes after the loop because it touches every tab and page.
    showPage (0);
}

void SoundPages::buildCompare()
{
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& b = slot == 0 ? soundA : soundB;
        b.setColour (juce::TextButton::buttonOnColourId, kCyan);
        b.setTooltip (juce::String ("Sound ") + (slot == 0 ? "A" : "B") + ": compare two sounds while the riff plays on");
        // The processor switches first, refresh() then lights the slot it reports, and the
        // listener is told last, when both already agree.
        b.onClick = [this, slot] {
            processor.compareSound (slot);
            refresh();
            if (onSoundChanged)
                onSoundChanged();
        };
        addAndMakeVisible (b);
    }
    copyButton.setTooltip ("Copy one sound onto the other");
    copyButton.onClick = [this] {
        juce::PopupMenu m;
        m.addItem (1, "Copy A to B");
        m.addItem (2, "Copy B to A");
        // The menu is answered later, when this component may be gone; the safe pointer is null by
        // then and the choice is dropped.
        juce::Component::SafePointer<SoundPages> safe (this);
        m.setLookAndFeel (&getLookAndFeel()); // our menus look like the combo boxes
        m.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (copyButton), [safe] (int result) {
            if (safe == nullptr || result == 0)
                return;
            // Menu ids start at 1 because 0 means dismissed without a choice. Less one, the id is
            // the slot to copy from: 0 for A, 1 for B.
            safe->processor.copySound (result - 1);
            safe->refresh();
            if (safe->onSoundChanged)
                safe->onSoundChanged();
        });
    };
    addAndMakeVisible (copyButton);
    refresh();
}

void SoundPages::refresh()
{
    // No notification: it would run onClick and ask the processor to switch, while this only
    // mirrors its state.
    soundA.setToggleState (processor.activeSound() == 0, juce::dontSendNotification);
    soundB.setToggleState (processor.activeSound() == 1, juce::dontSendNotification);
}

void SoundPages::showPage (int page)
{
    // Pages out of range are clamped: 5 shows the last page, -1 the first.
    shownPage = juce::jlimit (0, kNumPages - 1, page);
    for (int i = 0; i < kNumPages; ++i)
    {
        tabs[i]->setToggleState (i == shownPage, juce::dontSendNotification);
        pages[(size_t) i]->setVisible (i == shownPage);
    }
    repaint();
}

void SoundPages::resized()
{
    auto tabRow = juce::Rectangle<int> (10, 6, std::max (0, getWidth() - 20), 26);
    for (auto* tab : tabs)
    {
        // Tabs are cut from the left before the other buttons are cut from the right, so a narrow
        // window squeezes Copy and A/B first. The tabs and their gaps take 438 pixels and the
        // right-hand group 124, so all fit from a width of 582.
        tab->setBounds (tabRow.removeFromLeft (140));
        tabRow.removeFromLeft (6);
    }
    copyButton.setBounds (tabRow.removeFromRight (56));
    tabRow.removeFromRight (6);
    soundB.setBounds (tabRow.removeFromRight (30));
    tabRow.removeFromRight (2);
    soundA.setBounds (tabRow.removeFromRight (30));
    // Hidden pages get these bounds too, so showPage() needs no new layout.
    const auto pageArea = juce::Rectangle<int> (4, 36, std::max (0, getWidth() - 8), std::max (0, getHeight() - 38));
    for (auto& page : pages)
        page->setBounds (pageArea);
}

void SoundPages::paint (juce::Graphics& g) { drawPanel (g, getLocalBounds(), {}, kInk); }
} // namespace qmui
