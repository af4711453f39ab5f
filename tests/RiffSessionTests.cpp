// The riff session on its own, with a stand-in for the processor: no framework, no GUI.
#include "generator/RiffSession.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// Holds generator settings and one "sound" value, and counts what the session asks of it.
struct FakeOwner : qm::RiffSessionOwner
{
    qm::GenParams settings;
    float sound = 0.0f;
    int hostTold = 0, settingsApplied = 0, soundRestored = 0;

    qm::GenParams generatorSettings() const override { return settings; }
    void captureSound (qm::RiffSnapshot& s) const override
    {
        const float gen[] = { (float) settings.style, (float) settings.scale, (float) settings.harmony,
                              (float) settings.bars, settings.density, settings.octaves, settings.slides,
                              settings.accents, settings.complexity };
        std::copy (std::begin (gen), std::end (gen), s.gen);
        s.params[0] = sound;
    }
    void applyGeneratorSettings (const float* gen) override
    {
        ++settingsApplied;
        settings.style = (int32_t) gen[0];
        settings.bars = (int32_t) gen[3];
        settings.density = gen[4];
    }
    void restoreSound (const qm::RiffSnapshot& s) override
    {
        ++soundRestored;
        sound = s.params[0];
        applyGeneratorSettings (s.gen);
    }
    void riffStateChanged() override { ++hostTold; }
};

bool sameStep (const qm::Step& a, const qm::Step& b) { return std::memcmp (&a, &b, sizeof a) == 0; }
bool sameRiff (const qm::Pattern& a, const qm::Pattern& b) { return std::memcmp (&a, &b, sizeof a) == 0; }

struct RiffSessionTest : ::testing::Test
{
    FakeOwner owner;
    qm::RiffSession session { owner };
    void SetUp() override
    {
        owner.settings.density = 0.8f;
        session.regenerate();
        session.resetHistory();
    }
};
} // namespace

// Every way a riff is made keeps the locked steps exactly: DICE, Mutate, a typed seed, new
// settings, and the audio thread's own regeneration when the host moves a setting.
TEST_F (RiffSessionTest, EveryNewRiffKeepsLockedSteps)
{
    const qm::Pattern start = session.pattern;
    const int locked[] = { 0, 2, 5, 9, 14, 63 };
    uint64_t bits = 0;
    for (int s : locked)
    {
        session.toggleLock (s);
        bits |= (uint64_t) 1 << s;
    }
    EXPECT_EQ (session.locks(), bits);
    session.toggleLock (64); // outside the riff: ignored
    session.toggleLock (-1);
    EXPECT_EQ (session.locks(), bits);

    qm::Pattern playing = qm::clearedPattern();
    session.exchange().takeLatest (playing);
    const std::function<void()> makers[] = {
        [&] { session.dice(); },
        [&] { session.mutate(); },
        [&] { session.setSeed ((long long) session.seed() % 1000 + 1); },
        [&] { owner.settings.style = (owner.settings.style + 5) % 16; session.regenerate(); },
    };
    bool othersChanged = false;
    for (int round = 0; round < 40; ++round)
    {
        makers[round % 4]();
        for (int s : locked)
            EXPECT_TRUE (sameStep (session.pattern.steps[s], start.steps[s])) << "step " << s;
        for (int s = 1; s < 16; ++s)
            othersChanged = othersChanged || ! sameStep (session.pattern.steps[s], start.steps[s]);
    }
    EXPECT_TRUE (othersChanged);

    // The host moves a setting between ticks: the audio thread makes the riff, with the locks.
    session.exchange().take (playing, owner.settings);
    owner.settings.style = 3;
    owner.settings.density = 0.3f;
    EXPECT_TRUE (session.exchange().take (playing, owner.settings));
    for (int s : locked)
        EXPECT_TRUE (sameStep (playing.steps[s], start.steps[s])) << "step " << s;
    // The tick's own regeneration then gives the very riff that already plays.
    session.regenerate();
    EXPECT_TRUE (sameRiff (session.pattern, playing));
    EXPECT_TRUE (sameRiff (session.riffToSave (false), playing));
    EXPECT_FALSE (session.exchange().take (playing, owner.settings)) << "taking it changes nothing";
}

TEST_F (RiffSessionTest, TypedSeedsAtAndPastTheirLimits)
{
    struct Case
    {
        const char* text;
        bool taken;
        int32_t seed;
    };
    const Case cases[] = {
        { "1", true, 1 },
        { "2147483647", true, 2147483647 },
        { " 42\t", true, 42 },
        { "0000000009", true, 9 },          // ten digits
        { "2147483648", false, 0 },         // one past the largest
        { "0", true, 0 },                   // the tool's seeds, all of them
        { "-5", true, -5 },
        { "+7", true, 7 },
        { "-2147483648", true, -2147483647 - 1 }, // the smallest
        { "-2147483649", false, 0 },        // one below it
        { "00000000009", false, 0 },        // eleven digits
        { "-", false, 0 },
        { "--5", false, 0 },
        { "4a", false, 0 },
        { "", false, 0 },
        { "   ", false, 0 },
        { "99999999999999999999999", false, 0 },
    };
    for (const auto& c : cases)
    {
        session.setSeed ((long long) 1000);
        const int32_t before = session.seed();
        EXPECT_EQ (session.setSeed (std::string (c.text)), c.taken) << '"' << c.text << '"';
        EXPECT_EQ (session.seed(), c.taken ? c.seed : before) << '"' << c.text << '"';
    }
}

TEST_F (RiffSessionTest, SlotsStoreRecallClearAndCopyWithinAToH)
{
    session.storeSlot (7);
    session.storeSlot (8); // one past the last slot
    session.storeSlot (-1);
    EXPECT_TRUE (session.slot (7).used);
    EXPECT_FALSE (session.slot (8).used);
    EXPECT_FALSE (session.slot (0).used);
    const qm::Pattern stored = session.pattern;
    const int32_t storedSeed = session.seed();

    owner.settings.style = 9;
    owner.settings.density = 0.2f;
    session.dice();
    const size_t steps = session.undoSteps();
    ASSERT_TRUE (session.recallSlot (7));
    EXPECT_TRUE (sameRiff (session.pattern, stored));
    EXPECT_TRUE (sameRiff (session.exchange().lastPublished(), stored)) << "and it is what plays";
    EXPECT_EQ (session.seed(), storedSeed);
    EXPECT_EQ (owner.settings.style, 0);
    EXPECT_FLOAT_EQ (owner.settings.density, 0.8f);
    EXPECT_EQ (session.undoSteps(), steps + 1) << "a recall is one step";
    EXPECT_FALSE (session.recallSlot (3)) << "an empty slot";
    EXPECT_FALSE (session.recallSlot (8));

    session.copySlot (7, 0);
    session.copySlot (7, 8);
    EXPECT_TRUE (sameRiff (session.slot (0).pattern, stored));
    session.clearSlot (7);
    EXPECT_FALSE (session.slot (7).used);
    EXPECT_TRUE (session.slot (0).used);

    std::array<qm::RiffSlot, qm::RiffSession::kNumSlots> none {};
    session.restore (nullptr, 5, 0, none);
    EXPECT_FALSE (session.slot (0).used);
    EXPECT_FALSE (session.canUndo()) << "a restored session starts its history over";
}

// 128 steps are kept: the 129th pushes out the oldest. Undo and redo give back the riff, the seed
// and the owner's sound exactly, and a new change after an undo ends the redo.
TEST_F (RiffSessionTest, HistoryKeepsItsCapacityAndRestoresExactly)
{
    std::vector<qm::Pattern> riffs { session.pattern };
    std::vector<float> sounds { owner.sound };
    for (size_t i = 0; i < qm::RiffHistory::kCapacity; ++i)
    {
        owner.sound = (float) i + 1.0f;
        session.dice();
        riffs.push_back (session.pattern);
        sounds.push_back (owner.sound);
    }
    EXPECT_EQ (session.undoSteps(), qm::RiffHistory::kCapacity);
    size_t undone = 0;
    while (session.undo())
    {
        ++undone;
        const size_t at = riffs.size() - 1 - undone;
        ASSERT_TRUE (sameRiff (session.pattern, riffs[at])) << undone;
        ASSERT_EQ (owner.sound, sounds[at]);
    }
    EXPECT_EQ (undone, qm::RiffHistory::kCapacity) << "all 128 steps back to the first riff";

    while (session.redo()) {}
    EXPECT_EQ (owner.sound, sounds.back());
    owner.sound = 500.0f;
    session.dice(); // step 129
    EXPECT_EQ (session.undoSteps(), qm::RiffHistory::kCapacity);
    while (session.undo()) {}
    EXPECT_EQ (owner.sound, sounds[1]) << "the oldest step was pushed out";
    EXPECT_TRUE (sameRiff (session.pattern, riffs[1]));

    EXPECT_TRUE (session.redo());
    session.mutate();
    EXPECT_FALSE (session.canRedo()) << "a change after an undo ends the redo";
}

// Parameter changes that keep coming within 600 ms of each other are one step.
TEST_F (RiffSessionTest, ASettingThatKeepsMovingIsOneStep)
{
    const uint32_t t0 = 10000, window = qm::RiffSession::kSettingsGestureMs;
    owner.settings.density = 0.1f;
    session.settingsChanged (true, t0);
    owner.settings.density = 0.2f;
    session.settingsChanged (true, t0 + window - 1); // at the edge: still the same change
    EXPECT_EQ (session.undoSteps(), 1u);
    owner.settings.density = 0.3f;
    session.settingsChanged (true, t0 + 2 * window - 1); // exactly 600 ms after the last: a new one
    EXPECT_EQ (session.undoSteps(), 2u);
    session.dice(); // any other change ends the gesture
    owner.settings.density = 0.4f;
    session.settingsChanged (true, t0 + 2 * window);
    EXPECT_EQ (session.undoSteps(), 4u);
    ASSERT_TRUE (session.undo());
    ASSERT_TRUE (session.undo());
    ASSERT_TRUE (session.undo());
    EXPECT_FLOAT_EQ (owner.settings.density, 0.2f) << "back to before the second change";
}

// A real second thread takes riffs while the first publishes: every riff taken is one that was
// published, whole, and the newest always arrives.
TEST (RiffExchange, TakesOnlyWholePublishedRiffsWithoutWaiting)
{
    std::vector<qm::Pattern> riffs;
    for (int i = 0; i < 40; ++i)
    {
        qm::GenParams p;
        p.seed = 100 + i;
        p.style = i % 16;
        riffs.push_back (qm::generate (p));
    }
    qm::RiffExchange exchange (qm::clearedPattern());
    qm::GenParams settings;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    qm::Pattern lastPlayed = qm::clearedPattern();
    std::thread audio ([&] {
        qm::Pattern& playing = lastPlayed;
        for (bool last = false; ! last;)
        {
            last = done.load(); // one more take after the last publication
            exchange.take (playing, settings);
            bool known = sameRiff (playing, qm::clearedPattern());
            for (const auto& r : riffs)
                known = known || sameRiff (playing, r);
            if (! known)
                torn.fetch_add (1);
        }
    });
    for (int round = 0; round < 50; ++round)
        for (const auto& r : riffs)
        {
            qm::GenParams madeWith = settings;
            madeWith.seed = settings.seed; // the same settings: the audio thread never regenerates
            exchange.publish (r, madeWith, 0);
        }
    done.store (true);
    audio.join();
    EXPECT_EQ (torn.load(), 0);
    EXPECT_TRUE (sameRiff (lastPlayed, riffs.back())) << "the audio thread ends on the newest riff";
    EXPECT_EQ (exchange.version(), 50 * 40);
}
