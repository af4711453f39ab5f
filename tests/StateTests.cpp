#include "ProcessorTestUtil.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <pthread.h>
#include <random>

using namespace testutil;

namespace
{
juce::MemoryBlock saveState (QuillmorProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

juce::String stateText (const juce::MemoryBlock& b) { return juce::String::fromUTF8 ((const char*) b.getData() + 8, (int) b.getSize() - 9); }

juce::MemoryBlock wrap (const juce::String& xml)
{
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), b);
    return b;
}

// Any text in the framework's state wrapper, byte for byte, without parsing it first.
juce::MemoryBlock wrapText (const juce::String& text)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out (b, false);
    out.writeInt ((int) 0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    out.flush();
    return b;
}

// The same attribute removed or replaced in a saved state's text.
juce::String withAttribute (juce::String xml, const juce::String& name, const juce::String& value)
{
    auto e = juce::parseXML (xml);
    if (value.isEmpty())
        e->removeAttribute (name);
    else
        e->setAttribute (name, value);
    return e->toString (juce::XmlElement::TextFormat().singleLine());
}

// The state's text with one parameter's stored value replaced; the parameter must be there.
juce::String withParamValue (const juce::String& xml, const char* id, const juce::String& value)
{
    auto e = juce::parseXML (xml);
    juce::XmlElement* param = nullptr;
    for (auto* group : e->getChildIterator())
        for (auto* child : group->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                param = child;
    if (param == nullptr)
        for (auto* child : e->getChildIterator())
            if (child->getStringAttribute ("id") == id)
                param = child;
    EXPECT_NE (param, nullptr) << id;
    if (param != nullptr)
        param->setAttribute ("value", value);
    return e->toString (juce::XmlElement::TextFormat().singleLine());
}

std::vector<float> renderSome (QuillmorProcessor& p, int blocks)
{
    p.prepareToPlay (48000, 256);
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, 256);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
        p.processBlock (buf, midi);
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 256);
    }
    return out;
}

void expectValidAndPlayable (QuillmorProcessor& p)
{
    ASSERT_TRUE (qm::patternIsValid (p.riff().pattern));
    for (float v : p.wave().data().shape)
        ASSERT_TRUE (v >= -1.0f && v <= 1.0f);
    for (float v : renderSome (p, 4))
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 1.0f);
}
} // namespace

TEST (State, RoundTripIntoAFreshInstance)
{
    QuillmorProcessor a;
    setParam (a, qm::ID::cutoff, 1234.0f);
    setParam (a, qm::ID::style, 9);
    a.runTimerTick();
    a.wave().setBarsMode (true);
    a.wave().drawData().shape[7] = 0.123f;
    a.riff().mutate();
    const auto saved = saveState (a);

    QuillmorProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (samePattern (a.riff().pattern, b.riff().pattern));
    EXPECT_EQ (a.riff().seed(), b.riff().seed());
    EXPECT_TRUE (b.wave().data().barsMode);
    EXPECT_EQ (0, std::memcmp (a.wave().data().shape, b.wave().data().shape, sizeof (a.wave().data().shape)));
    EXPECT_EQ (0, std::memcmp (a.wave().data().barsData, b.wave().data().barsData, sizeof (a.wave().data().barsData)));
    for (int i = 0; i < qm::kNumParams; ++i)
        EXPECT_EQ (a.param (qm::paramId (i)), b.param (qm::paramId (i))) << qm::paramId (i);
    const auto soundA = renderSome (a, 40), soundB = renderSome (b, 40);
    EXPECT_EQ (soundA, soundB); // the two instances sound the same
    EXPECT_GT (*std::max_element (soundB.begin(), soundB.end()), 0.01f);
    // Save -> restore -> save gives identical bytes.
    EXPECT_EQ (saved, saveState (b));
    b.runTimerTick(); // the restore's parameter changes must not regenerate the riff
    EXPECT_TRUE (samePattern (a.riff().pattern, b.riff().pattern));
}

// A host may save between its change of a riff setting and the message thread's next tick: the
// state holds the riff that plays from that change on (locked steps kept), not the one before it.
TEST (State, SavedBeforeTheTickHoldsTheRiffThatPlays)
{
    QuillmorProcessor a;
    a.riff().toggleLock (2);
    const qm::Pattern before = a.riff().pattern;
    setParam (a, qm::ID::style, 11);
    setParam (a, qm::ID::density, 0.9f);
    const auto saved = saveState (a); // no tick yet
    a.runTimerTick();
    ASSERT_FALSE (samePattern (a.riff().pattern, before));

    QuillmorProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (samePattern (a.riff().pattern, b.riff().pattern));
    EXPECT_EQ (0, std::memcmp (&b.riff().pattern.steps[2], &before.steps[2], sizeof (qm::Step)));
}

TEST (State, WrapperLayoutAndEncoding)
{
    QuillmorProcessor p;
    const auto b = saveState (p);
    const auto* bytes = (const juce::uint8*) b.getData();
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);
    const auto text = stateText (b);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto e = juce::parseXML (text);
    ASSERT_EQ (e->getTagName(), "PARAMS");
    const char* order[] = { "program", "seed", "barsMode", "shape", "barsData", "pattern" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (e->getAttributeName (i), order[i]);
    EXPECT_EQ (e->getStringAttribute ("program"), "0");
    EXPECT_EQ (e->getStringAttribute ("seed"), "1");
    EXPECT_EQ (e->getStringAttribute ("barsMode"), "0");
    EXPECT_TRUE (e->getStringAttribute ("shape").startsWith ("2048."));
    EXPECT_TRUE (e->getStringAttribute ("barsData").startsWith ("128."));
    EXPECT_TRUE (e->getStringAttribute ("pattern").startsWith ("1556."));
    EXPECT_EQ (e->getStringAttribute ("shape").length(), 5 + (2048 * 8 + 5) / 6);
    EXPECT_EQ (e->getNumChildElements(), 52);
}

TEST (State, MissingPatternRegeneratesTheSameRiffEveryTime)
{
    QuillmorProcessor a;
    setParam (a, qm::ID::style, 7);
    a.riff().setSeed (4242);
    a.riff().regenerate();
    const auto text = withAttribute (stateText (saveState (a)), "pattern", {});
    const auto block = wrap (text);
    for (int round = 0; round < 2; ++round)
    {
        QuillmorProcessor b;
        b.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (samePattern (b.riff().pattern, a.riff().pattern));
        EXPECT_EQ (b.riff().seed(), 4242);
    }
}

// A restore depends on the state alone: what it lacks or cannot be read takes its default, never
// what the previous state left behind.
TEST (State, MissingPartsTakeTheirDefaultsNotThePreviousState)
{
    QuillmorProcessor fresh;
    QuillmorProcessor a;
    a.wave().drawData().barsMode = true;
    const auto text = stateText (saveState (a));

    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "shape of 2047 bytes", withAttribute (text, "shape", juce::MemoryBlock (2047, true).toBase64Encoding()) },
        { "no shape or bars", withAttribute (withAttribute (text, "shape", {}), "barsData", {}) },
        { "no parameters", juce::String ("<PARAMS barsMode=\"1\"/>") },
    };
    for (const auto& c : cases)
    {
        QuillmorProcessor b;
        b.wave().applyPreset (3);
        b.wave().drawData().shape[3] = 0.5f;
        b.wave().drawData().barsData[2] = 0.0f;
        b.setParam (qm::ID::cutoff, 5000.0f);
        b.setParam (qm::ID::lfoDiv, 6.0f);
        const float previewBefore = b.wave().preview()[10];
        const auto block = wrap (c.text);
        ASSERT_EQ (b.restoreState (block.getData(), block.getSize()), "") << c.what;
        EXPECT_EQ (std::vector<float> (b.wave().data().shape, b.wave().data().shape + 512), std::vector<float> (fresh.wave().data().shape, fresh.wave().data().shape + 512)) << c.what;
        EXPECT_EQ (std::vector<float> (b.wave().data().barsData, b.wave().data().barsData + 32), std::vector<float> (fresh.wave().data().barsData, fresh.wave().data().barsData + 32)) << c.what;
        EXPECT_TRUE (b.wave().data().barsMode) << c.what;
        EXPECT_NE (previewBefore, b.wave().preview()[10]) << c.what; // the tables were rebuilt from the bars now in force
        EXPECT_NEAR (b.param (qm::ID::cutoff), 900.0f, 0.01f) << c.what;
        EXPECT_EQ (b.param (qm::ID::lfoDiv), 3.0f) << c.what;
    }
}

TEST (State, UnreadableBlocksChangeNothing)
{
    QuillmorProcessor p;
    p.setCurrentProgram (5);
    const auto before = saveState (p);
    const auto good = saveState (p);
    std::vector<juce::MemoryBlock> bad;
    bad.emplace_back (good.getData(), 8);
    bad.emplace_back (good.getData(), 3);
    juce::MemoryBlock wrongMagic (good);
    ((char*) wrongMagic.getData())[0] = 0x57;
    bad.push_back (wrongMagic);
    juce::MemoryBlock zeroLength (good);
    juce::ByteOrder::littleEndianInt (zeroLength.getData());
    ((juce::uint32*) zeroLength.getData())[1] = 0;
    bad.push_back (zeroLength);
    juce::MemoryBlock negative (good);
    ((juce::uint32*) negative.getData())[1] = 0x80000000u;
    bad.push_back (negative);
    juce::MemoryBlock notXml (good);
    std::memcpy ((char*) notXml.getData() + 8, "not xml at all", 14);
    bad.push_back (notXml);
    for (const auto& b : bad)
    {
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (p.getCurrentProgram(), 5);
        EXPECT_EQ (saveState (p), before);
    }
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (saveState (p), before);
}

TEST (State, WildFieldsAreRepairedOrRegenerated)
{
    QuillmorProcessor a;
    const auto text = stateText (saveState (a));

    qm::Pattern wild = a.riff().pattern;
    wild.steps[2] = { 9, 3, 200, 0, 5, 1, -40, 1000, 2.0f };
    const auto repaired = withAttribute (text, "pattern", juce::MemoryBlock (&wild, sizeof wild).toBase64Encoding());
    QuillmorProcessor b;
    auto block = wrap (repaired);
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (qm::patternIsValid (b.riff().pattern));
    EXPECT_EQ (b.riff().pattern.steps[2].degree, 5); // fields already valid are kept
    EXPECT_EQ (b.riff().pattern.steps[2].length, 1);
    EXPECT_EQ (b.riff().pattern.steps[2].lfoDiv, -1);

    wild.bars = 3; // cannot be trusted: the riff is regenerated from the restored settings
    auto regen = withAttribute (text, "pattern", juce::MemoryBlock (&wild, sizeof wild).toBase64Encoding());
    regen = withAttribute (regen, "seed", "77");
    block = wrap (regen);
    b.setStateInformation (block.getData(), (int) block.getSize());
    auto gp = b.riff().genParams();
    EXPECT_EQ (gp.seed, 77);
    EXPECT_TRUE (samePattern (b.riff().pattern, qm::generate (gp)));

    // Attributes of the wrong type or absurd sizes.
    auto odd = withAttribute (text, "seed", "banana");
    odd = withAttribute (odd, "program", "-2147483648");
    odd = withAttribute (odd, "barsMode", "maybe");
    odd = withAttribute (odd, "shape", "99999999999.AAAA");
    odd = withAttribute (odd, "barsData", "-5.AAAA");
    odd = withParamValue (odd, qm::ID::cutoff, "nan");
    ASSERT_TRUE (odd.contains ("value=\"nan\""));
    b.setParam (qm::ID::cutoff, 3000.0f); // so that keeping the old value would show
    block = wrap (odd);
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (b.riff().seed(), 0);
    EXPECT_EQ (b.getCurrentProgram(), INT32_MIN);
    EXPECT_EQ (b.getProgramName (b.getCurrentProgram()), "");
    EXPECT_NEAR (b.param (qm::ID::cutoff), 900.0f, 0.01f); // NaN is no value: the default, not the bottom of the range
    expectValidAndPlayable (b);
}

// States built to drive the framework's recursive XML parser thousands of levels deep, each
// hiding closing-tag look-alikes where a naive count of tags would see them. They must be
// refused without a crash, leaving the plug-in as it was.
TEST (State, CraftedNestingIsRefused)
{
    QuillmorProcessor p;
    p.setCurrentProgram (4);
    const auto before = saveState (p);
    const int N = 60000;
    auto times = [] (const char* s, int n) {
        juce::String r;
        r.preallocateBytes ((size_t) n * std::strlen (s));
        for (int i = 0; i < n; ++i)
            r << s;
        return r;
    };
    const auto opens = times ("<a>", N);
    const auto fakes = times ("</x>", N);
    const juce::String crafted[] = {
        "<r>" + opens,                                                // plain depth
        "<r v=\"" + fakes + "\">" + opens,                          // look-alikes in a double-quoted value
        "<r v='" + fakes + "'>" + opens,                              // ... single-quoted
        "<r><!--" + fakes + "-->" + opens,                            // ... in a comment
        "<r><![CDATA[" + fakes + "]]>" + opens,                       // ... in CDATA
        "<?pi " + fakes + "?><r>" + opens,                            // ... in a processing instruction
        "<r>" + times ("<a/>", N) + opens,                            // self-closing tags, then depth
        "<!DOCTYPE r [<!ENTITY e \"" + times ("&lt;a&gt;", 50) + "\">]><r>&e;</r>", // entities
        "<r v=\"1\"/" + fakes + ">" + opens,                        // a broken self-close
        "<r b\"c>" + opens + "\">",                                 // a quote where no value starts
    };
    for (const auto& text : crafted)
    {
        const auto b = wrapText (text);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (saveState (p), before) << text.substring (0, 40);
    }
}

namespace
{
juce::String repeated (const char* s, int n)
{
    juce::String r;
    r.preallocateBytes ((size_t) n * std::strlen (s));
    for (int i = 0; i < n; ++i)
        r << s;
    return r;
}

// Runs f on a thread with a small stack, as a host's worker thread may have.
void onSmallStack (size_t bytes, std::function<void()> f)
{
    pthread_attr_t attr;
    pthread_attr_init (&attr);
    pthread_attr_setstacksize (&attr, bytes);
    pthread_t thread;
    auto* job = new std::function<void()> (std::move (f));
    ASSERT_EQ (pthread_create (&thread, &attr, [] (void* arg) -> void* {
        std::unique_ptr<std::function<void()>> j (static_cast<std::function<void()>*> (arg));
        (*j)();
        return nullptr;
    }, job), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attr);
}
} // namespace

// Hostile texts, each refused whole with its reason and without a crash, leaving the plug-in as
// it was. The first few passed the old guard and drove the old recursive parser thousands of
// levels deep, or read past the end of the text.
TEST (State, HostileTextsAreRefusedWithAReason)
{
    QuillmorProcessor p;
    p.setCurrentProgram (4);
    const auto before = saveState (p);
    std::string manyAttributes ("<PARAMS"); // 90,000 attributes in under 1 MiB
    for (int i = 0; i < 90000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=''";
    manyAttributes += "/>";
    struct Case { const char* what; juce::String text; const char* reason; };
    const Case cases[] = {
        { "an entity running past its quote", "<PARAMS a=\"&\" b=';\">" + repeated ("<x>", 30000) + "'/>", "not well-formed" },
        { "a character reference eating the quote", "<PARAMS a=\"&#x\" b='\">" + repeated ("<x>", 30000) + "'/>", "not well-formed" },
        { "a text ending in &#x", "<PARAMS>&#x", "not well-formed" },
        { "an unknown entity", "<PARAMS a=\"&e;\"/>", "undefined entity" },
        { "real nesting", "<PARAMS>" + repeated ("<x>", 30000), "nested more than 4 deep" },
        { "a document type with entities", "<!DOCTYPE r [<!ENTITY e \"" + repeated ("&lt;a&gt;", 50) + "\">]><r>&e;</r>", "document type" },
        { "a processing instruction", "<?pi " + repeated ("</x>", 100) + "?><PARAMS/>", "processing instruction" },
        { "90,000 attributes", juce::String (manyAttributes), "more than 64 attributes" },
        { "an attribute of 70,000 bytes", "<PARAMS a=\"" + repeated ("A", 70000) + "\"/>", "over the limit of 65536" },
        { "too many elements", "<PARAMS>" + repeated ("<PARAM/>", 2000) + "</PARAMS>", "more than 1024 elements" },
        { "over 1 MiB of text", "<PARAMS>" + repeated ("<!-- padding -->", 70000) + "</PARAMS>", "over the limit of 1048576" },
        { "no element", "<!-- nothing -->", "no element" },
        { "two roots", "<PARAMS/><PARAMS/>", "junk after document element" },
    };
    for (const auto& c : cases)
    {
        const auto b = wrapText (c.text);
        std::string why;
        onSmallStack (512 * 1024, [&] { why = p.restoreState (b.getData(), b.getSize()); });
        EXPECT_NE (why.find (c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ (saveState (p), before) << c.what;
    }

    // A stored length past the block: only the block is read. Here the rest of a whole state lies
    // in the memory right after it, which a reader trusting the length would take.
    {
        QuillmorProcessor fresh;
        const auto whole = saveState (fresh);
        const size_t cut = 8 + (whole.getSize() - 9) / 2;
        std::vector<char> memory ((const char*) whole.getData(), (const char*) whole.getData() + whole.getSize());
        const auto why = p.restoreState (memory.data(), cut);
        EXPECT_NE (why, "") << "a block cut in the middle of its text loaded";
        EXPECT_EQ (saveState (p), before);
    }

    // The nesting limit, at it and one past it: four levels load, five are refused.
    {
        const auto atLimit = wrapText ("<PARAMS><a><b><c/></b></a></PARAMS>");
        EXPECT_EQ (p.restoreState (atLimit.getData(), atLimit.getSize()), "") << "nested 4 deep";
        const auto pastLimit = wrapText ("<PARAMS><a><b><c><d/></c></b></a></PARAMS>");
        const auto why = p.restoreState (pastLimit.getData(), pastLimit.getSize());
        EXPECT_NE (why.find ("nested more than 4 deep"), std::string::npos) << "nested 5 deep: " << why;
        ASSERT_EQ (p.restoreState (before.getData(), before.getSize()), "");
    }

    struct BlockCase { const char* what; juce::MemoryBlock block; const char* reason; };
    juce::MemoryBlock wrongMagic (before);
    ((char*) wrongMagic.getData())[0] = 0x57;
    juce::MemoryBlock negative (before);
    ((juce::uint32*) negative.getData())[1] = 0x80000000u;
    const BlockCase blocks[] = {
        { "8 bytes", juce::MemoryBlock (before.getData(), 8), "too short" },
        { "wrong magic", wrongMagic, "wrong magic number" },
        { "negative length", negative, "stored text length is -2147483648" },
    };
    for (const auto& c : blocks)
    {
        const auto why = p.restoreState (c.block.getData(), c.block.getSize());
        EXPECT_NE (why.find (c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ (saveState (p), before) << c.what;
    }
    // A real state still restores on the small stack.
    QuillmorProcessor other;
    other.setCurrentProgram (7);
    const auto good = saveState (other);
    std::string why = "not run";
    onSmallStack (512 * 1024, [&] { why = p.restoreState (good.getData(), good.getSize()); });
    EXPECT_EQ (why, "");
    EXPECT_EQ (saveState (p), good);
}

// Whatever state was accepted, the state saved from it is accepted again and restores to the
// same thing: nothing the plug-in writes can later be refused or lost.
TEST (State, AnAcceptedStateSavesToOneThatLoadsTheSame)
{
    QuillmorProcessor a;
    a.setCurrentProgram (11);
    const auto text = stateText (saveState (a));
    const auto body = text.fromFirstOccurrenceOf ("<PARAMS ", false, false);
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "60,000 escaped '<' in an attribute", "<PARAMS junk=\"" + repeated ("&lt;", 60000) + "\" " + body },
        { "a thousand foreign children", text.replace ("</PARAMS>", repeated ("<JUNK v=\"&amp;&#60;\"/>", 900) + "</PARAMS>") },
        { "comments and CDATA", text.replace ("<PARAM ", "<!-- x --><![CDATA[<a>]]><PARAM ") },
    };
    for (const auto& c : cases)
    {
        const auto in = wrapText (c.text);
        QuillmorProcessor b;
        ASSERT_EQ (b.restoreState (in.getData(), in.getSize()), "") << c.what;
        const auto once = saveState (b);
        EXPECT_LT (once.getSize(), 16384u) << c.what;
        QuillmorProcessor d;
        ASSERT_EQ (d.restoreState (once.getData(), once.getSize()), "") << c.what;
        EXPECT_EQ (saveState (d), once) << c.what;
        EXPECT_EQ (once, saveState (a)) << c.what; // what it does not know is not kept
    }
}

// A value that is not a number gives the parameter's default, not the bottom of its range.
TEST (State, NotANumberGivesTheDefault)
{
    QuillmorProcessor a;
    const auto text = stateText (saveState (a));
    struct Case { const char* id; float want; };
    const Case cases[] = { { qm::ID::lfoDiv, 3.0f }, { qm::ID::rootOct, 1.0f }, { qm::ID::cutoff, 900.0f }, { qm::ID::output, 0.0f } };
    for (const char* value : { "nan", "-nan", "NAN(123)" })
        for (const auto& c : cases)
        {
            auto xml = juce::parseXML (text);
            for (auto* child : xml->getChildIterator())
                if (child->getStringAttribute ("id") == c.id)
                    child->setAttribute ("value", value);
            QuillmorProcessor b;
            b.setParam (c.id, c.want + 1.0f);
            const auto block = wrap (xml->toString (juce::XmlElement::TextFormat().singleLine()));
            ASSERT_EQ (b.restoreState (block.getData(), block.getSize()), "");
            EXPECT_NEAR (b.param (c.id), c.want, 0.01f) << c.id << " = " << value;
        }
}

TEST (State, OtherWritersLayoutsStillLoad)
{
    // The same state written with a header, indentation and single quotes loads as the original.
    QuillmorProcessor a;
    a.setCurrentProgram (9);
    const auto saved = saveState (a);
    const auto xml = juce::parseXML (stateText (saved));
    ASSERT_NE (xml, nullptr);
    auto pretty = xml->toString(); // header and new lines
    pretty = pretty.replace ("id=\"cutoff\"", "id = 'cutoff'");
    QuillmorProcessor b;
    const auto block = wrapText (pretty);
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (saveState (b), saved);
}

// Found by the state fuzzer: a parameter value with a long exponent made the framework's number
// reader overflow a signed int (undefined behaviour, caught under UBSan).
TEST (State, ParameterValuesWithWildNumbersAreReadSafely)
{
    QuillmorProcessor a;
    const auto text = stateText (saveState (a));
    struct Case { const char* value; float cutoff; };
    const Case cases[] = {
        { "1e99999999999", 16000.0f },    // the fuzzer's find: clamped to the top of the range
        { "-1e99999999999", 30.0f },
        { "0.5e-99999999999", 30.0f },
        { "1200", 1200.0f },
        { "  1.2e3", 1200.0f },
        { "0x4B0", 1200.0f },             // hexadecimal, as the C library reads it
    };
    for (const auto& c : cases)
    {
        auto xml = juce::parseXML (text);
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == "cutoff")
            {
                child->setAttribute ("value", c.value);
                child->setTagName ("ANY"); // parameters are found by id, whatever the element's name
            }
        const auto block = wrap (xml->toString (juce::XmlElement::TextFormat().singleLine()));
        QuillmorProcessor b;
        b.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (b.param (qm::ID::cutoff), c.cutoff, 0.5f) << c.value;
        expectValidAndPlayable (b);
    }
}

// Many thousands of deterministic mutations of valid blocks, and random blocks: after each
// restore the processor renders finite audio and its riff meets every reader's invariants.
TEST (State, FuzzRestore)
{
    std::mt19937 rng (1234);
    QuillmorProcessor source;
    std::vector<juce::MemoryBlock> seeds;
    seeds.push_back (saveState (source));
    source.setCurrentProgram (6);
    source.wave().setBarsMode (true);
    seeds.push_back (saveState (source));

    QuillmorProcessor target;
    target.prepareToPlay (48000, 128);
    juce::AudioBuffer<float> buf (2, 128);
    for (int iter = 0; iter < 6000; ++iter)
    {
        juce::MemoryBlock b (seeds[(size_t) iter % seeds.size()]);
        auto* d = (juce::uint8*) b.getData();
        const int kind = iter % 7;
        const int edits = 1 + (int) (rng() % 8);
        if (kind == 6)
        {
            // Markup tricks spliced into the text: comments, CDATA, entities, quotes, nesting.
            static const char* const tricks[] = { "<!--", "-->", "<![CDATA[", "]]>", "<?pi ", "?>", "</x>", "<a>",
                                                  "<a/>", "\"", "'", "&lt;", "&#60;", "&e;", "<!DOCTYPE r [<!ENTITY e \"<a>\">]>",
                                                  "<a v=\"</x>\">", "<a><a><a><a><a><a><a><a><a><a>" };
            auto text = stateText (b);
            for (int e = 0; e < edits; ++e)
            {
                const int at = (int) (rng() % (unsigned) (text.length() + 1));
                text = text.substring (0, at) + tricks[rng() % (sizeof tricks / sizeof tricks[0])] + text.substring (at);
            }
            b = wrapText (text);
        }
        else if (kind == 5)
        {
            b.setSize (rng() % 3000, false);
            d = (juce::uint8*) b.getData();
            for (size_t i = 0; i < b.getSize(); ++i)
                d[i] = (juce::uint8) rng();
            if (b.getSize() > 8 && rng() % 2)
            {
                d[0] = 0x56; d[1] = 0x43; d[2] = 0x32; d[3] = 0x21;
            }
        }
        else
            for (int e = 0; e < edits; ++e)
            {
                const size_t at = rng() % b.getSize();
                switch (kind)
                {
                    case 0: d[at] = (juce::uint8) rng(); break;                           // byte flips
                    case 1: d[at] ^= (juce::uint8) (1u << (rng() % 8)); break;           // bit flips
                    case 2: b.setSize (at, false); d = (juce::uint8*) b.getData(); break; // truncation
                    case 3: ((juce::uint32*) d)[1] = (juce::uint32) rng(); break;       // length field
                    default: d[at] = (juce::uint8) "<>\"=./0123456789AZaz+ "[rng() % 22]; break; // text-like edits
                }
                if (b.getSize() == 0)
                    break;
            }
        target.setStateInformation (b.getData(), (int) b.getSize());
        ASSERT_TRUE (qm::patternIsValid (target.riff().pattern)) << "iteration " << iter;
        juce::MidiBuffer midi;
        if (iter % 50 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 30 + iter % 40, (juce::uint8) 100), 0);
        target.processBlock (buf, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (buf.getSample (ch, i)) && std::abs (buf.getSample (ch, i)) < 1.0f) << "iteration " << iter;
    }
    expectValidAndPlayable (target);
}

// The quality is the instance's: in the session only when not Standard (a Standard state keeps
// its bytes), restored into a fresh instance, held to its range when a state says more, and left
// as it is by a preset, whose file never holds it.
TEST (State, QualityIsTheInstancesOwn)
{
    QuillmorProcessor a;
    const auto standard = saveState (a);
    EXPECT_FALSE (stateText (standard).contains ("quality"));
    EXPECT_EQ (a.getLatencySamples(), 0);
    a.setQuality (2);
    EXPECT_EQ (a.getLatencySamples(), qm::BassEngine::latencyAt (48000.0, 2)) << "the limiter's lookahead, reported";
    const auto ultra = saveState (a);
    QuillmorProcessor b;
    ASSERT_EQ (b.restoreState (ultra.getData(), ultra.getSize()), "");
    EXPECT_EQ (b.quality(), 2);
    EXPECT_EQ (b.getLatencySamples(), a.getLatencySamples());
    EXPECT_EQ (renderSome (a, 8), renderSome (b, 8));
    b.prepareToPlay (96000.0, 512);
    EXPECT_EQ (b.getLatencySamples(), qm::BassEngine::latencyAt (96000.0, 2));
    b.setQuality (0);
    EXPECT_EQ (b.getLatencySamples(), 0);
    EXPECT_EQ (saveState (b), standard) << "back to Standard, the state is a Standard one again";

    struct Case
    {
        const char* stored;
        int expected;
    };
    for (const Case c : { Case { "1", 1 }, Case { "2", 2 }, Case { "3", 2 }, Case { "-4", 0 }, Case { "x", 0 }, Case { "99999999999", 2 } })
    {
        QuillmorProcessor p;
        const auto block = wrap (withAttribute (stateText (standard), "quality", c.stored));
        ASSERT_EQ (p.restoreState (block.getData(), block.getSize()), "") << c.stored;
        EXPECT_EQ (p.quality(), c.expected) << c.stored;
        expectValidAndPlayable (p);
    }

    const auto preset = a.presetState ("Mine");
    EXPECT_FALSE (juce::String::fromUTF8 ((const char*) preset.getData() + 8, (int) preset.getSize() - 9).contains ("quality"));
    QuillmorProcessor c;
    c.setQuality (1);
    ASSERT_EQ (c.loadPreset (preset, false), "");
    EXPECT_EQ (c.quality(), 1);
}
