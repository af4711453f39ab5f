#include "plugin/HostTransport.h"
#include <cmath>

void HostTransport::setOwnTransport (bool playing, double bpm)
{
    ownBpm.store (juce::jlimit (kMinOwnTempo, kMaxOwnTempo, std::isfinite (bpm) ? bpm : 120.0));
    ownRunning.store (playing);
}

HostTransport::Position HostTransport::follow (juce::AudioPlayHead* head, double clockBeats)
{
    // A host may send its position only when it changes (the LV2 time extension allows it, and
    // the framework's LV2 wrapper then reports none for the blocks between): in between, the
    // transport keeps the last tempo and state and runs on from where the clock stands.
    Position p { lastTempo, lastPlaying ? clockBeats : 0.0, lastPlaying };
    bool hostPosition = false;
    if (head != nullptr)
        if (auto pos = head->getPosition())
        {
            if (auto b = pos->getBpm())
                p.tempo = *b;
            if (auto q = pos->getPpqPosition())
            {
                p.ppq = *q;
                p.playing = pos->getIsPlaying();
                hostPosition = true;
                p.fromHost = true;
            }
            else
                p.playing = false;
        }
    if (own && ! hostPosition)
    {
        // The Standalone's own transport runs on from where the clock stands, and starts from
        // the first step when it was stopped.
        p.tempo = ownBpm.load (std::memory_order_relaxed);
        p.playing = ownRunning.load (std::memory_order_relaxed);
        p.ppq = p.playing && lastPlaying ? clockBeats : 0.0;
    }
    // Host values are untrusted: a wild position or tempo must not overflow the step counter.
    if (! std::isfinite (p.ppq) || std::abs (p.ppq) > 1.0e9)
        p.ppq = 0.0;
    p.fromHost = p.fromHost && hostPosition;
    if (! (p.tempo > 0.0 && p.tempo < 1.0e6))
        p.tempo = 120.0;
    lastTempo = p.tempo;
    lastPlaying = p.playing;
    return p;
}
