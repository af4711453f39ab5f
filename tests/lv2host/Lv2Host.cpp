// A small LV2 host written directly on lilv, with no framework code: it meets the built bundle
// as other LV2 hosts do (a position sent only when it changes, any block size, the state
// interface, the parameters' control ports) and checks what a producer would hear or see. One line per check;
// exits 1 if any fails.
// usage: quillmor-lv2host PATH/Quillmor.lv2 PLUGIN_URI [OLD_STATE.ttl]
//        quillmor-lv2host PATH/Quillmor.lv2 PLUGIN_URI --save-state FILE   (writes such a state)
//        quillmor-lv2host PATH/Quillmor.lv2 PLUGIN_URI --ui   (the editor on $DISPLAY: what it sends)
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <time.h>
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
#include <unistd.h>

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
    // A parameter's control port, by its symbol (the parameter's ID), as a host writes it.
    void setPort (const char* symbol, float value) { controls[portIndex (symbol)] = value; }
    float port (const char* symbol) { return controls[portIndex (symbol)]; }
    float* portValues() { return controls.data(); }
    static uint32_t portIndex (const char* symbol)
    {
        LilvNode* sym = lilv_new_string (world, symbol);
        const LilvPort* p = lilv_plugin_get_port_by_symbol (plugin, sym);
        lilv_node_free (sym);
        if (p == nullptr)
        {
            std::fprintf (stderr, "no port '%s'\n", symbol);
            std::exit (1);
        }
        return lilv_port_get_index (plugin, p);
    }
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

    // Runs one block; any patch:Set the plug-in sends lands in `reported` (an atom:Float there,
    // any other type in reportedOtherType), its MIDI in `midiOut`.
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

// The parameters are control input ports after the framework's own: one per parameter, its
// symbol the parameter's ID, a default inside its range, in the parameter's own units.
void checkPortDescriptions()
{
    LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
    LilvNode* designation = lilv_new_uri (world, LV2_CORE__designation);
    LilvNode* unitNode = lilv_new_uri (world, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* logarithmic = lilv_new_uri (world, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    LilvNode* integer = lilv_new_uri (world, LV2_CORE__integer);
    LilvNode* enumeration = lilv_new_uri (world, LV2_CORE__enumeration);
    const uint32_t ports = lilv_plugin_get_num_ports (plugin);
    std::vector<float> mins (ports), maxs (ports), defaults (ports);
    lilv_plugin_get_port_ranges_float (plugin, mins.data(), maxs.data(), defaults.data());
    int parameters = 0, badRange = 0;
    uint32_t firstParameter = ports, lastFramework = 0;
    std::map<std::string, int> symbols;
    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (! lilv_port_is_a (plugin, port, control) || ! lilv_port_is_a (plugin, port, input))
            continue;
        LilvNodes* designated = lilv_port_get_value (plugin, port, designation);
        const bool framework = designated != nullptr && lilv_nodes_size (designated) > 0;
        lilv_nodes_free (designated);
        if (framework)
        {
            lastFramework = std::max (lastFramework, i);
            continue;
        }
        ++parameters;
        firstParameter = std::min (firstParameter, i);
        ++symbols[lilv_node_as_string (lilv_port_get_symbol (plugin, port))];
        if (! (mins[i] < maxs[i] && defaults[i] >= mins[i] && defaults[i] <= maxs[i]))
            ++badRange;
    }
    const LilvPort* cutoff = lilv_plugin_get_port_by_index (plugin, Instance::portIndex ("cutoff"));
    const LilvPort* style = lilv_plugin_get_port_by_index (plugin, Instance::portIndex ("style"));
    LilvNodes* units = lilv_port_get_value (plugin, cutoff, unitNode);
    const bool cutoffOk = std::abs (defaults[Instance::portIndex ("cutoff")] - 900.0f) < 0.01f && mins[Instance::portIndex ("cutoff")] == 30.0f
                          && maxs[Instance::portIndex ("cutoff")] == 16000.0f && units != nullptr
                          && std::string (lilv_node_as_uri (lilv_nodes_get_first (units))).find ("#hz") != std::string::npos
                          && lilv_port_has_property (plugin, cutoff, logarithmic);
    lilv_nodes_free (units);
    const bool styleOk = lilv_port_has_property (plugin, style, integer) && lilv_port_has_property (plugin, style, enumeration)
                         && maxs[Instance::portIndex ("style")] == 15.0f;
    for (auto* n : { control, input, designation, unitNode, logarithmic, integer, enumeration })
        lilv_node_free (n);
    report (parameters == 52 && (int) symbols.size() == 52 && badRange == 0 && firstParameter > lastFramework && cutoffOk && styleOk,
            "port-descriptions",
            fmt ("%g parameter ports (want 52), %g distinct symbols, %g with a default outside the range", parameters,
                 (double) symbols.size(), badRange)
                + (cutoffOk ? "; cutoff 30..16000 Hz, default 900, logarithmic" : "; cutoff's range, default, unit or scale wrong")
                + (styleOk ? "; style an integer enumeration 0..15" : "; style not an integer enumeration 0..15")
                + (firstParameter > lastFramework ? "; after the framework's ports" : "; before a framework port"));
}

// Scale points of the choices, in the ports' own units: the i-th choice is min + i.
void checkScalePoints()
{
    int checked = 0, wrong = 0;
    std::string firstWrong;
    for (const char* id : { "style", "scale", "key", "harmony", "bars", "playMode", "osc2Shape", "subOct", "subShape", "lfoDiv",
                            "lfoShape", "distType" })
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, Instance::portIndex (id));
        LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
        lilv_port_get_range (plugin, port, &def, &lo, &hi);
        LilvScalePoints* points = lilv_port_get_scale_points (plugin, port);
        std::vector<float> values;
        LILV_FOREACH (scale_points, i, points)
            values.push_back (lilv_node_as_float (lilv_scale_point_get_value (lilv_scale_points_get (points, i))));
        std::sort (values.begin(), values.end());
        const float min = lo != nullptr ? lilv_node_as_float (lo) : NAN, max = hi != nullptr ? lilv_node_as_float (hi) : NAN;
        int index = 0;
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
        if (values.empty() || values.back() != max)
        {
            ++wrong;
            firstWrong = std::string (id) + ": no scale points, or not up to the maximum";
        }
        lilv_scale_points_free (points);
        for (auto* n : { def, lo, hi })
            lilv_node_free (n);
    }
    report (wrong == 0 && checked > 0, "scale-points",
            fmt ("%g scale points, %g not the choice's index in the parameter's units", checked, wrong)
                + (firstWrong.empty() ? "" : " (first: " + firstWrong + ")"));
}

// The settings the saved-state fixture holds, set as a host of its day set them (patch:Set).
const std::pair<const char*, float> fixtureSettings[] = { { "cutoff", 2345.0f }, { "distType", 3.0f },
                                                          { "width", 0.8f },     { "style", 7.0f },      { "ampR", 0.9f },
                                                          { "output", -4.5f },   { "playMode", 0.0f } };

void setPortValue (const char* symbol, void* instance, const void* value, uint32_t size, uint32_t)
{
    if (size == sizeof (float))
        static_cast<Instance*> (instance)->setPort (symbol, *static_cast<const float*> (value));
}

LilvState* stateOf (Instance& a)
{
    return lilv_state_new_from_instance (plugin, a.instance, a.mapPtr(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, a.featureArray());
}

std::string fixturePath;

// What a host does with the parameters' control ports, and what a state or preset does to them.
void checkControlPorts()
{
    const double rate = 48000.0;
    const std::vector<Event> keys { { 0, { 0x90, 40, 100 } }, { 30000, { 0x80, 40, 0 } } };
    const int64_t total = 48000, moveAt = 12288;
    auto viaPorts = [] (Instance& p) {
        for (const auto& [id, value] : fixtureSettings)
            p.setPort (id, value);
    };
    auto viaPatchSet = [] (Instance& p) {
        for (const auto& [id, value] : fixtureSettings)
            p.set (id, value);
    };
    Instance ported (rate, 4096), patched (rate, 4096), plain (rate, 4096);
    if (! ported.ok() || ! patched.ok() || ! plain.ok())
        return report (false, "control-ports", "cannot instantiate");
    // Values a host writes to the ports before the first block (jalv's -c, a host's own controls).
    viaPorts (ported);
    const auto a = ported.play (total, 256, 0.0f, false, keys);
    const auto b = patched.play (total, 256, 0.0f, false, keys, viaPatchSet);
    const auto untouched = plain.play (total, 256, 0.0f, false, keys);
    // The values are the ports': no patch:Set goes back to the host for a value it set itself.
    const bool noEcho = ported.reported.empty() && patched.reported.empty() && ported.reportedOtherType.empty();
    report (maxDifference (a, b) <= 1e-6f && maxDifference (a, untouched) > 0.05f && noEcho, "control-ports/written-before-start",
            fmt ("seven ports set against the same by patch:Set: max difference %.3g; against the defaults %.3g",
                 maxDifference (a, b), maxDifference (a, untouched))
                + (noEcho ? "; nothing sent back" : "; patch:Set sent back"));

    // Automation: a port moved at a block takes effect in that block.
    {
        Instance p1 (rate, 4096), p2 (rate, 4096);
        p1.onBlock = [moveAt] (Instance& q, int64_t pos) { if (pos == moveAt) q.setPort ("cutoff", 250.0f); };
        p2.onBlock = [moveAt] (Instance& q, int64_t pos) { if (pos == moveAt) q.set ("cutoff", 250.0f); };
        const auto r1 = p1.play (total, 256, 0.0f, false, keys), r2 = p2.play (total, 256, 0.0f, false, keys);
        report (maxDifference (r1, r2) <= 1e-6f && maxDifference (r1, untouched) > 0.01f, "control-ports/automated",
                fmt ("cutoff's port moved at sample %g against patch:Set there: max difference %.3g; against no move %.3g",
                     (double) moveAt, maxDifference (r1, r2), maxDifference (r1, untouched)));
    }

    // A state saved with the ports in use restores into an instance whose ports hold the defaults:
    // the state's values win, and a port moved afterwards still takes effect.
    auto restoredRender = [&] (LilvState* state, bool movePort) {
        Instance c (rate, 4096);
        lilv_state_restore (state, c.instance, nullptr, nullptr, 0, c.featureArray());
        if (movePort)
            c.onBlock = [moveAt] (Instance& q, int64_t pos) { if (pos == moveAt) q.setPort ("cutoff", 250.0f); };
        return c.play (total, 256, 0.0f, false, keys);
    };
    {
        Instance saver (rate, 4096);
        viaPorts (saver);
        saver.begin();
        saver.run (64);
        LilvState* state = stateOf (saver);
        const auto restored = restoredRender (state, false);
        const auto fresh = saver.play (total, 256, 0.0f, false, keys);
        report (maxDifference (restored, fresh) <= 1e-6f && maxDifference (restored, untouched) > 0.05f, "control-ports/state-round-trip",
                fmt ("set by ports, saved, restored with the ports at their defaults: max difference %.3g", maxDifference (restored, fresh)));
        lilv_state_free (state);
    }

    // A state saved before the parameters were ports (by patch:Set, kept as a file) still loads.
    {
        FILE* f = std::fopen (fixturePath.c_str(), "rb");
        std::string text;
        if (f != nullptr)
        {
            char buf[4096];
            for (size_t n; (n = std::fread (buf, 1, sizeof buf, f)) > 0;)
                text.append (buf, n);
            std::fclose (f);
        }
        Instance mapper (rate, 4096);
        LilvState* old = text.empty() ? nullptr : lilv_state_new_from_string (world, mapper.mapPtr(), text.c_str());
        if (old == nullptr)
            return report (false, "control-ports/old-state", "cannot read " + fixturePath);
        const auto r = restoredRender (old, false);
        const auto moved = restoredRender (old, true);
        Instance p2 (rate, 4096);
        viaPorts (p2);
        p2.onBlock = [moveAt] (Instance& q, int64_t pos) { if (pos == moveAt) q.setPort ("cutoff", 250.0f); };
        const auto wantMoved = p2.play (total, 256, 0.0f, false, keys);
        report (maxDifference (r, a) <= 1e-6f && maxDifference (moved, wantMoved) <= 1e-6f, "control-ports/old-state",
                fmt ("a state of the property days against the same settings by ports: max difference %.3g; with a port moved after "
                     "it: %.3g",
                     maxDifference (r, a), maxDifference (moved, wantMoved)));
        lilv_state_free (old);
    }

    // A factory preset sets the ports of what its program sets: the host shows them, and they do
    // not fight the program (the same sound as the program without its port values).
    {
        LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
        LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
        LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
        const LilvNode* acid = nullptr;
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get (presets, i);
            lilv_world_load_resource (world, preset);
            LilvNode* name = lilv_world_get (world, preset, label, nullptr);
            if (name != nullptr && std::string (lilv_node_as_string (name)) == "Acid Squelch")
                acid = preset;
            lilv_node_free (name);
        }
        Instance withPorts (rate, 4096), withoutPorts (rate, 4096);
        LilvState* state = acid != nullptr ? lilv_state_new_from_world (world, withPorts.mapPtr(), acid) : nullptr;
        if (state == nullptr)
            report (false, "control-ports/factory-preset", "no preset \"Acid Squelch\"");
        else
        {
            // The host's values before the preset: a play mode that plays the keys as they are (the
            // program's riff has a seed of its own), which the program keeps, and a cutoff it sets.
            withPorts.setPort ("playMode", 3.0f);
            withoutPorts.setPort ("playMode", 3.0f);
            withPorts.setPort ("cutoff", 5000.0f);
            lilv_state_restore (state, withPorts.instance, setPortValue, &withPorts, 0, withPorts.featureArray());
            lilv_state_restore (state, withoutPorts.instance, nullptr, nullptr, 0, withoutPorts.featureArray());
            const auto r1 = withPorts.play (total, 256, 0.0f, false, keys), r2 = withoutPorts.play (total, 256, 0.0f, false, keys);
            const bool ports = std::abs (withPorts.port ("cutoff") - 320.0f) < 0.01f && std::abs (withPorts.port ("reso") - 0.82f) < 1e-6f
                               && withPorts.port ("playMode") == 3.0f;
            report (ports && maxDifference (r1, r2) <= 1e-6f && maxDifference (r1, untouched) > 0.05f, "control-ports/factory-preset",
                    fmt ("\"Acid Squelch\": cutoff's port %g (want 320), play mode's %g (kept); with its port values against without: "
                         "max difference %.3g",
                         withPorts.port ("cutoff"), withPorts.port ("playMode"), maxDifference (r1, r2)));
            lilv_state_free (state);
        }
        lilv_nodes_free (presets);
        lilv_node_free (presetClass);
        lilv_node_free (label);
    }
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

// The framework's state text: "<bytes>." and its own base64 (alphabet ".A-Za-z0-9+", bits taken
// from the lowest up), around its binary XML block (magic, text length, text, zero).
const char kJuceBase64[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

std::string juceBase64Decode (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    const size_t size = std::strtoul (text.substr (0, dot).c_str(), nullptr, 10);
    std::string out (size, '\0');
    for (size_t i = dot + 1, bit = 0; i < text.size(); ++i, bit += 6)
    {
        const char* at = std::strchr (kJuceBase64, text[i]);
        const unsigned v = at != nullptr && *at != 0 ? (unsigned) (at - kJuceBase64) : 0;
        for (int j = 0; j < 6; ++j)
            if ((v >> j) & 1 && (bit + (size_t) j) / 8 < size)
                out[(bit + (size_t) j) / 8] = (char) (out[(bit + (size_t) j) / 8] | (1 << ((bit + (size_t) j) % 8)));
    }
    return out;
}

std::string juceBase64Encode (const std::string& bytes)
{
    std::string out = std::to_string (bytes.size()) + ".";
    const size_t chars = (bytes.size() * 8 + 5) / 6;
    for (size_t i = 0; i < chars; ++i)
    {
        unsigned v = 0;
        for (int j = 0; j < 6; ++j)
        {
            const size_t bit = i * 6 + (size_t) j;
            if (bit / 8 < bytes.size() && ((unsigned char) bytes[bit / 8] >> (bit % 8)) & 1)
                v |= 1u << j;
        }
        out += kJuceBase64[v];
    }
    return out;
}

// The XML of a state text, and a state text made of other XML.
std::string stateXml (const std::string& text)
{
    const auto block = juceBase64Decode (text);
    return block.size() > 9 ? std::string (block.c_str() + 8) : std::string();
}

std::string stateTextOf (const std::string& xml)
{
    std::string block = std::string ("\x56\x43\x32\x21", 4) + std::string (4, '\0') + xml + '\0'; // the framework's magic
    const auto n = (uint32_t) xml.size(); // the text without its zero
    for (int b = 0; b < 4; ++b)
        block[4 + (size_t) b] = (char) ((n >> (8 * b)) & 0xff);
    return juceBase64Encode (block);
}

std::string attributeOf (const std::string& xml, const std::string& name)
{
    const auto at = xml.find (" " + name + "=\"");
    if (at == std::string::npos)
        return "(none)";
    const auto start = at + name.size() + 3;
    return xml.substr (start, xml.find ('"', start) - start);
}

// A session whose state names a user preset as no reader could take it back (written by an
// earlier build), or with characters a name may not keep: restored as a host restores a session,
// saved again and restored again, each time accepted, the name as cleaned and the sound kept.
void checkPresetNameRoundTrip()
{
    Instance p (48000.0, 4096);
    if (! p.ok())
        return report (false, "preset-name", "cannot instantiate");
    p.begin();
    p.set ("cutoff", 2345.0f);
    p.run (64);
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (p.instance, LV2_STATE__interface));
    const std::string xml = stateXml (savedText (p));
    const auto program = xml.find (" program=\"");
    if (iface == nullptr || program == std::string::npos || stateTextOf (xml) != savedText (p))
        return report (false, "preset-name", "the state text could not be taken apart and put together again");
    struct Case
    {
        const char* name; // as the XML holds it
        const char* kept; // the name saved again
    };
    const Case cases[] = {
        { "Bad&#1;Name", "(none)" },                  // an earlier build's, unreadable
        { "Esc&#27;[31mRed", "(none)" },
        { "Tab&#9;and&#10;line", "Tabandline" },      // legal XML, no place in a name
        { "  Spaced &#233;  ", "Spaced &#233;" },
        { "Fine Name", "Fine Name" },
    };
    int wrong = 0;
    std::string detail;
    for (const auto& c : cases)
    {
        std::string forged = xml;
        forged.insert (program, std::string (" presetName=\"") + c.name + "\"");
        StateText st { stateTextOf (forged), p.map ((pluginUri + ":StateString").c_str()), p.map (LV2_ATOM__String) };
        const auto status = iface->restore (p.instance->lv2_handle, retrieveText, &st, 0, p.featureArray());
        p.run (64);
        const std::string again = savedText (p);
        StateText st2 { again, st.key, st.type };
        const auto status2 = iface->restore (p.instance->lv2_handle, retrieveText, &st2, 0, p.featureArray());
        p.run (64);
        const std::string name = attributeOf (stateXml (again), "presetName");
        const bool stable = savedText (p) == again;
        const bool sound = stateXml (again).find ("id=\"cutoff\" value=\"2344.99") != std::string::npos;
        const bool ok = status == LV2_STATE_SUCCESS && status2 == LV2_STATE_SUCCESS && name == c.kept && stable && sound;
        if (! ok)
        {
            ++wrong;
            detail += std::string (" [") + c.name + ": status " + std::to_string ((int) status) + "/" + std::to_string ((int) status2)
                      + ", saved as '" + name + "'" + (stable ? "" : ", changed when restored again") + (sound ? "" : ", cutoff lost") + "]";
        }
    }
    report (wrong == 0, "preset-name", fmt ("%g hostile names restored, saved and restored again, %g wrong", (double) std::size (cases), wrong) + detail);
}
// HQ and Ultra in a host that sends the position as it stands and takes the output as it comes
// (as Ardour's bounce does): the riff plays as far ahead as the latency reported on the latency
// port, so the output lines up with Standard's to the sample (cross-correlation peak at lag 0).
void checkHigherQualitiesInTime (double rate)
{
    const int64_t total = (int64_t) (2.0 * rate);
    Render out[3];
    float latency[3] = {};
    for (int q : { 0, 1, 2 })
    {
        Instance p (rate, 4096);
        if (! p.ok())
            return report (false, "quality-in-time", "cannot instantiate");
        p.begin();
        p.set ("playMode", 2.0f);
        p.run (64);
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (p.instance, LV2_STATE__interface));
        std::string xml = stateXml (savedText (p));
        const auto program = xml.find (" program=\"");
        if (iface == nullptr || program == std::string::npos)
            return report (false, "quality-in-time", "no state to set the quality in");
        xml.insert (program, " quality=\"" + std::to_string (q) + "\"");
        StateText st { stateTextOf (xml), p.map ((pluginUri + ":StateString").c_str()), p.map (LV2_ATOM__String) };
        if (iface->restore (p.instance->lv2_handle, retrieveText, &st, 0, p.featureArray()) != LV2_STATE_SUCCESS)
            return report (false, "quality-in-time", "the state with a quality was refused");
        out[q] = p.play (total, 256, 120.0f, true, {});
        latency[q] = p.port ("latency");
    }
    std::string detail;
    bool ok = rmsDb (out[0]) > -40.0;
    for (int q : { 1, 2 })
    {
        auto alignedAt = [&] (int lag) {
            double sum = 0.0;
            for (size_t i = 1000; i + 1000 < out[0].left.size(); ++i)
                sum += (double) out[0].left[i] * (double) out[q].left[(size_t) ((int) i + lag)];
            return sum;
        };
        int best = -100;
        for (int lag = -100; lag <= 100; ++lag)
            if (alignedAt (lag) > alignedAt (best))
                best = lag;
        ok = ok && best == 0 && latency[q] > 50.0f && maxDifference (out[0], out[q]) > 1e-3f;
        detail += fmt ("quality %g: latency %g, lag %g; ", q, latency[q], best);
    }
    report (ok, fmt ("quality-in-time@%g", rate), detail + fmt ("Standard's latency %g", latency[0]));
}
} // namespace

// Writes a state as this build saves it, for the check that later builds still load it.
int saveStateFixture (const char* path)
{
    Instance a (48000.0, 4096);
    if (! a.ok())
        return 1;
    a.begin();
    for (const auto& [id, value] : fixtureSettings)
        a.set (id, value);
    a.run (64);
    // Builds of those days made the riff of a new style on their message thread's timer.
    usleep (500000);
    LilvState* state = lilv_state_new_from_instance (plugin, a.instance, a.mapPtr(), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, a.featureArray());
    char* text = state != nullptr ? lilv_state_to_string (world, a.mapPtr(), a.unmapPtr(), state, "urn:quillmor:fixture", nullptr) : nullptr;
    FILE* f = text != nullptr ? std::fopen (path, "w") : nullptr;
    if (f != nullptr)
    {
        std::fputs (text, f);
        std::fclose (f);
    }
    lilv_state_free (state);
    std::free (text);
    return f != nullptr ? 0 : 1;
}

// --- the plug-in's own editor, hosted as an X11 UI ------------------------------------------------
// What the editor sends the host: port writes (float protocol) and ui:touch gestures, in order.
struct UiTraffic
{
    struct Item
    {
        char kind; // 'w' write, 'b' touch begin, 'e' touch end
        uint32_t port;
        float value;
    };
    std::vector<Item> items;
    float* ports = nullptr; // the host's control port values, which a write sets
    static void write (LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto* self = static_cast<UiTraffic*> (c);
        if (protocol != 0 || size != sizeof (float))
            return;
        const float v = *static_cast<const float*> (buffer);
        self->items.push_back ({ 'w', port, v });
        if (self->ports != nullptr && port < lilv_plugin_get_num_ports (plugin))
            self->ports[port] = v;
    }
    static void touch (LV2UI_Feature_Handle h, uint32_t port, bool grabbed)
    {
        static_cast<UiTraffic*> (h)->items.push_back ({ grabbed ? 'b' : 'e', port, 0.0f });
    }
    int count (char kind, uint32_t port) const
    {
        return (int) std::count_if (items.begin(), items.end(), [&] (const Item& i) { return i.kind == kind && i.port == port; });
    }
};

void sleepMs (int ms)
{
    const timespec t { 0, (long) ms * 1000000L };
    nanosleep (&t, nullptr);
}

// Opens the editor in a window of its own (DISPLAY must be set: the test runs it on Xvfb), turns
// a knob and clicks the next-program button with the X server's test extension, and checks what
// reaches the host: the knob's port written inside a touch gesture, the program's values written,
// and nothing written back for a value the host set itself.
int uiCheck()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::printf ("FAIL ui: no X display\n"), 1;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        return std::printf ("FAIL ui: no XTest\n"), 1;
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    const Window parent = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow (display, parent);
    XSync (display, False);

    Instance dsp (48000.0, 4096);
    if (! dsp.ok())
        return std::printf ("FAIL ui: cannot instantiate\n"), 1;
    char* library = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
    char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
    void* so = dlopen (library, RTLD_NOW | RTLD_LOCAL);
    auto* getUi = so != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (so, "lv2ui_descriptor")) : nullptr;
    const LV2UI_Descriptor* ui = getUi != nullptr ? getUi (0) : nullptr;
    if (ui == nullptr)
        return std::printf ("FAIL ui: no UI in %s\n", library), 1;

    UiTraffic traffic;
    traffic.ports = dsp.portValues();
    dsp.setPort ("playMode", 3.0f); // keys play as they are: a program's riff has a seed of its own
    LV2UI_Touch touch { &traffic, UiTraffic::touch };
    const LV2_Feature mapFeature { LV2_URID__map, dsp.mapPtr() };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature accessFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (dsp.instance) };
    const LV2_Feature touchFeature { LV2_UI__touch, &touch };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &parentFeature, &accessFeature, &touchFeature, &idleFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate (ui, pluginUri.c_str(), bundle, UiTraffic::write, &traffic, &widget, features);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    if (handle == nullptr || idle == nullptr)
        return std::printf ("FAIL ui: the UI did not open\n"), 1;
    // The host tells the UI every port's value, as hosts do when a UI opens.
    const uint32_t density = Instance::portIndex ("density"), cutoff = Instance::portIndex ("cutoff");
    for (const char* id : { "density", "cutoff", "reso", "style" })
    {
        const float v = dsp.port (id);
        ui->port_event (handle, Instance::portIndex (id), sizeof (float), 0, &v);
    }
    auto spin = [&] (int ms) { // the host's GUI loop: idle calls, and blocks of audio
        for (int t = 0; t < ms; t += 20)
        {
            idle->idle (handle);
            dsp.begin();
            dsp.run (960);
            sleepMs (20);
        }
    };
    // Until the editor is on screen and takes the mouse (slow on a loaded machine).
    auto spinUntil = [&] (const std::function<bool()>& done, int maxMs) {
        for (int t = 0; t < maxMs && ! done(); t += 20)
            spin (20);
    };
    spinUntil ([&] {
        Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned int count = 0;
        bool viewable = false;
        if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0)
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes a {};
                viewable = viewable || (XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable);
            }
        if (children != nullptr)
            XFree (children);
        return viewable;
    }, 10000);
    spin (1000); // and painted

    // A value the host sets itself is not written back.
    dsp.setPort ("cutoff", 2345.0f);
    spin (300);
    const int echoed = traffic.count ('w', cutoff);

    // The pointer moved or its button pressed or let go, then the host's loop for a while.
    auto pointerTo = [&] (int x, int y, int ms) {
        XTestFakeMotionEvent (display, -1, x, y, 0);
        XFlush (display);
        spin (ms);
    };
    auto button = [&] (bool down, int ms) {
        XTestFakeButtonEvent (display, 1, down ? True : False, 0);
        XFlush (display);
        spin (ms);
    };
    // Density's knob (the GROOVE row, first knob) dragged up by 40 pixels.
    pointerTo (90, 563, 100);
    button (true, 100);
    for (int y = 559; y >= 523; y -= 4)
        pointerTo (90, y, 40);
    // The host sees the knob move while it is held, not only when it is let go.
    const int writesWhileHeld = traffic.count ('w', density);
    button (false, 0);
    // The pointer stays still from here: an event the editor's connection has already read must
    // be handled at the next idle call all the same.
    spinUntil ([&] { return traffic.count ('e', density) > 0; }, 10000);
    spin (200);
    const int densityWrites = traffic.count ('w', density);
    size_t firstWrite = traffic.items.size(), lastWrite = 0, begin = traffic.items.size(), end = 0;
    for (size_t i = 0; i < traffic.items.size(); ++i)
    {
        const auto& it = traffic.items[i];
        if (it.port != density)
            continue;
        if (it.kind == 'w')
            firstWrite = std::min (firstWrite, i), lastWrite = i;
        else if (it.kind == 'b')
            begin = std::min (begin, i);
        else
            end = i;
    }
    const float written = densityWrites > 0 ? [&] {
        float v = 0.0f;
        for (const auto& it : traffic.items)
            if (it.kind == 'w' && it.port == density)
                v = it.value;
        return v;
    }() : 0.0f;
    const bool gesture = densityWrites > 0 && begin < firstWrite && end > lastWrite;
    report (echoed == 0 && writesWhileHeld > 0 && written > 0.55f && gesture, "ui/knob",
            fmt ("Density dragged: %g writes (%g while held), last %.3g, inside a touch gesture: ", densityWrites,
                 writesWhileHeld, written)
                + (gesture ? "yes" : "no") + fmt ("; writes of a value the host set itself: %g", echoed));

    // The next-program button: every value the program sets reaches the host's ports.
    const size_t before = traffic.items.size();
    pointerTo (595, 25, 300);
    button (true, 150);
    button (false, 0);
    spinUntil ([&] { return traffic.count ('w', cutoff) > 0; }, 10000);
    spin (400);
    int programWrites = 0;
    float cutoffWritten = NAN;
    for (size_t i = before; i < traffic.items.size(); ++i)
        if (traffic.items[i].kind == 'w')
        {
            ++programWrites;
            if (traffic.items[i].port == cutoff)
                cutoffWritten = traffic.items[i].value;
        }
    // The host's ports now hold the plug-in's values: a fresh instance given them sounds the same.
    const std::vector<Event> keys { { 0, { 0x90, 40, 100 } }, { 12000, { 0x80, 40, 0 } } };
    const auto heard = dsp.play (24000, 960, 0.0f, false, keys);
    Instance fresh (48000.0, 4096);
    const uint32_t ports = lilv_plugin_get_num_ports (plugin);
    for (uint32_t i = 0; i < ports; ++i)
        fresh.portValues()[i] = dsp.portValues()[i];
    const auto want = fresh.play (24000, 960, 0.0f, false, keys);
    const float d = maxDifference (heard, want);
    report (programWrites > 0 && std::abs (cutoffWritten - 320.0f) < 0.01f && d <= 1e-6f, "ui/program",
            fmt ("\"Acid Squelch\" chosen in the editor: %g port writes, Cutoff written as %g (want 320); an instance given "
                 "the host's ports against the editor's: max difference %.3g",
                 programWrites, cutoffWritten, d));

    ui->cleanup (handle);
    lilv_free (library);
    lilv_free (bundle);
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return failures == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s PATH/Quillmor.lv2 PLUGIN_URI\n", argv[0]);
        return 2;
    }
    pluginUri = argv[2];
    // A state that a build of the days before the parameters' ports saved (lv2host/fixtures/).
    if (argc >= 4 && std::string (argv[3]).rfind ("--", 0) != 0)
        fixturePath = argv[3];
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

    if (argc >= 5 && std::string (argv[3]) == "--save-state")
        return saveStateFixture (argv[4]);
    if (argc >= 4 && std::string (argv[3]) == "--ui")
        return uiCheck();

    checkScalePoints();
    checkPortDescriptions();
    checkControlPorts();
    checkStateRoundTrip();
    checkHostileStates();
    checkPresetNameRoundTrip();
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
        checkHigherQualitiesInTime (rate);
        for (float mode : { 0.0f, 1.0f, 3.0f })
            checkIdleTime (rate, mode);
    }
    lilv_node_free (uri);
    lilv_node_free (bundleUri);
    lilv_world_free (world);
    std::printf ("%s\n", failures == 0 ? "all LV2 host checks passed" : "some LV2 host checks failed");
    return failures == 0 ? 0 : 1;
}
