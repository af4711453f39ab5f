// The higher qualities (HQ, Ultra): what they take out of a held note's spectrum, what they leave
// as it was, and that switching between them while a note sounds makes no click.
#include "EngineTestUtil.h"
#include "engine/TruePeak.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace qm;
using testutil::tablesFor;

namespace
{
struct Held
{
    std::vector<float> left, right;
};

// A held key (A3 unless told) in keys mode, rendered in blocks of `block`.
template <class Setup>
Held renderHeld (int quality, Setup setup, double seconds = 2.0, int note = 57, int block = 256, double rate = 48000.0)
{
    auto t = tablesFor (-1);
    BassEngine e;
    e.settings.playMode = 3;
    e.settings.envAmt = 0.0f;
    e.settings.subLevel = 0.0f;
    e.settings.width = 0.0f;
    e.settings.cutoff = 16000.0f;
    e.settings.quality = quality;
    setup (e.settings);
    e.prepare (rate);
    e.noteOn (note, 100);
    const int n = (int) (seconds * rate);
    Held h { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int at = 0; at < n; at += block)
        e.process (h.left.data() + at, h.right.data() + at, std::min (block, n - at), *t);
    return h;
}

} // namespace

// A held A3 with the filter open: with "Hard" at Drive 0.5 HQ folds back at least 8 dB less and
// Ultra 15 dB less than Standard; with no distortion (the ladder's own saturation) Ultra leaves
// 65 dB and more between the harmonics and what folds back.
TEST (Quality, HigherQualitiesFoldBackLess)
{
    const auto hard = [] (EngineSettings& s) {
        s.distType = 1;
        s.distDrive = 0.5f;
    };
    const auto clean = [] (EngineSettings& s) { s.distMix = 0.0f; };
    double hardDb[3], cleanDb[3];
    for (int q = 0; q < 3; ++q)
    {
        hardDb[q] = testutil::inharmonicDb (renderHeld (q, hard).left, 220.0);
        cleanDb[q] = testutil::inharmonicDb (renderHeld (q, clean).left, 220.0);
    }
    EXPECT_LT (hardDb[0], -25.0); // a sanity check of the measure: Standard does fold back
    EXPECT_LE (hardDb[1], hardDb[0] - 8.0) << "Standard " << hardDb[0];
    EXPECT_LE (hardDb[2], hardDb[0] - 15.0) << "Standard " << hardDb[0];
    EXPECT_LE (cleanDb[2], -65.0) << "Standard " << cleanDb[0] << ", HQ " << cleanDb[1];
    EXPECT_LT (cleanDb[1], cleanDb[0] - 10.0);
}

// Each quality renders the same audio however the host cuts its blocks, at any rate.
TEST (Quality, SameAudioAtAnyBlockSize)
{
    const auto setup = [] (EngineSettings& s) {
        s.distType = 2;
        s.distDrive = 0.6f;
        s.growlMix = 0.5f;
        s.wobbleCut = 0.5f;
        s.wobbleGrowl = 0.6f;
        s.width = 0.4f;
        s.output = 3.0f;
        s.fold = 0.3f;
    };
    for (double rate : { 44100.0, 48000.0, 192000.0 })
        for (int q = 0; q < 3; ++q)
        {
            const auto ref = renderHeld (q, setup, 0.3, 45, 256, rate);
            float peak = 0.0f;
            for (size_t i = 0; i < ref.left.size(); ++i)
                peak = std::max ({ peak, std::fabs (ref.left[i]), std::fabs (ref.right[i]) });
            EXPECT_TRUE (peak > 0.1f && peak < 1.0f) << "quality " << q << " at " << rate << " Hz: peak " << peak;
            for (int block : { 1, 37, 4096 })
            {
                const auto other = renderHeld (q, setup, 0.3, 45, block, rate);
                float worst = 0.0f;
                for (size_t i = 0; i < ref.left.size(); ++i)
                    worst = std::max ({ worst, std::fabs (ref.left[i] - other.left[i]), std::fabs (ref.right[i] - other.right[i]) });
                EXPECT_LE (worst, 1e-6f) << "quality " << q << " at " << rate << " Hz, blocks of " << block;
            }
        }
}

// Switching the quality while a note sounds fades from one to the other: no step between two
// samples is larger than the note's own largest step while nothing switches. Between HQ and
// Ultra also with oscillator 2, which HQ and Ultra make at their own rate. A change that comes
// while a fade runs waits for its end (restarting the fade stepped the output by 0.29).
TEST (Quality, SwitchingWhileANoteSoundsMakesNoStep)
{
    auto t = tablesFor (-1);
    struct Sound
    {
        const char* name;
        float osc2Level;
        std::vector<int> order; // the qualities after the note has settled in the first
        double every;           // seconds between changes
    };
    const Sound sounds[] = { { "folded wave", 0.0f, { 0, 1, 2, 0, 2, 1, 0, 1 }, 0.1 },
                             { "with oscillator 2", 0.5f, { 1, 2, 1, 2 }, 0.1 },
                             { "changes faster than a fade", 0.0f, { 0, 1, 2, 1, 0, 2, 0 }, 0.004 } };
    for (const auto& sound : sounds)
        for (double rate : { 44100.0, 96000.0, 192000.0 })
        {
            BassEngine e;
            // A smooth note (low cutoff, no distortion), whose own steps are small: the higher
            // qualities' filters delay it by a sample or two, which a hard switch would show.
            e.settings.playMode = 3;
            e.settings.distMix = 0.0f;
            e.settings.cutoff = 300.0f;
            e.settings.width = 0.3f;
            e.settings.fold = 0.2f; // folded at the higher rates, from the wave handed over before its fold
            e.settings.osc2Level = sound.osc2Level;
            e.settings.osc2Detune = 0.0f; // (a beat would move the note's own largest step)
            e.settings.quality = sound.order[0];
            e.prepare (rate);
            e.noteOn (40, 100);
            const int per = std::max (128, (int) (sound.every * rate) / 128 * 128), settle = (int) (0.3 * rate);
            const int n = settle + per * (int) sound.order.size() + per; // and the last one's own stretch after its switch
            std::vector<float> l ((size_t) n), r ((size_t) n);
            std::vector<int> switches;
            for (int at = 0; at < n; at += 128)
            {
                const int k = at < settle ? 0 : std::min ((int) sound.order.size() - 1, (at - settle) / per);
                if (at >= settle && e.settings.quality != sound.order[(size_t) k])
                    switches.push_back (at);
                e.settings.quality = sound.order[(size_t) k];
                e.process (l.data() + at, r.data() + at, std::min (128, n - at), *t);
            }
            ASSERT_EQ (switches.size(), sound.order.size() - 1);
            auto stepsIn = [&l, &r] (int from, int to) {
                float m = 0.0f;
                for (int i = from + 1; i < to; ++i)
                    m = std::max ({ m, std::fabs (l[(size_t) i] - l[(size_t) i - 1]), std::fabs (r[(size_t) i] - r[(size_t) i - 1]) });
                return m;
            };
            float steady = stepsIn (settle / 2, settle);
            for (int s : switches) // each quality's own steady stretch before its switch
                steady = std::max (steady, stepsIn (s - per / 2, s - 1));
            for (int s : switches)
                EXPECT_LE (stepsIn (s - 1, s + per / 2), steady) << sound.name << ": switch at " << s << ", " << rate << " Hz";
        }
}

// Below where anything folds, HQ and Ultra sound as Standard does: the same filter cutoff and
// resonance, the same fold, growl formants and drive. The levels of a held A2's first 24 harmonics
// agree within 2 dB (a coefficient worked out for the wrong rate moves them by several).
TEST (Quality, SoundsLikeStandardBelowTheFold)
{
    const auto setup = [] (EngineSettings& s) {
        s.cutoff = 700.0f;
        s.reso = 0.6f;
        s.growlMix = 0.6f;
        s.vowel = 0.4f;
        s.distDrive = 0.3f;
        s.fold = 0.15f; // the higher rates' own fold is the same fold
        s.osc2Level = 0.6f; // Ultra's own oscillator 2 stays in time with the wave it sums with
    };
    const double f0 = 110.0, rate = 48000.0;
    const size_t n = 1 << 16;
    auto harmonicsDb = [&] (int q) {
        const auto x = renderHeld (q, setup, 2.0, 45);
        const auto p = testutil::powerSpectrum (x.left.data() + (size_t) (0.5 * rate), n);
        std::vector<double> levels;
        for (int k = 1; k <= 24; ++k)
        {
            const auto centre = (size_t) std::lround (k * f0 * (double) n / rate);
            double e = 0.0;
            for (size_t b = centre - 6; b <= centre + 6; ++b)
                e += p[b];
            levels.push_back (10.0 * std::log10 (e + 1e-30));
        }
        return levels;
    };
    const auto standard = harmonicsDb (0);
    const double top = *std::max_element (standard.begin(), standard.end());
    for (int q : { 1, 2 })
    {
        const auto other = harmonicsDb (q);
        for (size_t k = 0; k < standard.size(); ++k)
            if (standard[k] > top - 50.0)
                EXPECT_NEAR (other[k], standard[k], 2.0) << "quality " << q << ", harmonic " << k + 1;
    }
}

// An instance in HQ or Ultra goes idle after its last note rings out, as a Standard one does:
// the higher rates' filters ring out to exact zeros and the per-sample work stops.
TEST (Quality, IdlesAfterTheLastNoteAsStandardDoes)
{
    auto t = tablesFor (-1);
    for (int q = 0; q < 3; ++q)
    {
        BassEngine e;
        e.settings.playMode = 3;
        e.settings.quality = q;
        e.prepare (48000.0);
        std::vector<float> l (256), r (256);
        e.noteOn (45, 100);
        for (int b = 0; b < 40; ++b)
            e.process (l.data(), r.data(), 256, *t);
        e.noteOff (45);
        for (int b = 0; b < 400; ++b)
            e.process (l.data(), r.data(), 256, *t);
        const uint64_t skipped = e.idleSamplesSkipped;
        e.process (l.data(), r.data(), 256, *t);
        EXPECT_EQ (e.idleSamplesSkipped, skipped + 256) << "quality " << q;
        EXPECT_TRUE (e.lastCallSilent) << "quality " << q;
    }
}

namespace
{
// The lag of y behind x in samples, from the peak of their cross-correlation over [from, to)
// (with the parabola through its three highest points).
double lagBehind (const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t to)
{
    auto corr = [&] (int d) {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * (double) y[(size_t) ((int) i + d)];
        return sum;
    };
    int best = 0;
    for (int d = 0; d <= 300; ++d) // the higher qualities' delay is 50 to 203 samples
        if (corr (d) > corr (best))
            best = d;
    const double a = corr (best - 1), b = corr (best), c = corr (best + 1);
    return best + 0.5 * (a - c) / (a - 2.0 * b + c);
}
} // namespace

// HQ and Ultra make oscillator 2 at their own rate, while the wave goes up through filters that
// delay it: both come out as late against Standard, or a sound layering them would change its
// colour.
TEST (Quality, Oscillator2StaysInTimeWithTheWaveAtTheHigherRates)
{
    const auto wave = [] (EngineSettings& s) { s.distMix = 0.0f; };
    const auto osc2 = [] (EngineSettings& s) {
        s.distMix = 0.0f;
        s.wtLevel = 0.0f;
        s.osc2Level = 0.8f;
    };
    for (const int q : { 1, 2 })
    {
        const double waveLag = lagBehind (renderHeld (0, wave, 1.0, 45).left, renderHeld (q, wave, 1.0, 45).left, 24000, 40000);
        const double osc2Lag = lagBehind (renderHeld (0, osc2, 1.0, 45).left, renderHeld (q, osc2, 1.0, 45).left, 24000, 40000);
        EXPECT_NEAR (osc2Lag, waveLag, 0.2) << "quality " << q;
    }
}

// HQ and Ultra come out as late as they report, within about half a sample, whatever the sound
// takes: the filters up and down, the ladder at the higher rate (which delays low cutoffs more,
// resonant ones most), the sub that passes it by and the low keep's lows. (Before, 0.97 to 5.7
// samples more than reported.)
TEST (Quality, HigherQualitiesComeOutAsLateAsTheyReport)
{
    struct Case { const char* name; void (*set) (EngineSettings&); };
    const Case cases[] = {
        { "saw, filter open", [] (EngineSettings& s) { s.distMix = 0.0f; } },
        { "saw at 2 kHz", [] (EngineSettings& s) { s.distMix = 0.0f; s.cutoff = 2000.0f; } },
        { "saw at 400 Hz", [] (EngineSettings& s) { s.distMix = 0.0f; s.cutoff = 400.0f; } },
        { "resonant at 400 Hz", [] (EngineSettings& s) { s.distMix = 0.0f; s.cutoff = 400.0f; s.reso = 0.6f; } },
        { "hard distortion", [] (EngineSettings& s) { s.distType = 1; s.distDrive = 0.5f; s.cutoff = 1200.0f; } },
        { "sub alone", [] (EngineSettings& s) { s.distMix = 0.0f; s.wtLevel = 0.0f; s.subLevel = 0.8f; s.subKeep = 0.0f; } },
        { "sub through the low keep", [] (EngineSettings& s) { s.distMix = 0.0f; s.wtLevel = 0.0f; s.subLevel = 0.8f; s.subKeep = 1.0f; } },
    };
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            const auto standard = renderHeld (0, c.set, 1.0, 45, 256, rate);
            const auto from = (size_t) (0.5 * rate), to = (size_t) (0.8 * rate);
            for (int q : { 1, 2 })
            {
                const double lag = lagBehind (standard.left, renderHeld (q, c.set, 1.0, 45, 256, rate).left, from, to);
                EXPECT_NEAR (lag, BassEngine::latencyAt (rate, q), 0.6) << c.name << ", quality " << q << " at " << rate << " Hz";
            }
        }
}
