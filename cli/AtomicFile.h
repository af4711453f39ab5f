#pragma once
// Files the tool writes appear whole or not at all: the bytes go to a temporary file in the
// target's folder, every write and the close are checked, the data is flushed to disk and only
// then renamed over the target. A directory, a device or any other special file is never
// replaced, nor a write-protected file; a replaced file keeps its permissions. A temporary file
// is removed when the tool is interrupted (see removeTemporaryFilesOnSignals).
#include <juce_core/juce_core.h>
#include <cstdint>
#include <string>

namespace cli
{
// Why `path` cannot be written (its folder is missing, it names something other than a regular
// file, or a file that is write-protected or that the user may not write); empty when it can.
// "-" (standard output) is always writable.
std::string checkOutputTarget (const std::string& path);

// SIGINT, SIGTERM, SIGHUP, SIGXFSZ and SIGPIPE remove every temporary file still open, then end the
// process as the signal would have. A signal ignored when the tool started stays ignored.
void removeTemporaryFilesOnSignals();

// Whether two paths name one file: the same device and inode where it exists, the same resolved
// folder and name where it does not. "-" and empty paths are no file.
bool sameFile (const std::string& a, const std::string& b);

// Registers another temporary file for removal on those signals (the preset library's): a slot,
// or -1 when none is free; forgetTemporaryFile frees it once the file is gone or renamed.
int registerTemporaryFile (const char* path);
void forgetTemporaryFile (int slot);

// Run first thing: opens /dev/null on any of descriptors 0-2 that is closed, so that no file the
// tool opens later takes its number. standardOutputWasClosed() then tells that '-' cannot work.
void openMissingStandardDescriptors();
bool standardOutputWasClosed();

// Whether a name in a folder is one of our temporary files (".NAME.XXXXXX").
bool isTemporaryFileName (const std::string& name);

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
    // The two halves of commit, for outputs that appear together or not at all: finish every
    // file (flushed to disk and closed), then rename them all.
    std::string finish();
    std::string publish();
    // Drops the temporary file (also done by the destructor).
    void discard();

private:
    std::string target, temp;
    int slot = -1; // where the temporary file is registered for removal on a signal
    int fd = -1;
    int64_t pos = 0;
    int error = 0; // the first errno of a failed write or seek
    bool finished = false;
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

// A WAV on standard output, which cannot seek back: the header's RIFF and data sizes are sent
// as 0xFFFFFFFF (unknown length, as tools do for pipes) and the samples stream through.
class PipeWavStream : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return pos; }
    bool write (const void* data, size_t size) override;
    bool failed() const { return error != 0; }
    int errorNumber() const { return error; }

private:
    std::string header; // held until the data chunk's header has gone by
    bool headerSent = false;
    juce::int64 pos = 0;
    int error = 0;
    bool send (const void* data, size_t size);
};

// Where a render goes when only its MIDI or state is asked for: the WAV's bytes are dropped.
class DiscardStream : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64 p) override { pos = p; return true; }
    juce::int64 getPosition() override { return pos; }
    bool write (const void*, size_t size) override { pos += (juce::int64) size; return true; }

private:
    juce::int64 pos = 0;
};

// Writes a whole block of bytes to `path` ("-": standard output); returns why not, or empty.
std::string writeWholeFile (const std::string& path, const void* data, size_t size);

// Reads a regular file of at most `limit` bytes; returns why not, or empty.
std::string readSmallFile (const std::string& path, size_t limit, juce::MemoryBlock& out);
} // namespace cli
