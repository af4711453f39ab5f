/*
 * Builds the names of exported riffs and picks the file each one goes to. The name made of style,
 * key and seed is also the start of the longer one with tempo and loops. exportTarget leaves the
 * test for equal contents to a callback, which fileHolds can answer for bytes in memory and
 * sameBytes for two files. Nothing here creates or writes a file.
 */
#include "plugin/ExportNames.h"
#include "generator/Pattern.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qm
{
namespace
{
    const char* const kKeyNames[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
}

juce::String exportName (int style, int key, int32_t seed)
{
    const int s = std::clamp (style, 0, kNumStyles - 1);
    // The double modulo keeps negative keys inside the table: -1 gives 11, "B", and 12 wraps to 0,
    // "C".
    return juce::File::createLegalFileName (juce::String (styleNames()[s]) + " - " + kKeyNames[((key % 12) + 12) % 12] + " - seed "
                                            + juce::String (seed));
}

juce::String exportName (int style, int key, int32_t seed, double tempo, int loops)
{
    // The tempo as the header shows it: whole, or to a tenth.
    const double tenths = std::round (tempo * 10.0) / 10.0;
    // 127.96 rounds to 128.0 and is written "128"; 127.54 becomes "127.5".
    const juce::String bpm = tenths == std::floor (tenths) ? juce::String ((int) tenths) : juce::String (tenths, 1);
    return juce::File::createLegalFileName (exportName (style, key, seed) + " - " + bpm + " BPM - " + juce::String (loops)
                                            + (loops == 1 ? " loop" : " loops"));
}

juce::File exportTarget (const juce::File& folder, const juce::String& base, const juce::String& extension,
                         const std::function<bool (const juce::File&)>& holdsSame)
{
    for (int n = 1; n <= 9999; ++n)
    {
        const auto f = folder.getChildFile (base + (n == 1 ? juce::String() : " (" + juce::String (n) + ")") + extension);
        // The name is made of fixed tables and numbers; still, it must land inside the folder.
        if (! f.isAChildOf (folder))
            return {};
        // A folder of that name counts as taken, and without a callback so does every existing
        // file.
        if (! f.exists() || (f.existsAsFile() && holdsSame && holdsSame (f)))
            return f;
    }
    return {};
}

bool fileHolds (const juce::File& file, const void* data, size_t size)
{
    if (file.getSize() != (juce::int64) size)
        return false;
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) && bytes.getSize() == size && (size == 0 || std::memcmp (bytes.getData(), data, size) == 0);
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;
    // Missing files both report size 0 and pass the test above; failing to open makes them
    // unequal.
    juce::FileInputStream x (a), y (b);
    if (! x.openedOk() || ! y.openedOk())
        return false;
    std::vector<char> p (65536), q (65536);
    for (;;)
    {
        const int n = x.read (p.data(), (int) p.size()), m = y.read (q.data(), (int) q.size());
        if (n != m || n < 0)
            return false;
        // Both reads returned 0, so the files ended together with no difference found.
        if (n == 0)
            return true;
        if (std::memcmp (p.data(), q.data(), (size_t) n) != 0)
            return false;
    }
}
} // namespace qm
