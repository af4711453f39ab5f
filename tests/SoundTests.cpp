// What a mixing engineer checks on every program: no DC, no sub-sonic rumble eating the
// limiter's headroom, the crush alike at every sample rate.
#include "EngineTestUtil.h"
#include "ProcessorTestUtil.h"
#include "plugin/FactoryPresets.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

namespace
{
// `seconds` of a program at a rate: one key (24, the "Auto (host)" root at key C and octave 1)
// held in the given play mode; left channel.
std::vector<float> renderProgram (int program, int playMode, double rate, double seconds)
{
    QuillmorProcessor p;
    p.setCurrentProgram (program);
    p.riff().setSeed (2);
    p.riff().regenerate();
    p.setParam (qm::ID::playMode, (float) playMode);
    p.runTimerTick();
    p.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buf (2, 512);
    std::vector<float> out;
    const auto total = (size_t) (seconds * rate);
    while (out.size() < total)
    {
        juce::MidiBuffer midi;
        if (out.empty())
            midi.addEvent (juce::MidiMessage::noteOn (1, 24, (juce::uint8) 110), 0);
        p.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
    }
    out.resize (total);
    return out;
}

double powerShareBelow (const std::vector<float>& x, double rate, double hz)
{
    const size_t n = 1 << 17;
    const auto spectrum = testutil::powerSpectrum (x.data() + (x.size() - n), n);
    double all = 0.0, below = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        all += spectrum[k];
        if ((double) k * rate / (double) n < hz)
            below += spectrum[k];
    }
    return all > 0.0 ? below / all : 0.0;
}
} // namespace

// A held note of every program: its DC (the mean under a Hann window, so that the partial cycles
// of low notes do not pass for DC) is under -60 dBFS.
TEST (Sound, NoDcOnAnyProgram)
{
    for (int prog = 0; prog < 24; ++prog)
    {
        const auto x = renderProgram (prog, 3, 48000.0, 2.5);
        const size_t n = 1 << 16, from = x.size() - n;
        double sum = 0.0, weights = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n);
            sum += w * x[from + i];
            weights += w;
        }
        const double mean = sum / weights;
        EXPECT_LT (std::abs (mean), 1e-3) << "program " << prog << ": DC " << 20.0 * std::log10 (std::abs (mean) + 1e-12) << " dBFS";
    }
}

// Every program's riff on the lowest default root: under 5 % of the power below 20 Hz.
TEST (Sound, LittleSubSonicPowerOnAnyProgram)
{
    for (int prog = 0; prog < 24; ++prog)
    {
        const auto x = renderProgram (prog, 0, 48000.0, 3.0);
        const double share = powerShareBelow (x, 48000.0, 20.0);
        EXPECT_LT (share, 0.05) << "program " << prog << ": " << 100.0 * share << " % of the power below 20 Hz";
    }
}

// The crush holds its samples for a time, not a count of samples: "FM Grit" has the same share
// of its energy between 5 and 20 kHz at 44.1, 48, 96 and 192 kHz, within 1.5 dB.
TEST (Sound, CrushSoundsAlikeAtEverySampleRate)
{
    const int fmGrit = 19;
    ASSERT_EQ (QuillmorProcessor().getProgramName (fmGrit), "FM Grit");
    auto bandShareDb = [fmGrit] (double rate) {
        const auto x = renderProgram (fmGrit, 3, rate, 1.0);
        const size_t n = 1 << 15;
        const auto spectrum = testutil::powerSpectrum (x.data() + (x.size() - n), n);
        double all = 0.0, band = 0.0;
        for (size_t k = 1; k < spectrum.size(); ++k)
        {
            const double hz = (double) k * rate / (double) n;
            all += spectrum[k];
            band += (hz >= 5000.0 && hz <= 20000.0) ? spectrum[k] : 0.0;
        }
        return 10.0 * std::log10 (band / all);
    };
    const double at48 = bandShareDb (48000.0);
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        EXPECT_NEAR (bandShareDb (rate), at48, 1.5) << rate << " Hz against " << at48 << " dB at 48 kHz";
    }
}

// The sub-sonic high-pass is worked out for the rate in use: a sine through an open, clean voice
// keeps C1 (32.7 Hz) within 0.6 dB of C3 and loses 20 to 24.5 dB at C0 (16.4 Hz), at 44.1, 48,
// 96 and 192 kHz alike (a filter made for 48 kHz at every rate sat at 6 Hz at 192 kHz).
TEST (Sound, SubSonicHighPassAtEveryRate)
{
    auto levelDb = [] (double rate, int note) {
        QuillmorProcessor p;
        p.wave().applyPreset (0); // a sine
        const std::pair<const char*, float> settings[] = { { qm::ID::playMode, 3.0f }, { qm::ID::subLevel, 0.0f }, { qm::ID::noise, 0.0f },
                                                           { qm::ID::cutoff, 16000.0f }, { qm::ID::reso, 0.0f }, { qm::ID::envAmt, 0.0f },
                                                           { qm::ID::keyTrack, 0.0f }, { qm::ID::drive, 0.0f }, { qm::ID::distMix, 0.0f },
                                                           { qm::ID::subKeep, 0.0f }, { qm::ID::width, 0.0f }, { qm::ID::glide, 0.0f } };
        for (const auto& [id, value] : settings)
            p.setParam (id, value);
        p.runTimerTick();
        const std::vector<testutil::MidiAt> key { { 0, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) } };
        const auto r = testutil::render (p, rate, 512, (juce::int64) (1.5 * rate), nullptr, key);
        double sum = 0.0;
        const size_t from = r.left.size() / 3; // past the attack and the filter's settling
        for (size_t i = from; i < r.left.size(); ++i)
            sum += (double) r.left[i] * r.left[i];
        return 10.0 * std::log10 (sum / (double) (r.left.size() - from));
    };
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const double c3 = levelDb (rate, 48), c1 = levelDb (rate, 24), c0 = levelDb (rate, 12);
        EXPECT_NEAR (c1 - c3, -0.2, 0.4) << rate << " Hz: C1 against C3";
        EXPECT_NEAR (c0 - c3, -22.2, 2.2) << rate << " Hz: C0 against C3";
    }
}

// A higher quality is never dirtier than a lower one: a held F4, F5 and C6 of every program with
// oscillator 2 (held steady: detunes, envelopes, wobble, width and noise off, so that what lies
// between the harmonics is what folds back; the sub off, an octave under the note),
// Ultra at or under HQ and HQ at or under Standard, within 1 dB. (Ultra's oscillator 2 at its own
// rate had steps as sharp as that rate allows, which the ladder's saturation folded back: up to
// 13 dB over HQ.)
TEST (Sound, HigherQualitiesFoldBackNoMoreOnProgramsWithOscillator2)
{
    int checked = 0;
    for (int prog = 0; prog < (int) qm::presets().size(); ++prog)
    {
        const auto& values = qm::presets()[(size_t) prog].values;
        const bool osc2 = std::any_of (values.begin(), values.end(), [] (const auto& v) {
            return std::strcmp (v.first, qm::ID::osc2Level) == 0 && v.second > 0.0f;
        });
        if (! osc2)
            continue;
        ++checked;
        for (const int note : { 65, 77, 84 })
        {
            double db[3];
            for (int q = 0; q < 3; ++q)
            {
                QuillmorProcessor p;
                p.setCurrentProgram (prog);
                p.setParam (qm::ID::playMode, 3.0f);
                // A steady tone of the program's timbre: no detune, envelope or wobble moving it.
                for (const auto* id : { qm::ID::uniDetune, qm::ID::osc2Detune, qm::ID::envAmt, qm::ID::wobbleCut, qm::ID::wobbleGrowl,
                                        qm::ID::width, qm::ID::noise, qm::ID::subLevel })
                    p.setParam (id, 0.0f);
                p.setParam (qm::ID::ampS, 1.0f);
                p.setQuality (q);
                p.runTimerTick();
                p.prepareToPlay (48000.0, 512);
                juce::AudioBuffer<float> buf (2, 512);
                std::vector<float> out;
                while (out.size() < 96000)
                {
                    juce::MidiBuffer midi;
                    if (out.empty())
                        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                    p.processBlock (buf, midi);
                    out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
                }
                db[q] = testutil::inharmonicDb (out, 440.0 * std::pow (2.0, (note - 69) / 12.0));
            }
            const auto name = std::string (qm::presets()[(size_t) prog].name) + ", note " + std::to_string (note);
            EXPECT_LE (db[1], db[0] + 1.0) << name << ": HQ " << db[1] << " dB against Standard's " << db[0];
            EXPECT_LE (db[2], db[1] + 1.0) << name << ": Ultra " << db[2] << " dB against HQ's " << db[1];
        }
    }
    EXPECT_GE (checked, 5);
}
