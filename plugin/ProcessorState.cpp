// Saving and restoring the plug-in's state. A saved state is outside input:
// restoring any block of bytes must leave the plug-in valid and responsive.
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryPresets.h"
#include "plugin/PresetLibrary.h"
#include "plugin/StateReader.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace
{
// Reads the framework's memory-block text only when it announces exactly the expected size,
// so a forged size can never make it allocate.
bool decodeBlockText (const juce::var& v, void* dest, size_t expected)
{
    if (! v.isString())
        return false;
    const auto text = v.toString();
    const int dot = text.indexOfChar ('.');
    if (dot <= 0)
        return false;
    const auto count = text.substring (0, dot);
    if (! count.containsOnly ("0123456789") || count.length() > 9 || (size_t) count.getIntValue() != expected)
        return false;
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text) || block.getSize() != expected)
        return false;
    std::memcpy (dest, block.getData(), expected);
    return true;
}

// Integer attribute, clamped to int32 (the framework's own parser overflows on the extremes).
int32_t intAttribute (const juce::ValueTree& tree, const char* name, int32_t fallback)
{
    const auto v = tree.getProperty (name);
    if (v.isVoid())
        return fallback;
    if (v.isInt() || v.isBool())
        return (int32_t) (int) v;
    const auto s = v.toString().trim().toStdString();
    const long long parsed = std::strtoll (s.c_str(), nullptr, 10);
    return (int32_t) juce::jlimit ((long long) INT32_MIN, (long long) INT32_MAX, parsed);
}

// The wave a state holds, with the drawn forms' invariants: samples in [-1, 1], bars in [0, 1].
qm::WaveData readWave (const juce::ValueTree& loaded)
{
    qm::WaveData w;
    qm::initWaveData (w);
    w.barsMode = intAttribute (loaded, "barsMode", 0) != 0 || loaded.getProperty ("barsMode").toString().trim().equalsIgnoreCase ("true");
    decodeBlockText (loaded.getProperty ("shape"), w.shape, sizeof (w.shape));
    decodeBlockText (loaded.getProperty ("barsData"), w.barsData, sizeof (w.barsData));
    for (auto& v : w.shape)
        v = (v >= -1.0f && v <= 1.0f) ? v : (v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : 0.0f));
    for (auto& v : w.barsData)
        v = (v >= 0.0f && v <= 1.0f) ? v : (v > 1.0f ? 1.0f : 0.0f);
    return w;
}

// Parameter values by ID as text. The last child with an ID wins, whatever its element name, as
// in the framework's own reader.
std::unordered_map<std::string, std::string> storedValues (const juce::ValueTree& loaded)
{
    std::unordered_map<std::string, std::string> stored;
    for (const auto& child : loaded)
        if (child.hasProperty ("id") && child.hasProperty ("value"))
            stored[child.getProperty ("id").toString().toStdString()] = child.getProperty ("value").toString().toStdString();
    return stored;
}

// A parameter's value from the stored text, or its default. Read with the C library (the
// framework's reader overflows on "1e99999999999"); NaN is no value at all, anything else,
// infinities included, is held to the range.
double storedValue (const juce::RangedAudioParameter& p, const std::unordered_map<std::string, std::string>& stored)
{
    double value = p.convertFrom0to1 (p.getDefaultValue());
    if (const auto it = stored.find (p.getParameterID().toStdString()); it != stored.end())
    {
        const double v = std::strtod (it->second.c_str(), nullptr);
        const auto& range = p.getNormalisableRange();
        if (! std::isnan (v))
            value = juce::jlimit ((double) range.start, (double) range.end, v);
    }
    return value;
}
} // namespace

namespace
{
// The waiting A/B sound's wave, stored byte for byte (its sizes are the wave's own).
struct WaveRecord
{
    float shape[qm::kShapeSize];
    float barsData[qm::kNumBars];
    int32_t barsMode;
};

// A parameter's default as a value in its own units.
float defaultValueOf (const juce::AudioProcessorValueTreeState& apvts, int index)
{
    if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (qm::paramId (index))))
        return p->convertFrom0to1 (p->getDefaultValue());
    return 0.0f;
}
} // namespace

// The waiting A/B sound as parameter ID=value pairs and its wave, so that a sound saved before a
// parameter existed loads with that parameter at its default and loses nothing else. (It was a
// record of the parameters in host order, read only at its exact size: one more parameter would
// have dropped every saved A/B sound.)
void QuillmorProcessor::writeWaitingSound (juce::ValueTree& state, const SoundRecord& sound)
{
    juce::String pairs;
    for (int i = 0; i < qm::kNumParams; ++i)
        pairs << (i > 0 ? " " : "") << qm::paramId (i) << "=" << juce::String (sound.params[i], 9);
    state.setProperty ("abSound", pairs, nullptr);
    WaveRecord w;
    std::copy (std::begin (sound.shape), std::end (sound.shape), w.shape);
    std::copy (std::begin (sound.barsData), std::end (sound.barsData), w.barsData);
    w.barsMode = sound.barsMode;
    state.setProperty ("abWave", juce::MemoryBlock (&w, sizeof w).toBase64Encoding(), nullptr);
}

bool QuillmorProcessor::readWaitingSound (const juce::ValueTree& loaded, SoundRecord& sound) const
{
    for (int i = 0; i < qm::kNumParams; ++i)
        sound.params[i] = defaultValueOf (apvts, i);
    if (loaded.hasProperty ("abSound"))
    {
        WaveRecord w;
        if (! decodeBlockText (loaded.getProperty ("abWave"), &w, sizeof w))
            return false;
        std::copy (std::begin (w.shape), std::end (w.shape), sound.shape);
        std::copy (std::begin (w.barsData), std::end (w.barsData), sound.barsData);
        sound.barsMode = w.barsMode;
        // Unknown IDs (a later version's) are passed over; a value that is no number is the default.
        const auto pairs = juce::StringArray::fromTokens (loaded.getProperty ("abSound").toString(), " ", "");
        for (const auto& pair : pairs)
        {
            const auto id = pair.upToFirstOccurrenceOf ("=", false, false);
            for (int i = 0; i < qm::kNumParams; ++i)
                if (id == qm::paramId (i))
                {
                    const auto text = pair.fromFirstOccurrenceOf ("=", false, false);
                    char* end = nullptr;
                    const double v = std::strtod (text.toRawUTF8(), &end);
                    if (end != nullptr && *end == 0 && text.isNotEmpty() && std::isfinite (v))
                        sound.params[i] = (float) v;
                }
        }
        return true;
    }
    // The first saved form: the parameters in host order, then the wave. Parameters are only
    // ever added after the others, so a record of fewer holds the first ones.
    struct Legacy
    {
        float params[52];
        WaveRecord wave;
    };
    static_assert (sizeof (Legacy) == 52 * sizeof (float) + sizeof (WaveRecord));
    static_assert (qm::kNumParams >= 52);
    Legacy old;
    if (! decodeBlockText (loaded.getProperty ("abOther"), &old, sizeof old))
        return false;
    std::copy (std::begin (old.params), std::end (old.params), sound.params);
    std::copy (std::begin (old.wave.shape), std::end (old.wave.shape), sound.shape);
    std::copy (std::begin (old.wave.barsData), std::end (old.wave.barsData), sound.barsData);
    sound.barsMode = old.wave.barsMode;
    return true;
}

namespace
{
// A riff slot as the state stores it.
struct SlotRecord
{
    qm::Pattern pattern;
    int32_t seed;
    float gen[qm::RiffSnapshot::kGenSettings];
};
juce::Identifier slotAttribute (int index) { return juce::String ("slot") + juce::String::charToString ((juce::juce_wchar) ('A' + index)); }
} // namespace

void QuillmorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = stateTree (juce::String::fromUTF8 (userPreset().name.c_str()), presetEdited.load()).createXml())
        copyXmlToBinary (*xml, destData);
}

juce::MemoryBlock QuillmorProcessor::presetState (const std::string& name)
{
    auto tree = stateTree (juce::String::fromUTF8 (qm::PresetLibrary::cleanName (name).c_str()), false); // a preset is its own unchanged sound
    tree.removeProperty ("quality", nullptr); // the instance's, not the sound's
    juce::MemoryBlock block;
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, block);
    return block;
}

juce::ValueTree QuillmorProcessor::stateTree (const juce::String& presetName, bool edited)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram, nullptr);
    state.setProperty ("seed", riffSession.seed(), nullptr);
    const auto& wave = waveSession.data();
    state.setProperty ("barsMode", wave.barsMode, nullptr);
    state.setProperty ("shape", juce::MemoryBlock (wave.shape, sizeof (wave.shape)).toBase64Encoding(), nullptr);
    state.setProperty ("barsData", juce::MemoryBlock (wave.barsData, sizeof (wave.barsData)).toBase64Encoding(), nullptr);
    // A setting the host moved since the last tick already plays (the audio thread made its riff at
    // once): the state holds that riff, not the one the timer has yet to replace.
    const qm::Pattern saved = riffSession.riffToSave (regenRequested.load());
    state.setProperty ("pattern", juce::MemoryBlock (&saved, sizeof (saved)).toBase64Encoding(), nullptr);
    // Each slot only when used, so that states without slots keep their bytes.
    for (int i = 0; i < qm::RiffSession::kNumSlots; ++i)
        if (const auto& slot = riffSession.slot (i); slot.used)
        {
            SlotRecord r;
            r.pattern = slot.pattern;
            r.seed = slot.seed;
            std::copy (std::begin (slot.gen), std::end (slot.gen), r.gen);
            state.setProperty (slotAttribute (i), juce::MemoryBlock (&r, sizeof r).toBase64Encoding(), nullptr);
        }
    if (const auto locks = riffSession.locks(); locks != 0) // only when used: states without locks keep their bytes
        state.setProperty ("locks", juce::String::toHexString ((juce::int64) locks), nullptr);
    if (midiOnly.load()) // only when set, for the same reason
        state.setProperty ("midiOutOnly", 1, nullptr);
    if (const int q = qualityMode.load(); q != 0) // only when not Standard, for the same reason
        state.setProperty ("quality", q, nullptr);
    // The preset in use only when it is a user preset or was changed, for the same reason.
    if (presetName.isNotEmpty())
        state.setProperty ("presetName", presetName, nullptr);
    if (edited)
        state.setProperty ("presetEdited", 1, nullptr);
    if (compare.used()) // A/B only once B was used, for the same reason
    {
        state.setProperty ("abActive", compare.active(), nullptr);
        writeWaitingSound (state, compare.waiting());
    }
    return state;
}

void QuillmorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes > 0)
        restoreState (data, (size_t) sizeInBytes);
}

std::string QuillmorProcessor::restoreState (const void* data, size_t sizeInBytes) { return restore (data, sizeInBytes, false, {}); }

std::string QuillmorProcessor::restore (const void* data, size_t sizeInBytes, bool asStep, const std::string& file)
{
    const auto read = qm::readStateBlock (data, sizeInBytes);
    if (! read.accepted())
        return read.error;
    const auto& loaded = read.tree;

    // Everything is read and checked before anything changes, and what the state does not hold
    // takes its default: the result depends on the state alone, never on what was loaded before.
    const int32_t newProgram = intAttribute (loaded, "program", 0);
    const int32_t newSeed = intAttribute (loaded, "seed", 1);
    // Slots: a record that decodes to its exact size and holds a valid riff, or an empty slot.
    std::array<qm::RiffSlot, qm::RiffSession::kNumSlots> newSlots;
    for (int i = 0; i < qm::RiffSession::kNumSlots; ++i)
    {
        SlotRecord r;
        if (decodeBlockText (loaded.getProperty (slotAttribute (i)), &r, sizeof r) && qm::repairPattern (r.pattern))
        {
            auto& slot = newSlots[(size_t) i];
            slot.used = true;
            slot.pattern = r.pattern;
            slot.seed = r.seed;
            std::copy (std::begin (r.gen), std::end (r.gen), slot.gen); // ranges are applied on recall
        }
    }
    // Step locks: up to 64 bits as hex; anything else locks nothing.
    uint64_t newLocks = 0;
    {
        const auto text = loaded.getProperty ("locks").toString().trim();
        if (text.isNotEmpty() && text.length() <= 16 && text.containsOnly ("0123456789abcdefABCDEF"))
            newLocks = (uint64_t) text.getHexValue64();
    }
    const qm::WaveData newWave = readWave (loaded);

    // The parameter tree is rebuilt from the known IDs only, so nothing else a state carries is
    // kept and saved again: a state saved from an accepted one is always accepted too. Values are
    // read with the C library (the framework's reader overflows on "1e99999999999"); the last
    // child with an ID wins, whatever its element name, as in the framework's own reader.
    const auto stored = storedValues (loaded);
    // Children in the order the framework keeps them, so that a restored state saves as it was.
    juce::ValueTree tree (apvts.state.getType());
    for (const auto& current : apvts.copyState())
    {
        const auto id = current.getProperty ("id").toString();
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));
        if (p == nullptr)
            continue;
        const double value = storedValue (*p, stored);
        juce::ValueTree child (current.getType());
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    }

    // A/B: the waiting sound, when the state holds one whole; clamped when it is applied.
    SoundRecord other;
    const bool compared = readWaitingSound (loaded, other);
    compare.restore (compared, intAttribute (loaded, "abActive", 0), other);

    currentProgram = newProgram;
    // A name is only shown: held to a length a header can show.
    setUserPreset (loaded.getProperty ("presetName").toString().toStdString(), file);
    midiOnly.store (intAttribute (loaded, "midiOutOnly", 0) == 1);
    // The quality is the instance's, not the sound's: a preset leaves it as it is.
    if (! asStep)
    {
        qualityMode.store (juce::jlimit (0, kNumQualities - 1, intAttribute (loaded, "quality", 0)));
        reportLatency();
    }
    apvts.replaceState (tree);
    waveSession.replace (newWave);
    regenRequested.store (false);

    // A riff the state does not hold, or holds damaged, is made from the settings; a restored
    // session is where the history starts.
    qm::Pattern loadedPattern;
    const bool hasRiff = decodeBlockText (loaded.getProperty ("pattern"), &loadedPattern, sizeof (loadedPattern))
                         && qm::repairPattern (loadedPattern);
    presetEdited.store (intAttribute (loaded, "presetEdited", 0) == 1); // after the parameters, which set it
    waitingSoundEdited = true;
    riffSession.restore (hasRiff ? &loadedPattern : nullptr, newSeed, newLocks, newSlots, ! asStep);
    if (asStep)
        riffSession.commit();
    return {};
}

// --- A/B compare -----------------------------------------------------------------

SoundRecord QuillmorProcessor::currentSound() const
{
    SoundRecord r;
    for (int i = 0; i < qm::kNumParams; ++i)
        r.params[i] = raw[(size_t) i]->load();
    const auto& w = waveSession.data();
    std::copy (std::begin (w.shape), std::end (w.shape), r.shape);
    std::copy (std::begin (w.barsData), std::end (w.barsData), r.barsData);
    r.barsMode = w.barsMode ? 1 : 0;
    return r;
}

void QuillmorProcessor::applySound (const SoundRecord& r)
{
    for (int i = 0; i < qm::kNumParams; ++i)
        if (SoundCompare::isSoundParam (qm::paramId (i)))
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (qm::paramId (i))))
            {
                // From a saved state too: held to the range, and NaN is no value.
                const auto& range = p->getNormalisableRange();
                const float v = std::isnan (r.params[i]) ? raw[(size_t) i]->load() : juce::jlimit (range.start, range.end, r.params[i]);
                if (raw[(size_t) i]->load() != v)
                    p->setValueNotifyingHost (qm::exactNormalised (*p, v));
            }
    qm::WaveData w;
    for (int k = 0; k < qm::kShapeSize; ++k)
        w.shape[k] = r.shape[k] >= -1.0f && r.shape[k] <= 1.0f ? r.shape[k] : (r.shape[k] > 1.0f ? 1.0f : (r.shape[k] < -1.0f ? -1.0f : 0.0f));
    for (int k = 0; k < qm::kNumBars; ++k)
        w.barsData[k] = r.barsData[k] >= 0.0f && r.barsData[k] <= 1.0f ? r.barsData[k] : (r.barsData[k] > 1.0f ? 1.0f : 0.0f);
    w.barsMode = r.barsMode != 0;
    waveSession.replace (w);
    riffSession.commit();
}

void QuillmorProcessor::compareSound (int slot)
{
    const bool edited = presetEdited.load(), firstB = slot == 1 && ! compare.used();
    if (const auto* next = compare.switchTo (slot, currentSound()))
    {
        applySound (*next);
        // The sound that comes back is as edited as it was when it left (B starts as A is now).
        presetEdited.store (firstB ? edited : waitingSoundEdited.load());
        waitingSoundEdited = edited;
    }
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::copySound (int from)
{
    const bool edited = presetEdited.load();
    const bool intoActive = from >= 0 && from <= 1 && 1 - from == compare.active();
    if (const auto* next = compare.copy (from, currentSound()))
        applySound (*next);
    if (intoActive)
        presetEdited.store (waitingSoundEdited.load());
    else if (from == compare.active())
        waitingSoundEdited = edited;
    notifyNonParameterStateChanged();
}

std::string QuillmorProcessor::loadPreset (const juce::MemoryBlock& state, bool keepRiff, const std::string& file)
{
    if (! keepRiff)
        return restore (state.getData(), state.getSize(), true, file);
    const auto read = qm::readStateBlock (state.getData(), state.getSize());
    if (! read.accepted())
        return read.error;
    // Only the sound: the riff's own settings, its groove and how it plays stay as they are, so
    // nothing asks for a new riff.
    const auto stored = storedValues (read.tree);
    const qm::WaveData newWave = readWave (read.tree);
    for (int i = 0; i < qm::kNumParams; ++i)
        if (SoundCompare::isSoundParam (qm::paramId (i)))
            if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (qm::paramId (i))))
            {
                const float value = (float) storedValue (*p, stored);
                if (raw[(size_t) i]->load() != value)
                    p->setValueNotifyingHost (qm::exactNormalised (*p, value));
            }
    waveSession.replace (newWave);
    setUserPreset (read.tree.getProperty ("presetName").toString().toStdString(), file);
    presetEdited.store (false);
    waitingSoundEdited = true;
    riffSession.commit();
    return {};
}

QuillmorProcessor::UserPreset QuillmorProcessor::userPreset() const
{
    const std::lock_guard<std::mutex> hold (userPresetLock);
    return userPresetValue;
}

void QuillmorProcessor::setUserPreset (const std::string& name, const std::string& file)
{
    UserPreset p;
    p.name = qm::PresetLibrary::cleanName (name);
    p.file = p.name.empty() ? std::string() : file;
    const std::lock_guard<std::mutex> hold (userPresetLock);
    userPresetValue = std::move (p);
}

QuillmorProcessor::PresetInUse QuillmorProcessor::presetInUse() const
{
    PresetInUse p;
    const auto preset = userPreset();
    p.user = ! preset.name.empty();
    p.program = currentProgram;
    p.name = p.user ? preset.name : qm::presets()[(size_t) juce::jlimit (0, (int) qm::presets().size() - 1, (int) currentProgram)].name;
    p.file = preset.file;
    p.edited = presetEdited.load();
    return p;
}

void QuillmorProcessor::presetRenamed (const std::string& name, const std::string& file)
{
    setUserPreset (name, file);
    riffSession.commit(); // undo and redo show the name each step had
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::presetDeleted()
{
    setUserPreset (userPreset().name, {});
    presetEdited.store (true);
    notifyNonParameterStateChanged();
}

void QuillmorProcessor::presetSaved (const std::string& name, const std::string& file)
{
    setUserPreset (name, file);
    presetEdited.store (false);
    waitingSoundEdited = true;
    riffSession.commit(); // undo and redo show the name each step had
    notifyNonParameterStateChanged();
}
