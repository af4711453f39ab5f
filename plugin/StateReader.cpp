/*
 * Turns a saved state block into a value tree, or into a text saying why it was refused. The block
 * is a little-endian magic number, a little-endian text length and, from byte 8, XML text. The
 * header is checked first, then expat runs over the text and its callbacks grow the tree in one
 * shared Builder, which also counts against the limits. Text that is not well-formed gets a second
 * try without its preset name.
 */
#include "plugin/StateReader.h"
#include <expat.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qm
{
namespace
{
constexpr juce::uint32 kMagic = 0x21324356;

// What the parser's callbacks build: the tree so far, and the first reason to refuse.
struct Builder
{
    XML_Parser parser = nullptr;
    const StateLimits* limits = nullptr;
    std::vector<juce::ValueTree> open; // the elements not yet closed, outermost first
    juce::ValueTree root;
    int elements = 0;
    std::string error;

    // The first reason is kept, since later ones may only follow from it. The stop is final, but
    // expat may still make a few callbacks before it returns.
    void refuse (std::string why)
    {
        if (error.empty())
            error = std::move (why);
        XML_StopParser (parser, XML_FALSE);
    }
};

void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** atts)
{
    auto& b = *static_cast<Builder*> (user);
    if (! b.error.empty())
        return;
    // `open` holds the ancestors of the new element: with maxDepth 3, a third level finds two open
    // and passes, a fourth finds three and is refused.
    if ((int) b.open.size() >= b.limits->maxDepth)
        return b.refuse ("elements nested more than " + std::to_string (b.limits->maxDepth) + " deep");
    if (++b.elements > b.limits->maxElements)
        return b.refuse ("more than " + std::to_string (b.limits->maxElements) + " elements");

    juce::ValueTree element { juce::Identifier (juce::String::fromUTF8 (name)) };
    int count = 0;
    // expat passes names and values in turn, ended by a null name, hence the step of two.
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2)
    {
        if (++count > b.limits->maxAttributes)
            return b.refuse ("more than " + std::to_string (b.limits->maxAttributes) + " attributes on <"
                             + std::string (name).substr (0, 40) + ">");
        // The length is that of the value after expat has resolved references: "&amp;" counts as
        // one byte.
        const size_t length = std::strlen (a[1]);
        if (length > b.limits->maxAttributeBytes)
            return b.refuse ("attribute '" + std::string (a[0]).substr (0, 40) + "' is " + std::to_string (length)
                             + " bytes long, over the limit of " + std::to_string (b.limits->maxAttributeBytes));
        element.setProperty (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1], (int) length), nullptr);
    }
    if (b.open.empty())
        b.root = element;
    else
        b.open.back().appendChild (element, nullptr);
    // A ValueTree is a handle to a shared node, so children added through `open` also show up
    // under `root`.
    b.open.push_back (element);
}

void XMLCALL endElement (void* user, const XML_Char*)
{
    auto& b = *static_cast<Builder*> (user);
    // An element refused at its start was never pushed, yet its end may still be reported, so the
    // stack can be empty here.
    if (! b.open.empty())
        b.open.pop_back();
}

// A document type brings entity declarations and external files: a saved state never has one.
void XMLCALL startDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Builder*> (user)->refuse ("a document type declaration is not allowed");
}

void XMLCALL processingInstruction (void* user, const XML_Char* target, const XML_Char*)
{
    static_cast<Builder*> (user)->refuse ("a processing instruction <?" + std::string (target).substr (0, 40)
                                          + "?> is not allowed");
}

struct ParserDeleter
{
    void operator() (XML_ParserStruct* p) const { XML_ParserFree (p); }
};
} // namespace

namespace
{
// Parses the state's text into `result`; false when it is not well-formed (and nothing else
// refused it), the one failure a retry without the preset name can mend.
bool parseStateText (const char* text, size_t length, const StateLimits& limits, StateReadResult& result)
{
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
    {
        result.error = "out of memory";
        return true;
    }
    Builder b;
    b.parser = parser.get();
    b.limits = &limits;
    XML_SetUserData (parser.get(), &b);
    XML_SetElementHandler (parser.get(), startElement, endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
    XML_SetProcessingInstructionHandler (parser.get(), processingInstruction);
    XML_SetParamEntityParsing (parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // XML_TRUE marks this as the last piece of text, so an element left unclosed is an error
    // instead of a wait for more.
    const auto status = XML_Parse (parser.get(), text, (int) length, XML_TRUE);
    // Checked before the status: a stop from a callback also makes XML_Parse fail, and would
    // otherwise pass for malformed text and be retried.
    if (! b.error.empty())
    {
        result.error = b.error;
        return true;
    }
    if (status != XML_STATUS_OK)
    {
        result.error = std::string ("not well-formed XML: ") + XML_ErrorString (XML_GetErrorCode (parser.get()))
                       + " at line " + std::to_string (XML_GetCurrentLineNumber (parser.get())) + ", column "
                       + std::to_string (XML_GetCurrentColumnNumber (parser.get()));
        return false;
    }
    if (! b.root.isValid())
    {
        result.error = "no element in the state text";
        return true;
    }
    result.tree = b.root;
    return true;
}
} // namespace

StateReadResult readStateBlock (const void* data, size_t sizeInBytes, const StateLimits& limits)
{
    StateReadResult result;
    // Eight bytes of header and at least one of text; the reads and the subtraction below rely on
    // it.
    if (data == nullptr || sizeInBytes < 9)
    {
        result.error = "too short to be a saved state (" + std::to_string (sizeInBytes) + " bytes)";
        return result;
    }
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kMagic)
    {
        result.error = "not a saved state of this plug-in (wrong magic number)";
        return result;
    }
    const auto stored = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Read as signed, so a stored 0xFFFFFFFF is -1 and refused here.
    if (stored <= 0)
    {
        result.error = "the stored text length is " + std::to_string (stored);
        return result;
    }
    // The framework's reader stops at the stored length, the end of the block or a zero byte.
    const size_t available = std::min (sizeInBytes - 8, (size_t) stored);
    // A block of 108 bytes that claims 500 has 100 available; a zero byte at offset 60 of the text
    // makes the length 60.
    const size_t textLength = strnlen (bytes + 8, available);
    if (textLength > limits.maxText)
    {
        result.error = "the state text is " + std::to_string (textLength) + " bytes, over the limit of "
                       + std::to_string (limits.maxText);
        return result;
    }

    // True means settled, not successful: the result carries either a tree or the reason for a
    // refusal.
    if (parseStateText (bytes + 8, textLength, limits, result))
        return result;
    // Earlier builds wrote a preset name as they got it, control characters as references XML
    // does not allow ("&#1;"): such a session loads without the name rather than not at all.
    const std::string text (bytes + 8, textLength);
    const auto at = text.find (" presetName=\"");
    // The pattern is 13 characters long, so the search for the closing quote starts just behind
    // the opening one.
    const auto close = at == std::string::npos ? std::string::npos : text.find ('"', at + 13);
    if (close == std::string::npos)
        return result;
    // From <S presetName="a" x="1"> this leaves <S x="1">: the leading space goes with the
    // attribute.
    const std::string without = text.substr (0, at) + text.substr (close + 1);
    StateReadResult retry;
    // If the retry fails too, the first result is returned, so its line and column fit the text as
    // it was stored.
    if (parseStateText (without.data(), without.size(), limits, retry) && retry.error.empty())
        return retry;
    return result;
}
} // namespace qm
