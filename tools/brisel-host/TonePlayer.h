#pragma once
// Plays a sine into a prepared plug-in's input on a thread of its own, block by block at the pace of
// real time, as a host's audio thread does while an editor is open; stops and joins when destroyed. The
// sine goes into the input channels given (both of a stereo input by default); the others stay silent,
// as inputs a host left unconnected.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace brisel::host {

class TonePlayer {
public:
    enum class Channels { both, left, right };

    // frequency in Hz; the instance is prepared at sampleRate and blockSize and outlives the player.
    TonePlayer(juce::AudioPluginInstance& instance, double frequency, double sampleRate, int blockSize,
               Channels channels = Channels::both);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

private:
    void run(double frequency, double sampleRate, int blockSize, Channels toned);

    juce::AudioPluginInstance& instance;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace brisel::host
