// Saving and restoring the plug-in's state. A saved state is outside input:
// restoring any block of bytes must leave the plug-in valid and responsive.
#include "plugin/PluginProcessor.h"
#include <cstdlib>
#include <cstring>

namespace
{
constexpr juce::uint32 kMagic = 0x21324356;

// A saved state is one line of XML: an optional header, one element and a few dozen childless
// children, about 10 kB. Anything far beyond that never came from this plug-in.
constexpr size_t kMaxStateText = 1 << 20;
constexpr int kMaxXmlDepth = 8;

bool isXmlSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.'; // ASCII only: the parser's view of other letters is not worth mirroring
}

// Checks the text before the framework's recursive parser sees it, reading it the way that
// parser does: character data up to a '<'; a closing tag up to its first '>'; an opening tag as a
// name and name="value" pairs. Only the forms a saved state uses are accepted. Comments, CDATA,
// DOCTYPEs (which bring entities and external files), processing instructions other than the
// leading header, and malformed tags are refused rather than interpreted: each is a place where a
// scan and the parser could disagree about what is markup. Nesting is counted on real tags only.
bool xmlIsPlainAndShallow (const char* text, size_t len)
{
    if (len > kMaxStateText)
        return false;
    size_t i = 0;
    while (i < len && isXmlSpace (text[i]))
        ++i;
    if (len - i >= 5 && std::memcmp (text + i, "<?xml", 5) == 0)
    {
        const char* end = static_cast<const char*> (memmem (text + i, len - i, "?>", 2));
        if (end == nullptr)
            return false;
        i = (size_t) (end - text) + 2;
    }

    int depth = 0;
    while (i < len)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (++i >= len)
            return false;
        if (text[i] == '/')
        {
            const void* end = std::memchr (text + i, '>', len - i);
            if (end == nullptr)
                return false;
            i = (size_t) (static_cast<const char*> (end) - text) + 1;
            --depth;
            continue;
        }
        if (! isNameChar (text[i]))
            return false; // '<!', '<?', '< ' and the like
        while (i < len && isNameChar (text[i]))
            ++i;
        for (;;)
        {
            while (i < len && isXmlSpace (text[i]))
                ++i;
            if (i >= len)
                return false;
            if (text[i] == '>')
            {
                ++i;
                if (++depth > kMaxXmlDepth)
                    return false;
                break;
            }
            if (text[i] == '/')
            {
                if (i + 1 >= len || text[i + 1] != '>')
                    return false;
                i += 2;
                break;
            }
            if (! isNameChar (text[i]))
                return false;
            while (i < len && isNameChar (text[i]))
                ++i;
            while (i < len && isXmlSpace (text[i]))
                ++i;
            if (i >= len || text[i] != '=')
                return false;
            ++i;
            while (i < len && isXmlSpace (text[i]))
                ++i;
            if (i >= len || (text[i] != '"' && text[i] != '\''))
                return false;
            const void* close = std::memchr (text + i + 1, text[i], len - i - 1);
            if (close == nullptr)
                return false;
            i = (size_t) (static_cast<const char*> (close) - text) + 1;
        }
    }
    return true;
}

// The framework's XML-in-binary wrapper, read with every length and encoding checked.
std::unique_ptr<juce::XmlElement> unwrapState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kMagic)
        return {};
    const auto stored = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (stored <= 0)
        return {};
    const size_t len = (size_t) juce::jmin (sizeInBytes - 8, stored);
    const char* text = bytes + 8;
    // Cut at an embedded zero, as the framework's text reader would.
    const size_t textLen = strnlen (text, len);
    if (! juce::CharPointer_UTF8::isValidString (text, (int) textLen) || ! xmlIsPlainAndShallow (text, textLen))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) textLen));
}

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
} // namespace

void QuillmorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram, nullptr);
    state.setProperty ("seed", seed, nullptr);
    state.setProperty ("barsMode", wave.barsMode, nullptr);
    state.setProperty ("shape", juce::MemoryBlock (wave.shape, sizeof (wave.shape)).toBase64Encoding(), nullptr);
    state.setProperty ("barsData", juce::MemoryBlock (wave.barsData, sizeof (wave.barsData)).toBase64Encoding(), nullptr);
    state.setProperty ("pattern", juce::MemoryBlock (&pattern, sizeof (pattern)).toBase64Encoding(), nullptr);
    destData.reset();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuillmorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = unwrapState (data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid())
        return;
    // Keep the tree's type what the value-tree state was built with, so the next save
    // writes a root the framework expects.
    juce::ValueTree tree (apvts.state.getType());
    tree.copyPropertiesAndChildrenFrom (loaded, nullptr);

    currentProgram = intAttribute (tree, "program", 0);
    seed = intAttribute (tree, "seed", 1);
    wave.barsMode = intAttribute (tree, "barsMode", 0) != 0 || tree.getProperty ("barsMode").toString().trim().equalsIgnoreCase ("true");

    decodeBlockText (tree.getProperty ("shape"), wave.shape, sizeof (wave.shape));
    decodeBlockText (tree.getProperty ("barsData"), wave.barsData, sizeof (wave.barsData));
    // The drawn forms' invariants: samples in [-1, 1], bars in [0, 1].
    for (auto& v : wave.shape)
        v = (v >= -1.0f && v <= 1.0f) ? v : (v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : 0.0f));
    for (auto& v : wave.barsData)
        v = (v >= 0.0f && v <= 1.0f) ? v : (v > 1.0f ? 1.0f : 0.0f);

    // Parameter values are read as numbers here, with the C library: the framework's own
    // string-to-number reader overflows a signed int on a long exponent ("1e99999999999").
    // (The framework matches parameters to children by their "id" alone, whatever the element.)
    for (auto child : tree)
        if (const auto v = child.getProperty ("value"); v.isString())
            child.setProperty ("value", std::strtod (v.toString().toRawUTF8(), nullptr), nullptr);

    apvts.replaceState (tree);
    // A stored value outside what a parameter can hold (NaN) falls back to the default.
    for (auto* p : getParameters())
        if (! std::isfinite (p->getValue()))
            p->setValueNotifyingHost (p->getDefaultValue());

    rebuildWave();
    regenRequested.store (false);

    qm::Pattern loadedPattern;
    if (decodeBlockText (tree.getProperty ("pattern"), &loadedPattern, sizeof (loadedPattern))
        && qm::repairPattern (loadedPattern))
        pattern = loadedPattern;
    else
        pattern = qm::generate (genParams());
    publishPattern();
}
