#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

// Where the riff stands in a block and whether it runs: the host's play head, or in the
// Standalone (which has no host transport) a transport of its own with play/stop and a tempo,
// which "Auto (host)" follows when no host position comes. Plug-in formats never use the own
// transport; in them a missing position means the host did not move.
class HostTransport
{
public:
    struct Position
    {
        double tempo = 120.0, ppq = 0.0;
        bool playing = false;
        bool fromHost = false; // ppq is the host's (else the clock's own, run on)
    };

    // audio thread: never blocks. `clockBeats` is where the riff clock stands now.
    Position follow (juce::AudioPlayHead* head, double clockBeats);

    bool hasOwnTransport() const { return own; }
    void enableOwnTransport() { own = true; }
    static constexpr double kMinOwnTempo = 40.0, kMaxOwnTempo = 240.0;
    // message thread: a stopped transport that plays again starts from the first step
    void setOwnTransport (bool playing, double bpm);
    bool ownPlaying() const { return ownRunning.load (std::memory_order_relaxed); }
    double ownTempo() const { return ownBpm.load (std::memory_order_relaxed); }

private:
    double lastTempo = 120.0; // the transport as last reported (audio thread)
    bool lastPlaying = false;
    bool own = false;
    std::atomic<bool> ownRunning { false };
    std::atomic<double> ownBpm { 120.0 };
};
