// A small LV2 host written directly on lilv, with no framework code: it meets the built bundle
// as other LV2 hosts do (a position sent only when it changes, any block size, the state
// interface, patch:Get) and checks what a producer would hear or see. One line per check;
// exits 1 if any fails.
// usage: quillmor-lv2host PATH/Quillmor.lv2 PLUGIN_URI
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// --- URIs as numbers, as every LV2 host keeps them ---------------------------------------------
struct UridTable
{
    std::vector<std::string> uris;
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }
};

LV2_URID mapUri (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); }
const char* unmapUri (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*> (h)->unmap (id); }

std::string pluginUri;
LilvWorld* world = nullptr;
const LilvPlugin* plugin = nullptr;

struct Render
{
    std::vector<float> left, right;
};

struct Event
{
    int64_t sample;
    uint8_t midi[3];
};

// One instance of the plug-in with its ports, buffers and features.
class Instance
{
public:
    Instance (double sampleRate, int maxBlockLength) : rate (sampleRate), maxBlock (maxBlockLength)
    {
        mapFeature = { &urids, mapUri };
        unmapFeature = { &urids, unmapUri };
        const LV2_URID intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &rateFloat };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        features[0] = { LV2_URID__map, &mapFeature };
        features[1] = { LV2_URID__unmap, &unmapFeature };
        features[2] = { LV2_OPTIONS__options, options };
        features[3] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        featureList = { &features[0], &features[1], &features[2], &features[3], nullptr };
        lv2_atom_forge_init (&forge, &mapFeature);

        instance = lilv_plugin_instantiate (plugin, rate, featureList.data());
        if (instance == nullptr)
            return;
        left.assign ((size_t) maxBlock, 0.0f);
        right.assign ((size_t) maxBlock, 0.0f);
        inBuf.assign ((size_t) sequenceSize / 8, 0);
        outBuf.assign ((size_t) sequenceSize / 8, 0);

        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        controls.assign (ports, 0.0f);
        std::vector<float> mins (ports), maxs (ports), defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
        int audioOuts = 0;
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool in = lilv_port_is_a (plugin, port, input);
            if (lilv_port_is_a (plugin, port, audio))
                lilv_instance_connect_port (instance, i, audioOuts++ == 0 ? left.data() : right.data());
            else if (lilv_port_is_a (plugin, port, atom))
                lilv_instance_connect_port (instance, i, in ? inBuf.data() : outBuf.data());
            else if (lilv_port_is_a (plugin, port, control))
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        for (auto* n : { audio, atom, control, input })
            lilv_node_free (n);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool ok() const { return instance != nullptr; }
    LV2_URID map (const char* uri) { return urids.map (uri); }
    LV2_URID param (const char* id) { return urids.map ((pluginUri + ":" + id).c_str()); }

    // --- what goes into the next block ---
    void begin()
    {
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inBuf.data()), inBuf.size() * 8);
        lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
    }
    void midi (int64_t frame, const uint8_t* bytes)
    {
        lv2_atom_forge_frame_time (&forge, frame);
        lv2_atom_forge_atom (&forge, 3, map (LV2_MIDI__MidiEvent));
        lv2_atom_forge_write (&forge, bytes, 3);
    }
    // How the host spells the position. Ardour 7 sends the bar and the beat within it, in the
    // meter's unit, and no time:beat.
    struct PositionForm
    {
        bool withBeat = true;
        int beatsPerBar = 4, beatUnit = 4;
        double ticksPerBeat = 0.0; // > 0: the position rounded to these ticks (Ardour 7: 1920)
    } positionForm;

    void position (double beat, float bpm, float speed, int64_t frame)
    {
        if (positionForm.ticksPerBeat > 0.0)
            beat = std::round (beat * positionForm.ticksPerBeat) / positionForm.ticksPerBeat;
        LV2_Atom_Forge_Frame f;
        const double inUnits = beat * positionForm.beatUnit / 4.0;
        const double bar = std::floor (inUnits / positionForm.beatsPerBar);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &f, 0, map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, map (LV2_TIME__frame));
        lv2_atom_forge_long (&forge, frame);
        lv2_atom_forge_key (&forge, map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, speed);
        lv2_atom_forge_key (&forge, map (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, bpm);
        if (positionForm.withBeat)
        {
            lv2_atom_forge_key (&forge, map (LV2_TIME__beat));
            lv2_atom_forge_double (&forge, beat);
        }
        lv2_atom_forge_key (&forge, map (LV2_TIME__bar));
        lv2_atom_forge_long (&forge, (int64_t) bar);
        lv2_atom_forge_key (&forge, map (LV2_TIME__barBeat));
        lv2_atom_forge_float (&forge, (float) (inUnits - bar * positionForm.beatsPerBar));
        lv2_atom_forge_key (&forge, map (LV2_TIME__beatUnit));
        lv2_atom_forge_int (&forge, positionForm.beatUnit);
        lv2_atom_forge_key (&forge, map (LV2_TIME__beatsPerBar));
        lv2_atom_forge_float (&forge, (float) positionForm.beatsPerBar);
        lv2_atom_forge_pop (&forge, &f);
    }
    void set (const char* id, float value)
    {
        LV2_Atom_Forge_Frame f;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &f, 0, map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, param (id));
        lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &f);
    }
    void get() // patch:Get with no subject, as Ardour sends when it sets up
    {
        LV2_Atom_Forge_Frame f;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &f, 0, map (LV2_PATCH__Get));
        lv2_atom_forge_pop (&forge, &f);
    }

    // Runs one block; the patch:Set replies land in `reported` (only atom:Float values count,
    // as Ardour takes no other type).
    void run (int n)
    {
        lv2_atom_forge_pop (&forge, &seqFrame);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outBuf.data());
        out->atom.type = map (LV2_ATOM__Sequence);
        out->atom.size = (uint32_t) (outBuf.size() * 8 - sizeof (LV2_Atom));
        lilv_instance_run (instance, (uint32_t) n);
        const LV2_URID set = map (LV2_PATCH__Set), property = map (LV2_PATCH__property), value = map (LV2_PATCH__value);
        const LV2_URID floatType = map (LV2_ATOM__Float), objectType = map (LV2_ATOM__Object);
        if (out->atom.type != map (LV2_ATOM__Sequence))
            return;
        const LV2_URID midiType = map (LV2_MIDI__MidiEvent);
        LV2_ATOM_SEQUENCE_FOREACH (out, ev)
        {
            if (ev->body.type == midiType && ev->body.size == 3)
            {
                const auto* bytes = reinterpret_cast<const uint8_t*> (LV2_ATOM_BODY_CONST (&ev->body));
                midiOut.push_back ({ blockStart + ev->time.frames, { bytes[0], bytes[1], bytes[2] } });
                continue;
            }
            if (ev->body.type != objectType)
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (obj->body.otype != set)
                continue;
            const LV2_Atom *p = nullptr, *v = nullptr;
            lv2_atom_object_get (obj, property, &p, value, &v, 0);
            if (p == nullptr || v == nullptr || p->type != map (LV2_ATOM__URID))
                continue;
            const char* uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (p)->body);
            if (uri != nullptr && v->type == floatType)
                reported[uri] = reinterpret_cast<const LV2_Atom_Float*> (v)->body;
            else if (uri != nullptr)
                reportedOtherType[uri] = true;
        }
    }

    // Plays `total` samples in blocks of `block`, with MIDI events at absolute samples. The
    // transport (when bpm > 0) plays from 0; its position goes out every block, or only in the
    // first (an LV2 host may send it only when it changes).
    Render play (int64_t total, int block, float bpm, bool positionEveryBlock, const std::vector<Event>& events,
                 const std::function<void (Instance&)>& firstBlock = {})
    {
        Render r;
        for (int64_t pos = 0; pos < total; pos += block)
        {
            const int n = (int) std::min<int64_t> (block, total - pos);
            blockStart = pos;
            begin();
            if (pos == 0 && firstBlock)
                firstBlock (*this);
            if (onBlock)
                onBlock (*this, pos);
            if (bpm > 0.0f && (positionEveryBlock || pos == 0))
                position ((double) pos / rate * (double) bpm / 60.0, bpm, 1.0f, pos);
            for (const auto& e : events)
                if (e.sample >= pos && e.sample < pos + n)
                    midi (e.sample - pos, e.midi);
            run (n);
            r.left.insert (r.left.end(), left.begin(), left.begin() + n);
            r.right.insert (r.right.end(), right.begin(), right.begin() + n);
        }
        return r;
    }

    // Called at the start of every block that play() runs, with the block's first sample.
    std::function<void (Instance&, int64_t)> onBlock;

    LilvInstance* instance = nullptr;
    const LV2_Feature* const* featureArray() const { return featureList.data(); }
    LV2_URID_Map* mapPtr() { return &mapFeature; }
    LV2_URID_Unmap* unmapPtr() { return &unmapFeature; }
    std::map<std::string, float> reported;
    std::vector<Event> midiOut; // the plug-in's MIDI output, at absolute samples
    int64_t blockStart = 0;
    std::map<std::string, bool> reportedOtherType;

private:
    double rate;
    int32_t maxBlock, minBlock = 1, sequenceSize = 1 << 16;
    float rateFloat = (float) rate;
    UridTable urids;
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};
    LV2_Options_Option options[5] {};
    LV2_Feature features[4] {};
    std::vector<const LV2_Feature*> featureList;
    std::vector<float> left, right, controls;
    std::vector<uint64_t> inBuf, outBuf; // 64-bit units: atom buffers must be 8-byte aligned
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame seqFrame {};
};

// --- checks --------------------------------------------------------------------------------------
int failures = 0;

void report (bool ok, const std::string& name, const std::string& detail)
{
    std::printf ("%s %s: %s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.c_str());
    failures += ok ? 0 : 1;
}

std::string fmt (const char* f, double a, double b = 0.0, double c = 0.0)
{
    char buf[256];
    std::snprintf (buf, sizeof buf, f, a, b, c);
    return buf;
}

float maxDifference (const Render& a, const Render& b, size_t fromB = 0)
{
    float d = 0.0f;
    const size_t n = std::min (a.left.size(), b.left.size() - fromB);
    for (size_t i = 0; i < n; ++i)
        d = std::max ({ d, std::abs (a.left[i] - b.left[fromB + i]), std::abs (a.right[i] - b.right[fromB + i]) });
    return d;
}

double rmsDb (const Render& r)
{
    double s = 0.0;
    for (float v : r.left)
        s += (double) v * v;
    return 10.0 * std::log10 (s / (double) r.left.size() + 1e-30);
}

// The default riff, with noise, crush and width (the parts that run freely).
void busyRiff (Instance& p, float playMode)
{
    p.set ("playMode", playMode);
    p.set ("noise", 0.3f);
    p.set ("distType", 3.0f);
    p.set ("width", 0.8f);
    p.set ("swing", 0.3f);
}

void checkAutoWithPositionOnChanges (double rate)
{
    const int64_t total = (int64_t) (2.0 * rate);
    Instance every (rate, 4096), once (rate, 4096);
    if (! every.ok() || ! once.ok())
        return report (false, "auto-position-on-changes", "cannot instantiate");
    auto setUp = [] (Instance& p) { busyRiff (p, 2.0f); };
    const auto a = every.play (total, 256, 120.0f, true, {}, setUp);
    const auto b = once.play (total, 256, 120.0f, false, {}, setUp);
    const float d = maxDifference (a, b);
    report (rmsDb (a) > -40.0 && d <= 1e-6f, fmt ("auto-position-on-changes@%g", rate),
            fmt ("rms %.1f dBFS with the position in every block, %.1f dBFS with it only on changes; max difference %.3g",
                 rmsDb (a), rmsDb (b), d));
}

// Ardour 7's form: bar and beat in the bar, no time:beat, sent only when something changes. The
// riff must play as it does from time:beat, in 4/4 and in 3/4 (where a bar is three quarters).
void checkAutoWithBarsOnly (double rate)
{
    const int64_t total = (int64_t) (2.0 * rate);
    auto setUp = [] (Instance& p) { busyRiff (p, 2.0f); };
    Instance reference (rate, 4096);
    if (! reference.ok())
        return report (false, "auto-bars-only", "cannot instantiate");
    const auto a = reference.play (total, 256, 120.0f, true, {}, setUp);
    // Every block, so that bars and beats other than the first are read, in the meter's unit.
    struct Meter { int beatsPerBar, beatUnit; };
    for (const auto m : { Meter { 4, 4 }, { 3, 4 }, { 6, 8 }, { 2, 2 } })
    {
        Instance ardour (rate, 4096);
        if (! ardour.ok())
            return report (false, "auto-bars-only", "cannot instantiate");
        ardour.positionForm = { false, m.beatsPerBar, m.beatUnit };
        const auto b = ardour.play (total, 256, 120.0f, true, {}, setUp);
        const float d = maxDifference (a, b);
        report (rmsDb (a) > -40.0 && d <= 1e-6f, fmt ("auto-bars-only@%g/%g-%g", rate, m.beatsPerBar, m.beatUnit),
                fmt ("rms %.1f dBFS from time:beat, %.1f dBFS from bar and beat; max difference %.3g", rmsDb (a),
                     rmsDb (b), d));
    }
}

// The riff as live MIDI through the LV2's output port: the same notes at any block size, with
// the position sent only on changes, and every note ended when the transport stops.
void checkMidiOut (double rate)
{
    const int64_t total = (int64_t) (2.0 * rate);
    std::vector<Event> reference;
    bool ok = true;
    std::string detail;
    for (int block : { 256, 1000, 1 })
    {
        Instance p (rate, 4096);
        if (! p.ok())
            return report (false, "midi-out", "cannot instantiate");
        p.play (total, block, 120.0f, false, {}, [] (Instance& q) { busyRiff (q, 2.0f); });
        // Then the transport stops: a position with speed 0.
        p.blockStart = total;
        p.begin();
        p.position (2.0 * 120.0 / 60.0, 120.0f, 0.0f, total);
        p.run (block);
        int ons = 0;
        std::map<int, int> sounding;
        for (const auto& e : p.midiOut)
        {
            const bool on = (e.midi[0] & 0xF0) == 0x90 && e.midi[2] > 0;
            ons += on ? 1 : 0;
            sounding[e.midi[1]] += on ? 1 : -1;
            ok = ok && sounding[e.midi[1]] >= 0 && sounding[e.midi[1]] <= 1;
        }
        for (const auto& kv : sounding)
            ok = ok && kv.second == 0;
        ok = ok && ons >= 4;
        if (block == 256)
            reference = p.midiOut;
        else
        {
            bool same = reference.size() == p.midiOut.size();
            for (size_t i = 0; same && i < reference.size(); ++i)
                same = reference[i].sample == p.midiOut[i].sample && std::memcmp (reference[i].midi, p.midiOut[i].midi, 3) == 0;
            ok = ok && same;
        }
        detail += fmt ("blocks of %g: %g events, %g note ons; ", block, (double) p.midiOut.size(), ons);
    }
    report (ok, fmt ("midi-out@%g", rate), detail);
}

// The live MIDI as Ardour 7 drives it: the position every block, as a bar and a beat, rounded to
// 1/1920 of a beat. Rounding is no jump: the same events as from exact positions, every note its
// full length, at blocks of 256 and 1024.
void checkMidiOutRoundedPositions (double rate)
{
    const int64_t total = (int64_t) (4.0 * rate);
    auto setUp = [] (Instance& q) { busyRiff (q, 2.0f); };
    Instance exact (rate, 4096);
    if (! exact.ok())
        return report (false, "midi-out-rounded", "cannot instantiate");
    exact.play (total, 256, 120.0f, true, {}, setUp);
    for (int block : { 256, 1024 })
    {
        Instance ardour (rate, 4096);
        if (! ardour.ok())
            return report (false, "midi-out-rounded", "cannot instantiate");
        ardour.positionForm = { false, 4, 4, 1920.0 };
        ardour.play (total, block, 120.0f, true, {}, setUp);
        bool same = ardour.midiOut.size() == exact.midiOut.size() && exact.midiOut.size() >= 8;
        for (size_t i = 0; same && i < exact.midiOut.size(); ++i)
            same = exact.midiOut[i].sample == ardour.midiOut[i].sample && std::memcmp (exact.midiOut[i].midi, ardour.midiOut[i].midi, 3) == 0;
        report (same, fmt ("midi-out-rounded@%g/%g", rate, block),
                fmt ("%g events from exact positions, %g from positions rounded to 1/1920 beat", (double) exact.midiOut.size(),
                     (double) ardour.midiOut.size()));
    }
}

// A jump of the transport forward and back, mid-note: every sounding note ends on the jump's
// first sample, and from there the notes are the riff's from the new position, to the sample.
void checkMidiOutJumps (double rate)
{
    const double bps = 2.0 / rate; // beats a sample at 120 BPM
    const int block = 256;
    const int64_t total = (int64_t) (6.0 * rate);
    auto setUp = [] (Instance& q) { busyRiff (q, 2.0f); };
    Instance reference (rate, 4096), jumped (rate, 4096);
    if (! reference.ok() || ! jumped.ok())
        return report (false, "midi-out-jumps", "cannot instantiate");
    reference.play (total, block, 120.0f, true, {}, setUp);
    // Where the transport stands at each block: from 0, then at sample J1 it jumps to beat 5.3,
    // at sample J2 back to beat 1.1.
    const int64_t j1 = 100 * block, j2 = 220 * block;
    auto beatAt = [&] (int64_t sample) {
        if (sample < j1)
            return (double) sample * bps;
        if (sample < j2)
            return 5.3 + (double) (sample - j1) * bps;
        return 1.1 + (double) (sample - j2) * bps;
    };
    for (int64_t pos = 0; pos < total; pos += block)
    {
        jumped.blockStart = pos;
        jumped.begin();
        if (pos == 0)
            setUp (jumped);
        jumped.position (beatAt (pos), 120.0f, 1.0f, pos);
        jumped.run (block);
    }
    bool ok = true;
    std::string why;
    for (const int64_t jump : { j1, j2 })
    {
        // What sounded just before the jump ends on its first sample.
        std::map<int, int> sounding;
        for (const auto& e : jumped.midiOut)
            if (e.sample < jump)
                sounding[e.midi[1]] += (e.midi[0] & 0xF0) == 0x90 && e.midi[2] > 0 ? 1 : -1;
        int open = 0;
        for (const auto& kv : sounding)
            if (kv.second > 0)
            {
                ++open;
                bool ended = false;
                for (const auto& e : jumped.midiOut)
                    ended = ended || (e.sample == jump && e.midi[1] == kv.first && ((e.midi[0] & 0xF0) == 0x80 || e.midi[2] == 0));
                if (! ended)
                {
                    ok = false;
                    why = fmt ("note %g still sounds after the jump at %g", kv.first, (double) jump);
                }
            }
        if (open == 0)
        {
            ok = false;
            why = fmt ("no note sounded at the jump at %g: the check proves nothing", (double) jump);
        }
    }
    // The note ons after each jump are the reference's from the same beat on, to the sample.
    for (const auto [from, to] : { std::pair<int64_t, int64_t> { j1, j2 }, { j2, total } })
    {
        const int64_t shift = (int64_t) std::llround (beatAt (from) / bps) - from;
        std::vector<std::string> got, want;
        for (const auto& e : jumped.midiOut)
            if (e.sample >= from && e.sample < to && (e.midi[0] & 0xF0) == 0x90 && e.midi[2] > 0)
                got.push_back (std::to_string (e.sample + shift) + ":" + std::to_string (e.midi[1]));
        for (const auto& e : reference.midiOut)
            if (e.sample >= from + shift && e.sample < to + shift && (e.midi[0] & 0xF0) == 0x90 && e.midi[2] > 0)
                want.push_back (std::to_string (e.sample) + ":" + std::to_string (e.midi[1]));
        if (got != want || got.empty())
        {
            ok = false;
            why = fmt ("after the jump at %g: %g note ons, %g in the riff from that beat", (double) from, (double) got.size(),
                       (double) want.size());
        }
    }
    report (ok, fmt ("midi-out-jumps@%g", rate), ok ? "sounding notes end at each jump; the riff goes on from the new position" : why);
}

void checkBlockSizes (double rate, float bpm, float playMode)
{
    const int64_t total = (int64_t) (1.5 * rate);
    const double perStep = rate * 60.0 / bpm / 4.0;
    std::vector<Event> keys;
    if (playMode == 0.0f)
        for (int k = 0; k < 4; ++k)
        {
            keys.push_back ({ (int64_t) std::ceil ((4 * k + 1) * perStep), { 0x90, (uint8_t) (33 + 5 * k), 100 } });
            keys.push_back ({ (int64_t) std::ceil ((4 * k + 4) * perStep), { 0x80, (uint8_t) (33 + 5 * k), 0 } });
        }
    Render reference;
    float worst = 0.0f;
    for (int block : { 512, 1, 32, 100, 4096 })
    {
        Instance p (rate, 4096);
        if (! p.ok())
            return report (false, "block-sizes", "cannot instantiate");
        const auto r = p.play (total, block, bpm, true, keys, [playMode] (Instance& q) { busyRiff (q, playMode); });
        if (block == 512)
            reference = r;
        else
            worst = std::max (worst, maxDifference (r, reference));
    }
    report (rmsDb (reference) > -40.0 && worst <= 1e-6f, fmt ("block-sizes@%g/%g BPM/mode %g", rate, bpm, playMode),
            fmt ("blocks of 1, 32, 100 and 4096 against 512: max difference %.3g (rms %.1f dBFS)", worst, rmsDb (reference)));
}

// Generator settings from the host make a new riff at the block where they arrive: a bounce
// repeats exactly, at any block size. Style and Density are set before the first block, and at
// sample `at` (a boundary of every block size used) Style and Slides move again.
void checkGeneratorSettingsFromHost (double rate)
{
    const int64_t total = (int64_t) (3.0 * rate), at = 4096 * (int64_t) (1.5 * rate / 4096);
    auto render = [&] (int block, bool automate) {
        Instance p (rate, 4096);
        if (! p.ok())
            return Render {};
        p.onBlock = [at, automate] (Instance& q, int64_t pos) {
            if (pos == 0)
            {
                busyRiff (q, 2.0f);
                q.set ("style", 7.0f);
                q.set ("density", 0.85f);
            }
            if (automate && pos == at)
            {
                q.set ("style", 3.0f);
                q.set ("slides", 0.9f);
            }
        };
        return p.play (total, block, 120.0f, true, {});
    };
    Instance plain (rate, 4096);
    if (! plain.ok())
        return report (false, "generator-settings-from-host", "cannot instantiate");
    const auto untouched = plain.play (total, 256, 120.0f, true, {}, [] (Instance& q) { busyRiff (q, 2.0f); });
    Render setOnly;
    for (const bool automate : { false, true })
    {
        const auto reference = render (256, automate);
        if (reference.left.empty())
            return report (false, "generator-settings-from-host", "cannot instantiate");
        float worst = maxDifference (reference, render (256, automate)); // a second run
        for (int block : { 1, 4096 })
            worst = std::max (worst, maxDifference (reference, render (block, automate)));
        // The settings took effect from the first block: within its first half second the riff is
        // not the default one. The automation changes nothing before its sample, and the riff after it.
        auto part = [] (const Render& r, size_t from, size_t to) {
            Render p;
            p.left.assign (r.left.begin() + (long) from, r.left.begin() + (long) std::min (to, r.left.size()));
            p.right.assign (r.right.begin() + (long) from, r.right.begin() + (long) std::min (to, r.right.size()));
            return p;
        };
        const float fromDefault = maxDifference (part (reference, 0, (size_t) (0.5 * rate)), untouched);
        bool automationOk = true;
        std::string more;
        if (! automate)
            setOnly = reference;
        else
        {
            const float before = maxDifference (part (reference, 0, (size_t) at), setOnly);
            const float after = maxDifference (part (reference, (size_t) at, reference.left.size()), setOnly, (size_t) at);
            automationOk = before <= 1e-6f && after > 0.05f;
            more = fmt ("; against the riff without automation: %.3g before its sample, %.3g after", before, after);
        }
        report (worst <= 1e-6f && fromDefault > 0.05f && automationOk,
                fmt ("generator-settings-from-host@%g/", rate) + (automate ? "automated" : "set"),
                fmt ("a second run and blocks of 1 and 4096 against 256: max difference %.3g; against the default riff in the first 0.5 s %.3g",
                     worst, fromDefault)
                    + more);
    }
}

void checkIdleTime (double rate, float playMode)
{
    const int64_t idle = 12345, length = (int64_t) rate;
    auto keys = [] (int64_t at) {
        return std::vector<Event> { { at, { 0x90, 36, 100 } }, { at + 20000, { 0x80, 36, 0 } } };
    };
    Instance fresh (rate, 4096), idled (rate, 4096);
    if (! fresh.ok() || ! idled.ok())
        return report (false, "idle-time", "cannot instantiate");
    auto setUp = [playMode] (Instance& q) { busyRiff (q, playMode); };
    const auto a = fresh.play (length, 256, 0.0f, false, keys (0), setUp);
    const auto b = idled.play (idle + length, 256, 0.0f, false, keys (idle), setUp);
    const float d = maxDifference (a, b, (size_t) idle);
    report (rmsDb (a) > -40.0 && d <= 1e-6f, fmt ("idle-time@%g/mode %g", rate, playMode),
            fmt ("0 and 12345 samples of silence before the same keys: max difference %.3g", d));
}

// patch:Get with no subject must be answered with every parameter, as atom:Float in its own units.
void checkPatchGet()
{
    Instance p (48000.0, 4096);
    if (! p.ok())
        return report (false, "patch-get", "cannot instantiate");
    p.begin();
    p.run (64); // settle: nothing asked yet
    p.reported.clear();
    p.begin();
    p.get();
    p.run (64);
    const auto n = (double) p.reported.size();
    const std::string key = pluginUri + ":style", density = pluginUri + ":density", cutoff = pluginUri + ":cutoff";
    const bool values = p.reported.count (density) && std::abs (p.reported[density] - 0.5f) < 1e-6f && p.reported.count (cutoff)
                        && std::abs (p.reported[cutoff] - 900.0f) < 0.01f;
    report (n >= 52 && values && p.reportedOtherType.empty(), "patch-get",
            fmt ("%g parameters reported as atom:Float (want 52), %g of another type", n, (double) p.reportedOtherType.size())
                + (values ? "; density 0.5 and cutoff 900 as set" : "; density or cutoff missing or wrong"));

}

// Scale points of the choices, in the parameters' own units, within their ranges.
void checkScalePoints()
{
    LilvNode* scalePoint = lilv_new_uri (world, LV2_CORE__scalePoint);
    LilvNode* valueNode = lilv_new_uri (world, LILV_NS_RDF "value");
    LilvNode* minNode = lilv_new_uri (world, LV2_CORE__minimum);
    LilvNode* maxNode = lilv_new_uri (world, LV2_CORE__maximum);
    int checked = 0, wrong = 0;
    std::string firstWrong;
    for (const char* id : { "style", "scale", "key", "harmony", "bars", "playMode", "osc2Shape", "subOct", "subShape", "lfoDiv",
                            "lfoShape", "distType" })
    {
        LilvNode* param = lilv_new_uri (world, (pluginUri + ":" + id).c_str());
        LilvNode* lo = lilv_world_get (world, param, minNode, nullptr);
        LilvNode* hi = lilv_world_get (world, param, maxNode, nullptr);
        LilvNodes* points = lilv_world_find_nodes (world, param, scalePoint, nullptr);
        int index = 0;
        std::vector<float> values;
        LILV_FOREACH (nodes, i, points)
        {
            LilvNode* v = lilv_world_get (world, lilv_nodes_get (points, i), valueNode, nullptr);
            values.push_back (v != nullptr ? lilv_node_as_float (v) : NAN);
            lilv_node_free (v);
        }
        std::sort (values.begin(), values.end());
        const float min = lo != nullptr ? lilv_node_as_float (lo) : NAN, max = hi != nullptr ? lilv_node_as_float (hi) : NAN;
        for (float v : values)
        {
            ++checked;
            if (! (v >= min && v <= max) || v != min + (float) index++)
            {
                ++wrong;
                if (firstWrong.empty())
                    firstWrong = std::string (id) + " " + fmt ("%g in %g..%g", v, min, max);
            }
        }
        if (values.empty())
        {
            ++wrong;
            firstWrong = std::string (id) + ": no scale points";
        }
        lilv_nodes_free (points);
        for (auto* n : { param, lo, hi })
            lilv_node_free (n);
    }
    for (auto* n : { scalePoint, valueNode, minNode, maxNode })
        lilv_node_free (n);
    report (wrong == 0 && checked > 0, "scale-points",
            fmt ("%g scale points, %g not the choice's index in the parameter's units", checked, wrong)
                + (firstWrong.empty() ? "" : " (first: " + firstWrong + ")"));
}

// Save through the state interface, restore into a fresh instance, and both play alike.
void checkStateRoundTrip()
{
    const double rate = 48000.0;
    Instance a (rate, 4096), b (rate, 4096);
    if (! a.ok() || ! b.ok())
        return report (false, "state", "cannot instantiate");
    a.begin();
    busyRiff (a, 0.0f);
    a.set ("cutoff", 2345.0f);
    a.run (64);
    LilvState* state = lilv_state_new_from_instance (plugin, a.instance, a.mapPtr(), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, a.featureArray());
    if (state == nullptr)
        return report (false, "state", "no state saved");
    char* text = lilv_state_to_string (world, a.mapPtr(), a.unmapPtr(), state, "urn:quillmor:test", nullptr);
    LilvState* copy = text != nullptr ? lilv_state_new_from_string (world, b.mapPtr(), text) : nullptr;
    if (copy == nullptr)
    {
        lilv_state_free (state);
        std::free (text);
        return report (false, "state", "the saved state does not read back");
    }
    lilv_state_restore (copy, b.instance, nullptr, nullptr, 0, b.featureArray());
    const std::vector<Event> keys { { 0, { 0x90, 40, 100 } }, { 30000, { 0x80, 40, 0 } } };
    const auto ra = a.play (48000, 256, 0.0f, false, keys);
    const auto rb = b.play (48000, 256, 0.0f, false, keys);
    const float d = maxDifference (ra, rb);
    report (rmsDb (ra) > -40.0 && d <= 1e-6f, "state", fmt ("saved, written as text, restored: max difference %.3g", d));
    lilv_state_free (state);
    lilv_state_free (copy);
    std::free (text);
}

// The state text as a preset or session holds it is outside input: "<size>.<base64>". Sizes that
// the text cannot hold, or over the plug-in's limit, are refused before anything is allocated,
// the host survives and the current state stays; the size at the limit still reaches the reader.
struct StateText
{
    std::string text;
    LV2_URID key = 0, type = 0;
};

const void* retrieveText (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto* st = static_cast<const StateText*> (h);
    if (key != st->key)
        return nullptr;
    *size = st->text.size() + 1;
    *type = st->type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return st->text.c_str();
}

LV2_State_Status storeText (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
{
    auto* st = static_cast<StateText*> (h);
    st->key = key;
    st->type = type;
    st->text.assign (static_cast<const char*> (value), size > 0 ? size - 1 : 0);
    return LV2_STATE_SUCCESS;
}

std::string savedText (Instance& p)
{
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (p.instance, LV2_STATE__interface));
    StateText st;
    if (iface != nullptr)
        iface->save (p.instance->lv2_handle, storeText, &st, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, p.featureArray());
    return st.text;
}

void checkHostileStates()
{
    Instance p (48000.0, 4096);
    if (! p.ok())
        return report (false, "hostile-states", "cannot instantiate");
    p.begin();
    p.set ("cutoff", 2345.0f);
    p.run (64);
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (p.instance, LV2_STATE__interface));
    const std::string before = savedText (p);
    const auto dot = before.find ('.');
    if (iface == nullptr || dot == std::string::npos)
        return report (false, "hostile-states", "no state interface, or a saved state with no size");
    const std::string body = before.substr (dot + 1);
    const size_t holds = body.size() * 6 / 8; // what the characters after the dot can carry
    const size_t limit = (size_t (1) << 20) + 9;
    const std::string atLimit (limit * 8 / 6 + 1, 'A'), pastLimit (limit * 8 / 6 + 2, 'A');

    struct Case
    {
        std::string name, text;
        bool reachesReader;
    };
    const std::vector<Case> cases {
        { "negative size", "-1.AAAA", false },
        { "size 2^32-1", "4294967295.AAAA", false },
        { "size of 20 digits", "99999999999999999999.AAAA", false },
        { "size -2^31", "-2147483648.AAAA", false },
        { "size 2^31-1 before a valid state", "2147483647." + body, false },
        { "size one past what the text holds", std::to_string (holds + 1) + "." + body, false },
        { "no size", "." + body, false },
        { "no dot", "12345", false },
        { "size with a sign", "+" + before, false },
        { "size at the limit (the reader refuses the bytes)", std::to_string (limit) + "." + atLimit, true },
        { "size one past the limit", std::to_string (limit + 1) + "." + pastLimit, false },
        { "the saved state itself", before, true },
    };
    int wrong = 0;
    std::string detail;
    for (const auto& c : cases)
    {
        StateText st { c.text, p.map ((pluginUri + ":StateString").c_str()), p.map (LV2_ATOM__String) };
        const auto status = iface->restore (p.instance->lv2_handle, retrieveText, &st, 0, p.featureArray());
        const bool kept = savedText (p) == before;
        const bool ok = (status == LV2_STATE_SUCCESS) == c.reachesReader && kept;
        if (! ok)
        {
            ++wrong;
            detail += " [" + c.name + ": status " + std::to_string ((int) status) + (kept ? "" : ", state changed") + "]";
        }
    }
    report (wrong == 0, "hostile-states",
            fmt ("%g forged state texts restored, %g answered wrongly or changed the state", (double) cases.size(), wrong) + detail);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s PATH/Quillmor.lv2 PLUGIN_URI\n", argv[0]);
        return 2;
    }
    pluginUri = argv[2];
    // The LV2 specifications from the system only: an installed copy of the plug-in must never
    // stand in for the bundle under test.
    setenv ("LV2_PATH", "/usr/lib/lv2", 1);
    world = lilv_world_new();
    lilv_world_load_all (world);
    std::string bundle = argv[1];
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, bundle.c_str());
    lilv_world_load_bundle (world, bundleUri);
    LilvNode* uri = lilv_new_uri (world, pluginUri.c_str());
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", pluginUri.c_str(), bundle.c_str());
        return 1;
    }
    lilv_world_load_resource (world, uri);

    checkScalePoints();
    checkPatchGet();
    checkStateRoundTrip();
    checkHostileStates();
    for (double rate : { 44100.0, 48000.0 })
    {
        checkAutoWithPositionOnChanges (rate);
        checkAutoWithBarsOnly (rate);
        checkMidiOut (rate);
        checkMidiOutRoundedPositions (rate);
        checkMidiOutJumps (rate);
        checkBlockSizes (rate, 120.0f, 2.0f);
        checkBlockSizes (rate, 123.45f, 2.0f);
        checkBlockSizes (rate, 123.45f, 0.0f);
        checkGeneratorSettingsFromHost (rate);
        for (float mode : { 0.0f, 1.0f, 3.0f })
            checkIdleTime (rate, mode);
    }
    lilv_node_free (uri);
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    std::printf ("%s\n", failures == 0 ? "all LV2 host checks passed" : "some LV2 host checks failed");
    return failures == 0 ? 0 : 1;
}
