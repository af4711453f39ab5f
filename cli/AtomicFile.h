#pragma once
// Files the tool writes appear whole or not at all: the bytes go to a temporary file in the
// target's folder, every write and the close are checked, the data is flushed to disk and only
// then renamed over the target. A directory, a device or any other special file is never
// replaced.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <string>

namespace cli
{
// Why `path` cannot be written (its folder is missing, or it names something other than a
// regular file); empty when it can. "-" (standard output) is always writable.
std::string checkOutputTarget (const std::string& path);

class AtomicFile
{
public:
    AtomicFile() = default;
    ~AtomicFile(); // removes the temporary file unless committed
    AtomicFile (const AtomicFile&) = delete;
    AtomicFile& operator= (const AtomicFile&) = delete;

    // Checks the target and creates the temporary file; returns why not, or empty.
    std::string open (const std::string& path);
    bool write (const void* data, size_t size);
    bool seek (int64_t position);
    int64_t position() const { return pos; }
    bool failed() const { return error != 0; }
    // Flushes, closes and renames over the target; returns why not, or empty. On failure the
    // temporary file is gone and the target untouched.
    std::string commit();

private:
    std::string target, temp;
    int fd = -1;
    int64_t pos = 0;
    int error = 0; // the first errno of a failed write or seek
    void discard();
};

// A juce::OutputStream onto an AtomicFile, for the framework's audio and MIDI writers. It does
// not own the file, so the file outlives a writer that deletes its stream.
class AtomicFileStream : public juce::OutputStream
{
public:
    explicit AtomicFileStream (AtomicFile& f) : file (f) {}
    void flush() override {}
    bool setPosition (juce::int64 p) override { return file.seek (p); }
    juce::int64 getPosition() override { return file.position(); }
    bool write (const void* data, size_t size) override { return file.write (data, size); }

private:
    AtomicFile& file;
};

// Writes a whole block of bytes to `path` ("-": standard output); returns why not, or empty.
std::string writeWholeFile (const std::string& path, const void* data, size_t size);

// Reads a regular file of at most `limit` bytes; returns why not, or empty.
std::string readSmallFile (const std::string& path, size_t limit, juce::MemoryBlock& out);
} // namespace cli
