#include "ProcessorTestUtil.h"
#include "generator/MidiEvents.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>

using testutil::setParam;

namespace
{
struct OutEvent
{
    juce::int64 sample;
    int note, velocity;
    bool on;
    bool operator== (const OutEvent& o) const { return sample == o.sample && note == o.note && velocity == o.velocity && on == o.on; }
};

std::ostream& operator<< (std::ostream& s, const OutEvent& e)
{
    return s << (e.on ? "on " : "off ") << e.note << " v" << e.velocity << " @" << e.sample;
}

// Plays the riff in "Auto (host)" from 0 for `total` samples in blocks of `block` (the transport
// stops at `stopAt`), and returns the MIDI the plug-in sent, at absolute samples.
std::vector<OutEvent> liveMidi (QuillmorProcessor& proc, double rate, int block, juce::int64 total, juce::int64 stopAt, double bpm,
                                double ticksPerBeat = 0.0, juce::int64 bypassFrom = -1)
{
    testutil::ScriptedPlayHead head;
    head.ticksPerBeat = ticksPerBeat;
    head.bpm = bpm;
    head.rate = rate;
    proc.setPlayHead (&head);
    proc.prepareToPlay (rate, block);
    std::vector<OutEvent> out;
    juce::AudioBuffer<float> buf (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<juce::int64> (block, total - pos);
        buf.setSize (2, n, false, false, true);
        midi.clear();
        head.sample = pos;
        head.playing = pos < stopAt;
        if (bypassFrom >= 0 && pos >= bypassFrom)
            proc.processBlockBypassed (buf, midi);
        else
            proc.processBlock (buf, midi);
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOnOrOff())
                out.push_back ({ pos + meta.samplePosition, m.getNoteNumber(), m.isNoteOn() ? m.getVelocity() : 0, m.isNoteOn() });
        }
    }
    proc.setPlayHead (nullptr);
    return out;
}

// Every note on has its note off, and nothing sounds at the end.
void expectEveryNoteEnds (const std::vector<OutEvent>& events, const char* what)
{
    std::map<int, int> sounding;
    for (const auto& e : events)
    {
        sounding[e.note] += e.on ? 1 : -1;
        EXPECT_GE (sounding[e.note], 0) << what << ": an off with no on, " << e;
        EXPECT_LE (sounding[e.note], 1) << what << ": two ons of one pitch, " << e;
    }
    for (const auto& [note, n] : sounding)
        EXPECT_EQ (n, 0) << what << ": note " << note << " left sounding";
}
} // namespace

// The riff as live MIDI follows the MIDI export note for note, velocity for velocity and to the
// sample (swing included), at any block size and rate, and from a host that rounds the position
// it reports to 1/1920 of a beat (Ardour 7: a rounding taken for a jump cut every note at the
// next block).
TEST (MidiOut, OneLoopIsTheExportToTheSampleAtAnyBlockSize)
{
    struct Case { int program; double rate, bpm; float swing; };
    const Case cases[] = { { 9, 48000.0, 123.45, 0.3f }, { 1, 44100.0, 120.0, 0.0f }, { 6, 48000.0, 140.0, 0.55f } };
    for (const auto& c : cases)
    {
        std::vector<OutEvent> reference;
        struct Blocks { int block; double ticksPerBeat; };
        for (const auto [block, ticksPerBeat] : { Blocks { 480, 0.0 }, { 1, 0.0 }, { 100, 0.0 }, { 4096, 0.0 }, { 256, 1920.0 }, { 1024, 1920.0 } })
        {
            QuillmorProcessor proc;
            proc.setCurrentProgram (c.program);
            setParam (proc, qm::ID::playMode, 2);
            setParam (proc, qm::ID::swing, c.swing);
            setParam (proc, qm::ID::density, 0.9f);
            setParam (proc, qm::ID::slides, 0.7f);
            proc.riff().setSeed (5);
            proc.riff().regenerate();
            const double bps = c.bpm / 60.0 / c.rate;
            const int bars = proc.riff().pattern.bars;
            const auto loop = (juce::int64) std::ceil (4.0 * bars / bps);
            const auto events = liveMidi (proc, c.rate, block, loop + loop / 2, loop + loop / 2, c.bpm, ticksPerBeat);
            if (block == 480)
            {
                // The export of the same riff, its ticks placed where the clock reaches them.
                qm::MidiNoteEvent ev[qm::kMaxRiffEvents];
                const int root = (int) proc.param (qm::ID::key) + 12 * (int) (proc.param (qm::ID::rootOct) + 1.0f);
                const int n = qm::riffToMidiEvents (proc.riff().pattern, root, (int) proc.param (qm::ID::scale), proc.param (qm::ID::gate), ev,
                                                    proc.swingSteps());
                ASSERT_GT (n, 6) << c.program;
                std::vector<OutEvent> expected;
                for (int i = 0; i < n; ++i)
                {
                    if (ev[i].tick >= 3840 * bars)
                        continue; // past the loop: meets the next loop's notes
                    juce::int64 j = 0;
                    while ((double) j * bps * 960.0 < (double) ev[i].tick - 240.0e-9)
                        ++j;
                    expected.push_back ({ j, ev[i].note, ev[i].velocity, ev[i].noteOn });
                }
                std::vector<OutEvent> firstLoop;
                for (const auto& e : events)
                    if ((double) e.sample * bps * 960.0 < 3840.0 * bars - 240.0e-9)
                        firstLoop.push_back (e);
                EXPECT_EQ (firstLoop, expected) << "program " << c.program;
                reference = events;
            }
            else
                EXPECT_EQ (events, reference) << "program " << c.program << ", blocks of " << block
                                              << (ticksPerBeat > 0.0 ? ", position rounded to ticks" : "");
        }
    }
}

// A note off for every note on: when the transport stops, jumps, the mode changes, the plug-in is
// bypassed, and when a held key goes up; in Ultra too, where the notes go out later.
TEST (MidiOut, EveryNoteEndsOnStopJumpModeChangeBypassAndKeyUp)
{
    for (int quality : { 0, 2 })
    {
        SCOPED_TRACE (quality);
        QuillmorProcessor proc;
        proc.setQuality (quality);
        proc.setCurrentProgram (1);
        setParam (proc, qm::ID::gate, 1.0f); // long notes: most blocks have one sounding
        setParam (proc, qm::ID::density, 1.0f);
        proc.riff().regenerate();
        testutil::TestPlayHead head;
        proc.setPlayHead (&head);
        proc.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        std::vector<OutEvent> events;
        juce::int64 pos = 0;
        auto block = [&] (juce::MidiBuffer in = {}, bool bypassed = false) {
            midi.clear();
            for (const auto meta : in)
                midi.addEvent (meta.getMessage(), meta.samplePosition);
            if (bypassed)
                proc.processBlockBypassed (buf, midi);
            else
                proc.processBlock (buf, midi);
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                ASSERT_TRUE (m.isNoteOnOrOff()) << "only the riff's notes come out";
                events.push_back ({ pos + meta.samplePosition, m.getNoteNumber(), m.isNoteOn() ? m.getVelocity() : 0, m.isNoteOn() });
            }
            pos += 512;
            if (head.playing)
                head.ppq += 512.0 / 48000.0 * 2.0;
        };
        auto play = [&] (int blocks) {
            for (int i = 0; i < blocks; ++i)
                block();
        };
        auto soundingNow = [&] {
            std::map<int, int> s;
            for (const auto& e : events)
                s[e.note] += e.on ? 1 : -1;
            int n = 0;
            for (const auto& kv : s)
                n += kv.second;
            return n;
        };

        setParam (proc, qm::ID::playMode, 2);
        head.playing = true;
        play (100);
        const size_t before = events.size();
        ASSERT_GT (before, 2u) << "the riff sends notes";
        head.playing = false; // stop
        block();
        EXPECT_EQ (soundingNow(), 0) << "after a stop";
        head.playing = true;
        head.ppq = 0.0;
        play (13);
        head.ppq = 7.3; // a jump
        block();
        play (5);
        head.ppq = 1.0; // and back
        block();
        play (7);
        setParam (proc, qm::ID::playMode, 3); // Keys only: no riff
        block();
        EXPECT_EQ (soundingNow(), 0) << "after a mode change";
        setParam (proc, qm::ID::playMode, 2);
        play (9);
        block ({}, true); // bypassed
        EXPECT_EQ (soundingNow(), 0) << "after bypass";
        play (4);
        head.playing = false;
        block();
        EXPECT_EQ (soundingNow(), 0);

        // Hold key: the riff on the held key, until it goes up.
        setParam (proc, qm::ID::playMode, 0);
        juce::MidiBuffer key;
        key.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        const size_t held = events.size();
        block (key);
        play (30);
        EXPECT_GT (events.size(), held) << "a held key plays the riff as MIDI";
        juce::MidiBuffer up;
        up.addEvent (juce::MidiMessage::noteOff (1, 40), 100);
        block (up);
        EXPECT_EQ (soundingNow(), 0) << "after the key went up";
        expectEveryNoteEnds (events, "the whole run");
        proc.setPlayHead (nullptr);
    }
}

// HQ and Ultra delay their audio by the latency they report, and the host compensates it: the riff
// plays that far ahead of the host's position and the live MIDI goes out as late as the audio, so
// every note lands where Standard's does, the one the roll starts on too (before, each was late by
// the latency); the stop ends what sounds as late. Whatever the blocks (shorter or longer than the
// delay), and the rate.
TEST (MidiOut, HigherQualitiesSendItWhereTheirCompensatedAudioLands)
{
    for (double rate : { 44100.0, 192000.0 })
        for (int block : { 1, 37, 512 })
        {
            std::vector<OutEvent> events[2];
            juce::int64 total = 0, stopAt = 0;
            for (int q : { 0, 1 })
            {
                QuillmorProcessor proc;
                proc.setCurrentProgram (9);
                setParam (proc, qm::ID::playMode, 2);
                setParam (proc, qm::ID::density, 0.9f);
                proc.setQuality (q);
                proc.riff().setSeed (5);
                proc.riff().regenerate();
                total = (juce::int64) (rate * 4.0);
                stopAt = total / 2;
                events[q] = liveMidi (proc, rate, block, total, stopAt, 120.0);
            }
            const int latency = qm::BassEngine::latencyAt (rate, 1);
            ASSERT_GT (events[0].size(), 6u);
            auto between = [] (const std::vector<OutEvent>& all, juce::int64 from, juce::int64 to) {
                std::vector<OutEvent> some;
                for (const auto& e : all)
                    if (e.sample >= from && e.sample < to)
                        some.push_back (e);
                return some;
            };
            ASSERT_EQ (events[0].front().sample, 0) << "a note on the roll's first sample";
            EXPECT_EQ (between (events[1], 0, stopAt), between (events[0], 0, stopAt)) << rate << " Hz, blocks of " << block;
            // (The stop reaches the plug-in at a block's start, and its note offs go out as late.)
            for (const auto& e : between (events[1], stopAt, total))
                EXPECT_LE (e.sample, (stopAt + block - 1) / block * block + latency) << "after the stop: " << e;
            expectEveryNoteEnds (events[1], "HQ");

            // Bypassed from the block after a note on, while that note still waits: it goes out,
            // and so does its end.
            QuillmorProcessor proc;
            proc.setCurrentProgram (9);
            setParam (proc, qm::ID::playMode, 2);
            setParam (proc, qm::ID::density, 0.9f);
            proc.setQuality (1);
            proc.riff().setSeed (5);
            proc.riff().regenerate();
            const auto firstOn = std::find_if (events[0].begin(), events[0].end(), [] (const OutEvent& e) { return e.on; });
            ASSERT_NE (firstOn, events[0].end());
            const juce::int64 bypassFrom = (firstOn->sample / block + 1) * block;
            const auto bypassed = liveMidi (proc, rate, block, total, total, 120.0, 0.0, bypassFrom);
            if (bypassFrom < firstOn->sample + latency)
            {
                EXPECT_TRUE (std::any_of (bypassed.begin(), bypassed.end(), [] (const OutEvent& e) { return e.on; }));
            }
            expectEveryNoteEnds (bypassed, "bypassed while a note waits");
        }
}

// "MIDI out only": the same MIDI, no sound; kept in the state only when set.
TEST (MidiOut, MidiOutOnlySendsTheSameNotesInSilenceAndIsKeptInTheState)
{
    auto run = [] (bool only, std::vector<OutEvent>& events, float& peak) {
        QuillmorProcessor proc;
        proc.setCurrentProgram (1);
        setParam (proc, qm::ID::playMode, 2);
        proc.riff().setSeed (3);
        proc.riff().regenerate();
        proc.setMidiOutOnly (only);
        testutil::ScriptedPlayHead head;
        proc.setPlayHead (&head);
        proc.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        peak = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            midi.clear();
            head.sample = (juce::int64) b * 512;
            head.playing = b < 180;
            proc.processBlock (buf, midi);
            peak = std::max (peak, buf.getMagnitude (0, 0, 512));
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                events.push_back ({ head.sample + meta.samplePosition, m.getNoteNumber(), m.isNoteOn() ? m.getVelocity() : 0, m.isNoteOn() });
            }
            if (b == 60 && only)
            {
                proc.setMidiOutOnly (false); // toggled off and on again between blocks
                proc.setMidiOutOnly (true);
            }
        }
        proc.setPlayHead (nullptr);
    };
    std::vector<OutEvent> sounding, silent;
    float soundPeak = 0.0f, silentPeak = 1.0f;
    run (false, sounding, soundPeak);
    run (true, silent, silentPeak);
    EXPECT_GT (soundPeak, 0.05f);
    EXPECT_EQ (silentPeak, 0.0f) << "the synth is muted";
    ASSERT_GT (sounding.size(), 8u);
    EXPECT_EQ (silent, sounding) << "the same notes go out";
    expectEveryNoteEnds (silent, "MIDI out only");

    auto mentions = [] (const juce::MemoryBlock& state) {
        const std::string bytes ((const char*) state.getData(), state.getSize());
        return bytes.find ("midiOutOnly") != std::string::npos;
    };
    QuillmorProcessor proc;
    juce::MemoryBlock plain, withIt;
    proc.getStateInformation (plain);
    EXPECT_FALSE (mentions (plain)) << "a state without it keeps its bytes";
    proc.setMidiOutOnly (true);
    proc.getStateInformation (withIt);
    EXPECT_TRUE (mentions (withIt));
    QuillmorProcessor restored;
    restored.setStateInformation (withIt.getData(), (int) withIt.getSize());
    EXPECT_TRUE (restored.midiOutOnly());
    restored.setStateInformation (plain.getData(), (int) plain.getSize());
    EXPECT_FALSE (restored.midiOutOnly());
}

// Muted ("MIDI out only") while a note sounds and heard again with nothing playing: nothing of
// the sound from before the mute comes out (the width's delay line and the higher qualities'
// look-ahead held the last of it).
TEST (MidiOut, HeardAgainAfterMidiOutOnlyTheSynthStartsFromSilence)
{
    for (int q = 0; q < 3; ++q)
    {
        QuillmorProcessor proc;
        proc.setCurrentProgram (1);
        setParam (proc, qm::ID::playMode, 3); // keys only
        setParam (proc, qm::ID::width, 0.8f);
        proc.setQuality (q);
        proc.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        float before = 0.0f, after = 0.0f;
        for (int b = 0; b < 60; ++b)
        {
            midi.clear();
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
            if (b == 30)
                midi.addEvent (juce::MidiMessage::noteOff (1, 45), 0);
            if (b == 20)
                proc.setMidiOutOnly (true);
            if (b == 40)
                proc.setMidiOutOnly (false);
            proc.processBlock (buf, midi);
            float& peak = b < 20 ? before : after;
            peak = std::max ({ peak, buf.getMagnitude (0, 0, 512), buf.getMagnitude (1, 0, 512) });
        }
        EXPECT_GT (before, 0.05f) << "quality " << q;
        EXPECT_EQ (after, 0.0f) << "quality " << q;
    }
}

// Notes whose ends fall past the loop's end: a long last note, a slide from the last step into
// the same pitch on the first, a note as long as the loop. Every loop must send its notes where
// the first loop does, each note lasting as the export says; nothing may wait for the last loop's
// note offs, and no note off of another loop may end a note of the same pitch.
TEST (MidiOut, NotesEndingPastTheLoopsEndKeepEveryLoopInTime)
{
    struct Note { int step, degree, length; bool slide; };
    struct Case { const char* name; std::vector<Note> notes; float gate; size_t onsPerLoop; };
    const Case cases[] = {
        { "a long last note and a slide into the same pitch", { { 0, 0, 1, true }, { 4, 2, 1, false }, { 14, 4, 4, false }, { 15, 0, 1, false } }, 0.8f, 4 },
        { "a note as long as the loop", { { 0, 0, 16, false } }, 1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        QuillmorProcessor proc;
        setParam (proc, qm::ID::playMode, 2);
        setParam (proc, qm::ID::swing, 0.0f);
        setParam (proc, qm::ID::style, 0);
        setParam (proc, qm::ID::gate, c.gate);
        qm::Pattern p = qm::clearedPattern();
        p.bars = 1;
        for (const auto& n : c.notes)
        {
            p.steps[n.step].on = 1;
            p.steps[n.step].degree = n.degree;
            p.steps[n.step].length = n.length;
            p.steps[n.step].slide = n.slide ? 1 : 0;
        }
        proc.riff().pattern = p;
        proc.riff().publishPattern();

        const juce::int64 loop = 96000; // one bar at 120 BPM and 48 kHz: a whole number of samples
        const auto events = liveMidi (proc, 48000.0, 480, loop * 7 / 2 + 4800, loop * 7 / 2, 120.0); // then stopped
        expectEveryNoteEnds (events, c.name);
        for (size_t i = 1; i < events.size(); ++i)
            EXPECT_FALSE (events[i - 1].on && ! events[i].on && events[i - 1].note == events[i].note && events[i - 1].sample == events[i].sample)
                << c.name << ": a note of no length, " << events[i];

        auto inLoop = [&] (int k, bool on) {
            std::vector<OutEvent> v;
            for (const auto& e : events)
                if (e.on == on && e.sample >= k * loop && e.sample < (k + 1) * loop)
                    v.push_back ({ e.sample - k * loop, e.note, e.velocity, e.on });
            return v;
        };
        const auto firstOns = inLoop (0, true);
        ASSERT_EQ (firstOns.size(), c.onsPerLoop) << c.name;
        for (int k = 1; k < 3; ++k)
            EXPECT_EQ (inLoop (k, true), firstOns) << c.name << ": the note ons of loop " << k + 1;
        EXPECT_EQ (inLoop (2, false), inLoop (1, false)) << c.name << ": the note offs of loops 2 and 3";

        // The first loop is the export's, less what lies past the loop's end.
        qm::MidiNoteEvent ev[qm::kMaxRiffEvents];
        const int root = (int) proc.param (qm::ID::key) + 12 * (int) (proc.param (qm::ID::rootOct) + 1.0f);
        const int n = qm::riffToMidiEvents (proc.riff().pattern, root, (int) proc.param (qm::ID::scale), proc.param (qm::ID::gate), ev, 0.0);
        std::vector<OutEvent> expected, first;
        for (int i = 0; i < n; ++i)
            if (ev[i].tick < 3840)
                expected.push_back ({ (juce::int64) ev[i].tick * 25, ev[i].note, ev[i].velocity, ev[i].noteOn }); // 25 samples a tick
        for (const auto& e : events)
            if (e.sample < loop)
                first.push_back (e);
        EXPECT_EQ (first, expected) << c.name;
        // In the loops after it, the notes that reach past the loop's end end where they should:
        // where the same pitch starts again, or else where the export puts their end.
        const auto offs = inLoop (1, false);
        const auto rootOn = firstOns.front();
        EXPECT_NE (std::find (offs.begin(), offs.end(), OutEvent { 0, rootOn.note, 0, false }), offs.end())
            << c.name << ": the note sounding into the downbeat's pitch ends there";
        auto restartsBy = [&] (int note, int tick) { // the pitch starts again in the loop by then
            for (int j = 0; j < n; ++j)
                if (ev[j].noteOn && ev[j].note == note && ev[j].tick <= tick)
                    return true;
            return false;
        };
        for (int i = 0; i < n; ++i)
        {
            if (ev[i].noteOn || ev[i].tick <= 3840 || restartsBy (ev[i].note, ev[i].tick - 3840))
                continue;
            EXPECT_NE (std::find (offs.begin(), offs.end(), OutEvent { (juce::int64) (ev[i].tick - 3840) * 25, ev[i].note, 0, false }), offs.end())
                << c.name << ": the note off at tick " << ev[i].tick << " comes " << ev[i].tick - 3840 << " ticks into the next loop";
        }
    }
}
