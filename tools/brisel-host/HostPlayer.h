#pragma once
// Plays a prepared plug-in on a thread of its own, block by block at the pace of real time, as a host's
// audio thread does while an editor is open; stops and joins when destroyed. It can play a sine into the
// plug-in's input (into the input channels given; the others stay silent, as inputs a host left
// unconnected), roll the host's transport from beat 0 at a steady tempo, and keep what the plug-in puts
// out from its first block on, up to a length fixed at the start (nothing is allocated while it plays).

#include <juce_audio_processors/juce_audio_processors.h>

#include "RampPlayHead.h"

#include <atomic>
#include <optional>
#include <thread>

namespace brisel::host {

class HostPlayer {
public:
    enum class Channels { both, left, right };

    struct Options {
        std::optional<double> toneFrequency;   // Hz, at -6 dBFS; a silent input without it
        Channels toneChannels = Channels::both;
        std::optional<double> transportBpm;    // the transport rolls at this tempo; no play head without it
        double recordSeconds = 0;              // how much of the output is kept at most
    };

    // The instance is prepared at sampleRate and blockSize and outlives the player.
    HostPlayer(juce::AudioPluginInstance& instance, double sampleRate, int blockSize, const Options& options);
    ~HostPlayer();
    HostPlayer(const HostPlayer&) = delete;
    HostPlayer& operator=(const HostPlayer&) = delete;

    // The frames played so far (any thread).
    juce::int64 framesPlayed() const { return played.load(); }
    // Stops playing, lets go of the instance's play head and gives what the plug-in put out (its output
    // channels, as many frames as were kept).
    juce::AudioBuffer<float> stop();

private:
    void run();

    juce::AudioPluginInstance& instance;
    const double sampleRate;
    const int blockSize;
    const Options options;
    std::optional<RampPlayHead> playHead;
    juce::AudioBuffer<float> recording;
    std::atomic<juce::int64> played { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace brisel::host
