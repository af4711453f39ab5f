/*
 * Pins down the plugin's parameters as a host and a typing user meet them, each test on a fresh
 * QuillmorProcessor or on the bare formatting functions. The first two tests fix the table itself:
 * order, IDs, ranges, defaults and skews. The last two cover text, from value to display and from
 * typed text back to value. The parameter objects speak in normalised 0 to 1 values, so the tests
 * convert through the parameter's range wherever they compare real units.
 */
#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>

TEST (Parameters, TableOrderIdsNamesRangesAndDefaults)
{
    QuillmorProcessor proc;
    struct Row { const char* id; const char* name; float lo, hi, def; };
    // Each row is id, name, low, high, default, in real units. The row's position counts too: the
    // loop below uses one index for this table, the processor's parameter list and qm::paramId, so
    // a row moved here must move in both.
    const Row rows[] = {
        { "style", "Style", 0, 15, 0 },        { "scale", "Scale", 0, 7, 0 },          { "key", "Key", 0, 11, 0 },
        { "harmony", "Harmony", 0, 3, 0 },     { "bars", "Length", 0, 2, 0 },          { "playMode", "Play Mode", 0, 3, 0 },
        { "rootOct", "Auto Octave", 0, 4, 1 }, { "density", "Density", 0, 1, 0.5f },   { "octaves", "Octaves", 0, 1, 0.5f },
        { "slides", "Slides", 0, 1, 0.5f },    { "accents", "Accents", 0, 1, 0.5f },   { "complexity", "Complexity", 0, 1, 0.4f },
        { "swing", "Swing", 0, 1, 0 },         { "gate", "Gate", 0.1f, 1, 0.8f },      { "wtLevel", "Wave Level", 0, 1, 0.8f },
        { "wtOct", "Wave Octave", -2, 1, 0 },  { "warp", "Warp", 0, 1, 0 },            { "fold", "Fold", 0, 1, 0 },
        { "unison", "Unison", 1, 4, 1 },       { "uniDetune", "Uni Detune", 0, 1, 0.2f }, { "osc2Shape", "Osc 2", 0, 2, 0 },
        { "osc2Level", "Osc 2 Level", 0, 1, 0 }, { "osc2Semi", "Osc 2 Semi", -24, 12, 0 }, { "osc2Detune", "Osc 2 Detune", 0, 1, 0.15f },
        { "subLevel", "Sub", 0, 1, 0.6f },     { "subOct", "Sub Octave", 0, 1, 0 },    { "subShape", "Sub Shape", 0, 1, 0 },
        { "noise", "Noise", 0, 1, 0 },         { "cutoff", "Cutoff", 30, 16000, 900 }, { "reso", "Resonance", 0, 1, 0.35f },
        { "envAmt", "Env Amount", -1, 1, 0.5f }, { "fDecay", "Env Decay", 0.02f, 2, 0.25f }, { "accentAmt", "Accent", 0, 1, 0.5f },
        { "keyTrack", "Key Track", 0, 1, 0.3f }, { "drive", "Drive", 0, 1, 0.2f },     { "ampA", "Attack", 0.001f, 1, 0.002f },
        { "ampD", "Decay", 0.01f, 3, 0.3f },   { "ampS", "Sustain", 0, 1, 0.8f },      { "ampR", "Release", 0.005f, 2, 0.08f },
        { "glide", "Glide", 0, 0.5f, 0.06f },  { "lfoDiv", "Wobble Rate", 0, 7, 3 },   { "lfoShape", "Wobble Shape", 0, 3, 0 },
        { "wobbleCut", "Wobble > Cutoff", 0, 1, 0 }, { "wobbleGrowl", "Wobble > Growl", 0, 1, 0 }, { "growlMix", "Growl", 0, 1, 0 },
        { "vowel", "Vowel", 0, 1, 0.3f },      { "distType", "Distortion", 0, 3, 0 },  { "distDrive", "Dist Drive", 0, 1, 0.2f },
        { "distMix", "Dist Mix", 0, 1, 0.5f }, { "subKeep", "Sub Keep", 0, 1, 0.6f },  { "width", "Width", 0, 1, 0.3f },
        { "output", "Output", -24, 12, 0 },
    };
    const auto& params = proc.getParameters();
    // Must stop the test on a mismatch, because the loop indexes with a fixed 52.
    ASSERT_EQ (params.size(), 52);
    for (int i = 0; i < 52; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (rows[i].id);
        EXPECT_EQ (p->getParameterID(), rows[i].id);
        EXPECT_STREQ (qm::paramId (i), rows[i].id);
        EXPECT_EQ (p->getName (100), rows[i].name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, rows[i].lo);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, rows[i].hi);
        // The framework keeps defaults normalised, so a skewed one comes back within float rounding.
        const float tol = 1e-6f + std::abs (rows[i].def) * 1e-6f;
        // The tolerance has a fixed and a relative part: cutoff at 900 gets about 0.0009, while a
        // default of 0 still gets 1e-6.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), rows[i].def, tol);
        // Reads the live value, which equals the default only because nothing has touched this
        // processor yet.
        EXPECT_NEAR (proc.param (rows[i].id), rows[i].def, tol);
    }
}

TEST (Parameters, SkewsPutTheCentreInTheMiddle)
{
    QuillmorProcessor proc;
    struct Skew { const char* id; float skew, centre; };
    // With the range's power curve, skew = ln 0.5 / ln ((centre - low) / (high - low)). For cutoff
    // that is 870 / 15970 = 0.0545, giving -0.693 / -2.910 = 0.238. Changing a range's ends
    // therefore changes its skew even if the centre stays. The centre need not be the default:
    // ampA is centred on 0.05 but starts at 0.002.
    const Skew skews[] = { { "cutoff", 0.238197029f, 900 }, { "fDecay", 0.354358405f, 0.3f }, { "ampA", 0.229904547f, 0.05f },
                           { "ampD", 0.340298176f, 0.4f }, { "ampR", 0.29807657f, 0.2f },     { "glide", 0.3782354f, 0.08f } };
    for (const auto& s : skews)
    {
        const auto& r = proc.parameterTree().getParameterRange (s.id);
        EXPECT_FLOAT_EQ (r.skew, s.skew) << s.id;
        EXPECT_NEAR (r.convertFrom0to1 (0.5f), s.centre, s.centre * 1e-5f) << s.id;
    }
    EXPECT_FLOAT_EQ (proc.parameterTree().getParameterRange ("density").skew, 1.0f);
}

TEST (Parameters, DisplayTexts)
{
    struct Case { juce::String (*fmt) (float); float v; const char* text; };
    using namespace qm::format;
    // The edge cases matter most here. Halves go to the even number, so 12.5 shows as 12% and 13.5
    // as 14%. The vowel does the same over its five letters: 0.125 * 4 = 0.5 gives A, 0.375 * 4 =
    // 1.5 gives I. The unit is picked before rounding, so 0.9996 s shows "1000 ms", not "1.00 s".
    // A signed percentage that rounds to zero loses its sign.
    const Case cases[] = {
        { percent, 0.35f, "35%" },         { percent, 0.125f, "12%" },      { percent, 0.135f, "14%" },
        { signedPercent, 0.5f, "+50%" },   { signedPercent, 0.0f, "0%" },   { signedPercent, -0.25f, "-25%" },
        { signedPercent, 0.004f, "0%" },   { signedPercent, -0.004f, "0%" },
        { time, 0.25f, "250 ms" },         { time, 1.5f, "1.50 s" },        { time, 0.999f, "999 ms" },
        { time, 1.0f, "1.00 s" },          { time, 0.9996f, "1000 ms" },    { time, 0.002f, "2 ms" },
        { frequency, 900, "900 Hz" },      { frequency, 1500, "1.5 kHz" },  { frequency, 999.4f, "999 Hz" },
        { frequency, 999.6f, "1000 Hz" },  { frequency, 1000, "1.0 kHz" },  { frequency, 16000, "16.0 kHz" },
        { vowelLetter, 0, "A" },           { vowelLetter, 0.125f, "A" },    { vowelLetter, 0.2f, "E" },
        { vowelLetter, 0.375f, "I" },      { vowelLetter, 1, "U" },         { vowelLetter, 0.3f, "E" },
        { decibels, 0, "0.0 dB" },         { decibels, -3, "-3.0 dB" },     { decibels, 12, "12.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.fmt (c.v), juce::String (c.text)) << c.v;

    QuillmorProcessor proc;
    auto* cutoff = proc.parameterTree().getParameter ("cutoff");
    // Checks that the formatter is actually attached to the parameter; getText takes the
    // normalised value, not hertz.
    EXPECT_EQ (cutoff->getText (cutoff->getDefaultValue(), 10), "900 Hz");
    auto* lfo = proc.parameterTree().getParameter ("lfoDiv");
    EXPECT_EQ (lfo->getCurrentValueAsText(), "1/8");
}

// Typed text means what the display shows, with or without the unit.
TEST (Parameters, TypedTextMeansWhatTheDisplayShows)
{
    QuillmorProcessor proc;
    struct Case { const char* id; const char* typed; float value; };
    // A bare number takes the unit the display would have used: for ampD "120" means milliseconds
    // and "1.50" means seconds. Spaces, a leading plus and a lower-case vowel are accepted.
    const Case cases[] = {
        { qm::ID::density, "50", 0.5f },        { qm::ID::density, "50%", 0.5f },     { qm::ID::density, " 12.5 % ", 0.125f },
        { qm::ID::cutoff, "2k", 2000.0f },      { qm::ID::cutoff, "2 kHz", 2000.0f }, { qm::ID::cutoff, "2000", 2000.0f },
        { qm::ID::cutoff, "440 Hz", 440.0f },   { qm::ID::cutoff, "1.5 kHz", 1500.0f },
        { qm::ID::output, "-6", -6.0f },        { qm::ID::output, "-6 dB", -6.0f },   { qm::ID::output, "+3.5dB", 3.5f },
        { qm::ID::envAmt, "-25%", -0.25f },     { qm::ID::envAmt, "+50", 0.5f },
        { qm::ID::ampD, "120 ms", 0.12f },      { qm::ID::ampD, "120", 0.12f },       { qm::ID::ampD, "1.5 s", 1.5f },
        { qm::ID::ampD, "1.50", 1.5f },         { qm::ID::vowel, "O", 0.75f },        { qm::ID::vowel, "i", 0.5f },
        { qm::ID::output, "99 dB", 12.0f }, // held to the range
    };
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (proc.parameterTree().getParameter (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        // The tolerance is absolute up to 1 and relative above it: 0.001 for 0.12 s, 2 Hz for 2000
        // Hz.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.typed)), c.value, 1e-3f * std::max (1.0f, std::abs (c.value)))
            << c.id << " \"" << c.typed << "\"";
    }

    // Over all 52, reading a display text back gives a value that displays the same.
    for (int i = 0; i < qm::kNumParams; ++i)
    {
        auto* p = proc.parameterTree().getParameter (qm::paramId (i));
        ASSERT_NE (p, nullptr) << qm::paramId (i);
        // Normalised positions, both ends included, so skewed ranges are sampled along their
        // curve.
        for (const float v : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
        {
            const auto shown = p->getText (v, 100);
            // Compares texts, not values, since the display rounds: 0.125 shows as "12%", which
            // reads back as 0.12 and shows "12%" again.
            EXPECT_EQ (p->getText (p->getValueForText (shown), 100), shown) << qm::paramId (i) << " at " << v;
        }
    }
}
