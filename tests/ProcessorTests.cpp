#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

using namespace testutil;

TEST (Processor, StateRightAfterConstruction)
{
    QuillmorProcessor proc;
    EXPECT_EQ (proc.riff().exchange().version(), 1);
    EXPECT_TRUE (proc.riff().exchange().pending());
    EXPECT_TRUE (samePattern (proc.riff().pattern, proc.riff().exchange().lastPublished()));
    EXPECT_TRUE (samePattern (proc.riff().pattern, qm::generate (proc.riff().genParams())));
    EXPECT_EQ (proc.riff().genParams().seed, 1);
    EXPECT_FLOAT_EQ (proc.riff().genParams().complexity, 0.4f);
    EXPECT_EQ (proc.riff().seed(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_FALSE (proc.wave().data().barsMode);
    EXPECT_EQ (proc.wave().data().shape[0], 1.0f);
    EXPECT_EQ (proc.wave().data().shape[511], -0.99609375f);
    EXPECT_FLOAT_EQ (proc.wave().data().barsData[3], 0.25f);
    EXPECT_EQ (proc.shown().step.load(), -1);
    EXPECT_EQ (proc.shown().root.load(), -1);
    float peak = 0;
    for (int i = 0; i < qm::kPreviewSize; ++i)
        peak = std::max (peak, std::abs (proc.wave().preview()[i]));
    EXPECT_FLOAT_EQ (peak, 1.0f);
    // The engine holds a cleared riff until the first block takes the published one.
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, qm::clearedPattern()));
}

TEST (Processor, AnswersToTheHost)
{
    QuillmorProcessor proc;
    EXPECT_EQ (proc.getName(), "Quillmor");
    EXPECT_GT (proc.getTailLengthSeconds(), 0.3); // follows the Release: 80 ms by default
    EXPECT_LT (proc.getTailLengthSeconds(), 1.0);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_TRUE (proc.producesMidi()); // the riff as live MIDI
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getTotalNumInputChannels(), 0);
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    auto layout = [] (juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout (juce::AudioChannelSet::stereo())));
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (proc.isBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1())));
}

TEST (Processor, HandOverToTheAudioThread)
{
    QuillmorProcessor proc;
    proc.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, proc.riff().pattern));
    EXPECT_FALSE (proc.riff().exchange().pending());

    // A new riff while the message thread holds the lock: the block keeps the old riff.
    const qm::Pattern old = proc.engine().clock.pattern;
    proc.riff().dice();
    ASSERT_FALSE (samePattern (proc.riff().pattern, old));
    proc.riff().exchange().hold();
    proc.processBlock (buf, midi);
    proc.riff().exchange().release();
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, old));
    EXPECT_TRUE (proc.riff().exchange().pending());
    proc.processBlock (buf, midi);
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, proc.riff().pattern));

    // Two publishes before a block: only the latest plays.
    proc.riff().dice();
    proc.riff().dice();
    proc.processBlock (buf, midi);
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, proc.riff().pattern));
}

TEST (Processor, HandOverWithARealAudioThread)
{
    // The message thread publishes 300 known riffs while a real audio thread plays blocks;
    // every riff the engine ever holds must be one of them, whole (a torn copy would mix two).
    QuillmorProcessor proc;
    std::vector<qm::Pattern> riffs;
    for (int i = 0; i < 300; ++i)
    {
        qm::GenParams gp;
        gp.style = i % 16;
        gp.bars = 4;
        gp.seed = 1000 + i;
        riffs.push_back (qm::generate (gp));
    }
    proc.prepareToPlay (48000, 64);
    const qm::Pattern initial = proc.riff().pattern;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buf (2, 64);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            proc.processBlock (buf, midi);
            blocks.fetch_add (1);
            const auto& now = proc.engine().clock.pattern;
            bool known = samePattern (now, initial);
            for (size_t i = 0; i < riffs.size() && ! known; ++i)
                known = samePattern (now, riffs[i]);
            if (! known)
                torn.fetch_add (1);
        }
    });
    bool stuck = false;
    for (size_t i = 0; i < riffs.size() && ! stuck; ++i)
    {
        proc.riff().pattern = riffs[i];
        proc.riff().publishPattern();
        // Now and then let the audio thread run a block, so publishing and taking overlap.
        if (i % 3 == 0)
        {
            // Bounded: a stuck audio thread fails the test instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            for (const int b0 = blocks.load(); blocks.load() == b0 && ! stuck;)
            {
                stuck = std::chrono::steady_clock::now() > deadline;
                std::this_thread::yield();
            }
        }
    }
    stop.store (true);
    audio.join();
    ASSERT_FALSE (stuck) << "the audio thread ran no block in 10 s";
    juce::AudioBuffer<float> buf (2, 64);
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, riffs.back())); // the newest riff always arrives
}

TEST (Processor, ManyChangesWithinOneTickGiveOneNewRiff)
{
    QuillmorProcessor proc;
    const int v0 = proc.riff().exchange().version();
    setParam (proc, qm::ID::density, 0.1f);
    setParam (proc, qm::ID::density, 0.9f);
    setParam (proc, qm::ID::density, 0.7f);
    setParam (proc, qm::ID::style, 6);
    EXPECT_EQ (proc.riff().exchange().version(), v0); // nothing until the tick
    proc.runTimerTick();
    EXPECT_EQ (proc.riff().exchange().version(), v0 + 1);
    EXPECT_TRUE (samePattern (proc.riff().pattern, qm::generate (proc.riff().genParams())));
    proc.runTimerTick();
    EXPECT_EQ (proc.riff().exchange().version(), v0 + 1);

    const qm::Pattern before = proc.riff().pattern;
    for (auto* id : { qm::ID::cutoff, qm::ID::key, qm::ID::playMode, qm::ID::swing, qm::ID::gate })
        setParam (proc, id, 0.5f);
    proc.runTimerTick();
    EXPECT_EQ (proc.riff().exchange().version(), v0 + 1);
    EXPECT_TRUE (samePattern (proc.riff().pattern, before));
}

TEST (Processor, DiceAndMutate)
{
    QuillmorProcessor proc;
    const auto seedBefore = proc.riff().seed();
    const qm::Pattern before = proc.riff().pattern;
    proc.riff().mutate();
    EXPECT_EQ (proc.riff().seed(), seedBefore);
    EXPECT_EQ (0, std::memcmp (&before.steps[0], &proc.riff().pattern.steps[0], sizeof (qm::Step)));
    EXPECT_EQ (before.bars, proc.riff().pattern.bars);
    proc.riff().dice();
    EXPECT_GE (proc.riff().seed(), 1);
    EXPECT_LE (proc.riff().seed(), 1 << 30);
    EXPECT_TRUE (samePattern (proc.riff().pattern, qm::generate (proc.riff().genParams())));
    EXPECT_EQ (proc.riff().exchange().version(), 3);
}

TEST (Processor, WaveOperationsTouchOnlyTheFormInForce)
{
    QuillmorProcessor proc;
    proc.wave().setBarsMode (true);
    proc.wave().drawData().barsData[5] = 0.77f;
    proc.wave().applyPreset (3);
    const auto shapeBefore = std::vector<float> (proc.wave().data().shape, proc.wave().data().shape + 512);
    EXPECT_EQ (proc.wave().data().barsData[1], 0.0f); // square: no even harmonics
    proc.wave().drawData().barsData[5] = 0.66f;
    proc.wave().setBarsMode (false);
    proc.wave().setBarsMode (true);
    EXPECT_EQ (proc.wave().data().barsData[5], 0.66f); // switching modes converts nothing
    EXPECT_EQ (shapeBefore, std::vector<float> (proc.wave().data().shape, proc.wave().data().shape + 512));
    proc.wave().setBarsMode (false);
    const auto barsBefore = std::vector<float> (proc.wave().data().barsData, proc.wave().data().barsData + 32);
    proc.wave().applyPreset (0);
    EXPECT_NEAR (proc.wave().data().shape[128], 1.0f, 1e-6f);
    EXPECT_EQ (barsBefore, std::vector<float> (proc.wave().data().barsData, proc.wave().data().barsData + 32));
}

TEST (Processor, PrepareToPlayTakesTheLastPublishedRiff)
{
    QuillmorProcessor proc;
    proc.riff().dice();
    proc.prepareToPlay (44100, 256);
    EXPECT_TRUE (samePattern (proc.engine().clock.pattern, proc.riff().pattern));
}

TEST (Processor, BlocksEventsAndChannels)
{
    // A note at sample 100 of a 512-sample block starts the riff there: silence before it.
    QuillmorProcessor proc;
    proc.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    buf.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 100);
    proc.processBlock (buf, midi);
    // What comes back is the riff's own notes, from the key on: never the host's events.
    for (const auto meta : midi)
    {
        EXPECT_TRUE (meta.getMessage().isNoteOnOrOff());
        EXPECT_GE (meta.samplePosition, 100);
    }
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (buf.getSample (0, i), 0.0f);
    float after = 0;
    for (int i = 100; i < 512; ++i)
        after = std::max (after, std::abs (buf.getSample (0, i)));
    EXPECT_GT (after, 0.0f);
    EXPECT_EQ (proc.shown().root.load(), 36);
    EXPECT_EQ (proc.shown().step.load(), 0);

    // A block of 0 samples changes nothing, and echoes none of the host's MIDI.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer keep;
    keep.addEvent (juce::MidiMessage::noteOff (1, 36), 0);
    proc.processBlock (empty, keep);
    EXPECT_TRUE (keep.isEmpty());
    EXPECT_EQ (proc.engine().clock.heldNotes.count, 1);

    // One channel: the average of the two rendered channels, same as the stereo render.
    QuillmorProcessor stereo, mono;
    for (auto* p : { &stereo, &mono })
    {
        p->setParam (qm::ID::width, 1.0f);
        p->prepareToPlay (48000, 256);
    }
    juce::AudioBuffer<float> s (2, 256), m (1, 256);
    for (int block = 0; block < 20; ++block)
    {
        juce::MidiBuffer a, b;
        if (block == 0)
        {
            a.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
            b.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        }
        stereo.processBlock (s, a);
        mono.processBlock (m, b);
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (m.getSample (0, i), 0.5f * (s.getSample (0, i) + s.getSample (1, i)));
    }
}

TEST (Processor, HostTransportDrivesAutoMode)
{
    QuillmorProcessor proc;
    TestPlayHead head;
    proc.setPlayHead (&head);
    setParam (proc, qm::ID::playMode, 2);
    proc.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    head.playing = true;
    head.ppq = 5.0;
    head.bpm = 15; // too slow: runs at 120
    proc.processBlock (buf, midi);
    EXPECT_EQ (proc.shown().step.load(), 4);
    EXPECT_EQ (proc.shown().root.load(), 24);
    EXPECT_DOUBLE_EQ (proc.engine().clock.bpm, 120.0);
    head.ppq = std::numeric_limits<double>::quiet_NaN();
    head.bpm = 1.0e300;
    proc.processBlock (buf, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buf.getSample (0, i)));
    proc.setPlayHead (nullptr);
}

// The Standalone's player gives a position in samples only, with no tempo or beat: its own
// transport then drives "Auto (host)". A plug-in with the same play head stays silent.
TEST (Processor, StandaloneTransportPlaysAutoAtItsTempoAndRestartsFromTheFirstStep)
{
    struct SamplesOnly : juce::AudioPlayHead
    {
        juce::int64 sample = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (sample);
            return info;
        }
    } head;
    auto run = [&head] (QuillmorProcessor& proc, double seconds) {
        juce::AudioBuffer<float> buf (2, 480);
        juce::MidiBuffer midi;
        double energy = 0.0;
        for (int b = 0; b < (int) (seconds * 100.0); ++b)
        {
            proc.processBlock (buf, midi);
            head.sample += 480;
            for (int i = 0; i < 480; ++i)
                energy += (double) buf.getSample (0, i) * buf.getSample (0, i);
        }
        return energy;
    };
    for (bool standalone : { true, false })
    {
        QuillmorProcessor proc;
        if (standalone)
            proc.transport().enableOwnTransport();
        proc.setPlayHead (&head);
        setParam (proc, qm::ID::playMode, 2);
        proc.prepareToPlay (48000, 480);
        EXPECT_EQ (run (proc, 0.5), 0.0) << "stopped: silent";
        EXPECT_FALSE (proc.shown().transportRunning.load());
        EXPECT_EQ (proc.shown().step.load(), -1) << "no play column while stopped";

        proc.transport().setOwnTransport (true, 120.0);
        const double energy = run (proc, 1.0);
        EXPECT_EQ (proc.shown().transportRunning.load(), standalone);
        EXPECT_EQ (energy > 1.0, standalone) << standalone;
        if (! standalone)
            continue;
        EXPECT_NEAR (proc.engine().clock.beatPos, 2.0, 1e-6) << "one second at 120 BPM";

        proc.transport().setOwnTransport (false, 120.0);
        run (proc, 0.1);
        EXPECT_FALSE (proc.shown().transportRunning.load());
        proc.transport().setOwnTransport (true, 90.0);
        run (proc, 1.0);
        EXPECT_NEAR (proc.engine().clock.beatPos, 1.5, 1e-6) << "started again from the first step, at 90 BPM";
        proc.transport().setOwnTransport (true, 1.0e9);
        EXPECT_EQ (proc.transport().ownTempo(), HostTransport::kMaxOwnTempo);
        proc.setPlayHead (nullptr);
    }
}

TEST (Processor, TellsTheHostWhenDataOutsideTheParametersChanges)
{
    QuillmorProcessor proc;
    testutil::HostChangeRecorder rec;
    proc.addListener (&rec);
    const std::pair<const char*, std::function<void()>> actions[] = {
        { "DICE", [&] { proc.riff().dice(); } },
        { "Mutate", [&] { proc.riff().mutate(); } },
        { "wave preset", [&] { proc.wave().applyPreset (4); } },
        { "smooth", [&] { proc.wave().smooth(); } },
        { "random wave", [&] { proc.wave().randomise(); } },
        { "harmonics mode", [&] { proc.wave().setBarsMode (true); } },
        { "program change", [&] { proc.setCurrentProgram (9); } },
    };
    for (const auto& [name, act] : actions)
    {
        const int before = rec.nonParameterChanges;
        act();
        EXPECT_GE (rec.nonParameterChanges, before + 1) << name;
    }
    proc.removeListener (&rec);
}

TEST (Processor, ControllersAndPitchWheelFromTheBlocksMidi)
{
    struct Case { int controller; bool stops; };
    const Case cases[] = { { 120, true }, { 123, true }, { 1, false }, { 64, false } };
    for (const auto& c : cases)
    {
        QuillmorProcessor proc;
        proc.setParam (qm::ID::playMode, 1); // Latch: only all-notes/sound-off stops it
        proc.prepareToPlay (48000, 256);
        juce::AudioBuffer<float> buf (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (5, 45, (juce::uint8) 90), 0);
        midi.addEvent (juce::MidiMessage::noteOff (5, 45), 10);
        midi.addEvent (juce::MidiMessage::pitchWheel (3, 0), 20);
        proc.processBlock (buf, midi);
        EXPECT_EQ (proc.shown().root.load(), 45);
        EXPECT_FLOAT_EQ (proc.engine().voice.pitchBend, -2.0f);
        juce::MidiBuffer cc;
        cc.addEvent (juce::MidiMessage::controllerEvent (2, c.controller, 0), 100);
        proc.processBlock (buf, cc);
        EXPECT_EQ (proc.shown().root.load(), c.stops ? -1 : 45) << "controller " << c.controller;
        EXPECT_EQ (proc.engine().voice.gateOn, ! c.stops) << "controller " << c.controller;
    }
}

TEST (Processor, RendersBeforePrepareOnOneOrTwoChannels)
{
    for (int channels : { 1, 2 })
    {
        QuillmorProcessor proc; // a host that never calls prepareToPlay
        juce::AudioBuffer<float> buf (channels, 3000); // longer than any scratch sized by default
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        proc.processBlock (buf, midi);
        float peak = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buf.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (buf.getSample (ch, i)));
                peak = std::max (peak, std::abs (buf.getSample (ch, i)));
            }
        EXPECT_GT (peak, 0.0f) << channels << " channel(s)";
        EXPECT_LT (peak, 1.0f);
    }
}

TEST (Processor, OnScreenKeysAndLongMessagesInTheBlock)
{
    QuillmorProcessor proc;
    proc.prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buf (2, 256);
    const juce::uint8 body[40] = { 1, 2, 3 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::createSysExMessage (body, (int) sizeof body), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 41, (juce::uint8) 100), 5);
    midi.addEvent (juce::MidiMessage::createSysExMessage (body, (int) sizeof body), 6);
    proc.processBlock (buf, midi);
    EXPECT_EQ (proc.shown().root.load(), 41); // the SysEx around the note changes nothing
    EXPECT_TRUE (proc.keyboard().isNoteOn (1, 41)); // and the key lights up on screen

    // A key pressed on the on-screen keyboard plays like a MIDI key, after the held one.
    proc.keyboard().noteOn (1, 43, 0.9f);
    juce::MidiBuffer none; // each block, an empty buffer from the host (the riff's notes come back in it)
    proc.processBlock (buf, none);
    EXPECT_EQ (proc.engine().clock.heldNotes.count, 2);
    proc.keyboard().noteOff (1, 43, 0.0f);
    none.clear();
    proc.processBlock (buf, none);
    EXPECT_EQ (proc.engine().clock.heldNotes.count, 1);
}

// Undo and redo over the changes a producer makes to the riff and the wave.
TEST (History, DiceThriceUndoThriceGivesTheFirstRiffBackAndRedoReturns)
{
    QuillmorProcessor proc;
    HostChangeRecorder rec;
    proc.addListener (&rec);
    EXPECT_FALSE (proc.riff().canUndo());
    const qm::Pattern first = proc.riff().pattern;
    const int32_t firstSeed = proc.riff().seed();
    std::vector<qm::Pattern> riffs;
    for (int i = 0; i < 3; ++i)
    {
        proc.riff().dice();
        riffs.push_back (proc.riff().pattern);
    }
    for (int i = 2; i >= 0; --i)
    {
        ASSERT_TRUE (samePattern (proc.riff().pattern, riffs[(size_t) i]));
        const int notes = rec.nonParameterChanges;
        ASSERT_TRUE (proc.riff().undo());
        EXPECT_EQ (rec.nonParameterChanges, notes + 1) << "the host is told once";
    }
    EXPECT_TRUE (samePattern (proc.riff().pattern, first));
    EXPECT_EQ (proc.riff().seed(), firstSeed);
    EXPECT_TRUE (samePattern (proc.riff().exchange().lastPublished(), first)); // and it is what plays
    EXPECT_FALSE (proc.riff().canUndo());
    EXPECT_FALSE (proc.riff().undo());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (proc.riff().redo());
        EXPECT_TRUE (samePattern (proc.riff().pattern, riffs[(size_t) i]));
    }
    EXPECT_FALSE (proc.riff().redo());
    proc.removeListener (&rec);
}

TEST (History, UndoRestoresTheSettingsWaveAndHandEdits)
{
    QuillmorProcessor proc;
    proc.runTimerTick();
    // A hand edit, then a setting that regenerates and throws it away.
    proc.riff().pattern.steps[3].on = proc.riff().pattern.steps[3].on ? 0 : 1;
    proc.riff().publishPattern();
    proc.riff().commit();
    const qm::Pattern edited = proc.riff().pattern;
    const float density = proc.param (qm::ID::density);
    setParam (proc, qm::ID::density, density > 0.5f ? 0.1f : 0.9f);
    proc.runTimerTick();
    ASSERT_FALSE (samePattern (proc.riff().pattern, edited));
    ASSERT_TRUE (proc.riff().undo());
    EXPECT_TRUE (samePattern (proc.riff().pattern, edited)); // the hand edit is back
    EXPECT_FLOAT_EQ (proc.param (qm::ID::density), density);
    proc.runTimerTick(); // restoring the setting does not regenerate over it
    EXPECT_TRUE (samePattern (proc.riff().pattern, edited));

    // A wave preset and Smooth, undone one at a time.
    const auto wave0 = proc.riff().snapshot().wave;
    proc.wave().applyPreset (3);
    const auto wave1 = proc.riff().snapshot().wave;
    proc.wave().smooth();
    ASSERT_TRUE (proc.riff().undo());
    EXPECT_EQ (0, std::memcmp (proc.wave().data().shape, wave1.shape, sizeof wave1.shape));
    ASSERT_TRUE (proc.riff().undo());
    EXPECT_EQ (0, std::memcmp (proc.wave().data().shape, wave0.shape, sizeof wave0.shape));
}

// A knob turned, or a setting automated by the host, regenerates at every tick while it moves:
// that is one change, one undo step, not one per tick that pushes the user's edits out.
TEST (History, ASettingThatKeepsMovingIsOneStepUntilItRests)
{
    QuillmorProcessor proc;
    proc.runTimerTick (1000);
    proc.riff().dice();
    const qm::Pattern before = proc.riff().pattern;
    const float density = proc.param (qm::ID::density);
    const size_t steps = proc.riff().undoSteps();
    juce::uint32 t = 2000;
    for (int i = 1; i <= 40; ++i, t += 50) // two seconds of automation, a value every tick
    {
        setParam (proc, qm::ID::density, 0.2f + 0.015f * (float) i);
        proc.runTimerTick (t);
    }
    EXPECT_EQ (proc.riff().undoSteps(), steps + 1);
    const qm::Pattern moved = proc.riff().pattern;

    // After a rest, the next change is a step of its own; so is one after any other change.
    setParam (proc, qm::ID::octaves, 0.9f);
    proc.runTimerTick (t + qm::RiffSession::kSettingsGestureMs);
    EXPECT_EQ (proc.riff().undoSteps(), steps + 2);
    proc.riff().mutate();
    setParam (proc, qm::ID::octaves, 0.1f);
    proc.runTimerTick (t + qm::RiffSession::kSettingsGestureMs + 50);
    EXPECT_EQ (proc.riff().undoSteps(), steps + 4);

    ASSERT_TRUE (proc.riff().undo()); // the octaves change after Mutate
    ASSERT_TRUE (proc.riff().undo()); // Mutate
    ASSERT_TRUE (proc.riff().undo()); // the first octaves change
    EXPECT_TRUE (samePattern (proc.riff().pattern, moved));
    ASSERT_TRUE (proc.riff().undo()); // the whole automated sweep at once
    EXPECT_TRUE (samePattern (proc.riff().pattern, before));
    EXPECT_FLOAT_EQ (proc.param (qm::ID::density), density);
}

TEST (History, KeepsAtLeastAHundredStepsAndARestoredSessionStartsOver)
{
    QuillmorProcessor proc;
    for (int i = 0; i < 150; ++i)
        proc.riff().dice();
    int undone = 0;
    while (proc.riff().undo())
        ++undone;
    EXPECT_GE (undone, 100);
    EXPECT_LE (undone, 150);

    juce::MemoryBlock state;
    proc.getStateInformation (state);
    proc.riff().dice();
    ASSERT_TRUE (proc.riff().canUndo());
    proc.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (proc.riff().canUndo());
}

// Locked steps come through DICE and Mutate exactly; the others still change.
TEST (Locks, DiceAndMutateKeepLockedStepsExactly)
{
    QuillmorProcessor proc;
    setParam (proc, qm::ID::density, 0.8f);
    proc.runTimerTick();
    const qm::Pattern start = proc.riff().pattern;
    const int locked[] = { 0, 3, 6, 13 };
    for (int s : locked)
        proc.riff().toggleLock (s);
    bool othersChanged = false;
    for (int round = 0; round < 100; ++round)
    {
        if (round % 2 == 0)
            proc.riff().dice();
        else
            proc.riff().mutate();
        for (int s : locked)
            ASSERT_EQ (0, std::memcmp (&proc.riff().pattern.steps[s], &start.steps[s], sizeof (qm::Step))) << "step " << s << ", round " << round;
        for (int s = 0; s < 16; ++s)
            othersChanged = othersChanged || std::memcmp (&proc.riff().pattern.steps[s], &start.steps[s], sizeof (qm::Step)) != 0;
    }
    EXPECT_TRUE (othersChanged);
    proc.riff().toggleLock (3);
    EXPECT_FALSE (proc.riff().isLocked (3));
    EXPECT_TRUE (proc.riff().isLocked (6));
    EXPECT_FALSE (proc.riff().isLocked (64));
    EXPECT_FALSE (proc.riff().isLocked (-1));
}

TEST (Locks, SavedOnlyWhenUsedAndReadBack)
{
    QuillmorProcessor proc;
    juce::MemoryBlock plain;
    proc.getStateInformation (plain);
    proc.riff().toggleLock (2);
    proc.riff().toggleLock (63);
    juce::MemoryBlock withLocks;
    proc.getStateInformation (withLocks);
    proc.riff().toggleLock (2);
    proc.riff().toggleLock (63);
    juce::MemoryBlock again;
    proc.getStateInformation (again);
    EXPECT_TRUE (again == plain) << "a state without locks keeps its bytes";

    QuillmorProcessor other;
    other.setStateInformation (withLocks.getData(), (int) withLocks.getSize());
    EXPECT_EQ (other.riff().locks(), ((uint64_t) 1 << 2) | ((uint64_t) 1 << 63));
    other.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_EQ (other.riff().locks(), 0u) << "a state without locks unlocks";

    // Anything but up to 16 hex digits locks nothing.
    auto xml = QuillmorProcessor::getXmlFromBinary (withLocks.getData(), (int) withLocks.getSize());
    ASSERT_NE (xml, nullptr);
    for (const char* bad : { "zz", "-1", "1234567890abcdef0", "0x10", "" })
    {
        xml->setAttribute ("locks", bad);
        juce::MemoryBlock block;
        QuillmorProcessor::copyXmlToBinary (*xml, block);
        other.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (other.riff().locks(), 0u) << bad;
    }
}

// Riff slots: store, recall (one undo step, with the settings that made the riff), clear, copy,
// and the state keeps them, each only when used.
TEST (Slots, StoreRecallClearCopyAndSave)
{
    QuillmorProcessor proc;
    setParam (proc, qm::ID::density, 0.3f);
    proc.runTimerTick();
    proc.riff().pattern.steps[1].on = proc.riff().pattern.steps[1].on ? 0 : 1; // a hand edit goes with it
    proc.riff().publishPattern();
    const qm::Pattern stored = proc.riff().pattern;
    const int32_t storedSeed = proc.riff().seed();
    juce::MemoryBlock plain;
    proc.getStateInformation (plain);

    proc.riff().storeSlot (0);
    EXPECT_TRUE (proc.riff().slot (0).used);
    EXPECT_FALSE (proc.riff().recallSlot (1)) << "an empty slot recalls nothing";
    setParam (proc, qm::ID::density, 0.9f);
    proc.runTimerTick();
    proc.riff().dice();
    ASSERT_FALSE (samePattern (proc.riff().pattern, stored));

    ASSERT_TRUE (proc.riff().recallSlot (0));
    EXPECT_TRUE (samePattern (proc.riff().pattern, stored));
    EXPECT_TRUE (samePattern (proc.riff().exchange().lastPublished(), stored));
    EXPECT_EQ (proc.riff().seed(), storedSeed);
    EXPECT_NEAR (proc.param (qm::ID::density), 0.3f, 1e-6f);
    proc.runTimerTick(); // the recalled settings do not regenerate over the recalled riff
    EXPECT_TRUE (samePattern (proc.riff().pattern, stored));
    const qm::Pattern beforeRecall = [&] {
        EXPECT_TRUE (proc.riff().undo()); // recalling was one step
        return proc.riff().pattern;
    }();
    EXPECT_FALSE (samePattern (beforeRecall, stored));
    EXPECT_NEAR (proc.param (qm::ID::density), 0.9f, 1e-6f);

    proc.riff().copySlot (0, 7);
    EXPECT_TRUE (proc.riff().slot (7).used);
    juce::MemoryBlock withSlots;
    proc.getStateInformation (withSlots);
    proc.riff().clearSlot (0);
    proc.riff().clearSlot (7);
    EXPECT_FALSE (proc.riff().slot (0).used);

    QuillmorProcessor other;
    other.setStateInformation (withSlots.getData(), (int) withSlots.getSize());
    EXPECT_TRUE (other.riff().slot (0).used);
    EXPECT_TRUE (other.riff().slot (7).used);
    EXPECT_FALSE (other.riff().slot (3).used);
    ASSERT_TRUE (other.riff().recallSlot (7));
    EXPECT_TRUE (samePattern (other.riff().pattern, stored));

    // A state without slots has the bytes it had, and restoring it empties the slots.
    QuillmorProcessor fresh;
    fresh.setStateInformation (plain.getData(), (int) plain.getSize());
    juce::MemoryBlock again;
    fresh.getStateInformation (again);
    EXPECT_TRUE (again == plain);
    other.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_FALSE (other.riff().slot (0).used);

    // A forged slot with a riff that cannot be trusted stays empty.
    auto xml = QuillmorProcessor::getXmlFromBinary (withSlots.getData(), (int) withSlots.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("slotA", "12.AAAA");
    juce::MemoryBlock forged;
    QuillmorProcessor::copyXmlToBinary (*xml, forged);
    other.setStateInformation (forged.getData(), (int) forged.getSize());
    EXPECT_FALSE (other.riff().slot (0).used);
    EXPECT_TRUE (other.riff().slot (7).used);
}

namespace
{
juce::MemoryBlock stateBytes (QuillmorProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}
} // namespace

// One history of everything: a program change, a knob gesture and a knob reset to its default
// are steps, and undo gives back the exact state (its bytes), program and sound included.
TEST (History, ProgramsKnobsAndResetsAreStepsThatUndoExactly)
{
    QuillmorProcessor proc;
    juce::uint32 now = 1000;
    proc.runTimerTick (now);
    std::vector<juce::MemoryBlock> states { stateBytes (proc) };
    auto step = [&] (const std::function<void()>& change) {
        change();
        proc.runTimerTick (now += 5000); // the change has come to rest
        states.push_back (stateBytes (proc));
        ASSERT_NE (states.back(), states[states.size() - 2]) << "the change changed nothing";
    };
    step ([&] { proc.setCurrentProgram (1); });  // "Acid Squelch"
    step ([&] { proc.setCurrentProgram (4); });
    step ([&] { proc.riff().dice(); });
    step ([&] {                                  // a Cutoff gesture: several moves, one step
        for (float hz : { 1200.0f, 1900.0f, 2800.0f })
        {
            setParam (proc, qm::ID::cutoff, hz);
            proc.runTimerTick (now += 100);
        }
    });
    step ([&] { setParam (proc, qm::ID::cutoff, 900.0f); }); // back to its default (a double-click)
    step ([&] { setParam (proc, qm::ID::playMode, 1.0f); });
    for (size_t i = states.size() - 1; i > 0; --i)
    {
        ASSERT_TRUE (proc.riff().undo()) << i;
        proc.runTimerTick (now += 5000); // restoring is not a change of its own
        EXPECT_EQ (stateBytes (proc), states[i - 1]) << "undo to step " << i - 1;
        EXPECT_EQ (proc.getCurrentProgram(), i - 1 >= 2 ? 4 : (i - 1 == 1 ? 1 : 0));
    }
    EXPECT_FALSE (proc.riff().canUndo());
    for (size_t i = 1; i < states.size(); ++i)
    {
        ASSERT_TRUE (proc.riff().redo());
        proc.runTimerTick (now += 5000);
        EXPECT_EQ (stateBytes (proc), states[i]) << "redo to step " << i;
    }
    // Undo, then a new change: nothing is left to redo.
    ASSERT_TRUE (proc.riff().undo());
    EXPECT_TRUE (proc.riff().canRedo());
    setParam (proc, qm::ID::drive, 0.9f);
    proc.runTimerTick (now += 5000);
    EXPECT_FALSE (proc.riff().canRedo());
    EXPECT_FALSE (proc.riff().redo());
}

// A host's output buffers are exactly a block long (Ardour's are 4,096 bytes for cycles of
// 1,024) and the heap's bookkeeping lies right after them: the processor must write numSamples
// floats into each channel and not one more, whatever the program, quality or block length.
TEST (Processor, WritesNothingPastTheHostsBuffers)
{
    constexpr float kCanary = 12345.678f;
    constexpr int kGuard = 16;
    for (const int quality : { 0, 1, 2 })
        for (const int program : { 0, 1, 6, 17 })
        {
            QuillmorProcessor p;
            p.setCurrentProgram (program);
            p.setQuality (quality);
            p.prepareToPlay (48000, 1024);
            int64_t played = 0;
            int call = 0;
            for (const int n : { 1024, 1, 7, 333, 1023, 64, 5, 1024, 1000, 3, 1024 })
            {
                // Each channel starts at a different offset from a 64-byte line: a host's buffers
                // are aligned to 16 bytes, 32 or 64 as its allocator happens to give them.
                const int skewL = call % 16, skewR = (call * 7 + 3) % 16;
                ++call;
                alignas (64) static float storage[2][4096 + 64];
                std::fill (&storage[0][0], &storage[0][0] + 2 * (4096 + 64), kCanary);
                float* const left = storage[0] + skewL;
                float* const right = storage[1] + skewR;
                float* channels[] = { left, right };
                juce::AudioBuffer<float> buf (channels, 2, n);
                juce::MidiBuffer midi;
                if (played == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
                p.processBlock (buf, midi);
                played += n;
                for (int i = n; i < n + kGuard; ++i)
                    ASSERT_TRUE (left[i] == kCanary && right[i] == kCanary)
                        << "quality " << quality << ", program " << program << ", block of " << n << " (channels " << skewL << " and "
                        << skewR << " floats past a 64-byte line): sample " << i << " written";
                for (int i = 1; i <= std::min (kGuard, skewL); ++i)
                    ASSERT_TRUE (left[-i] == kCanary) << "block of " << n << ": sample " << -i << " written";
                for (int i = 1; i <= std::min (kGuard, skewR); ++i)
                    ASSERT_TRUE (right[-i] == kCanary) << "block of " << n << ": sample " << -i << " written";
            }
        }
}
