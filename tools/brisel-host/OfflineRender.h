#pragma once
// Plays loaded plug-ins block by block as a host would: host audio in, MIDI, a tempo that may ramp, a
// time signature and transport, and writes what each produces to a 32-bit float WAV file. Audio
// resources and graph batches reach each instance's live runtime the way the page sends them.

#include "DeviceClock.h"
#include "RenderArguments.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisel::host {

struct RenderOptions {
    juce::File output;
    double seconds = 5.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    TempoRamp tempo;
    TimeSignature timeSignature;
    bool playing = false;
    std::optional<juce::File> midiFile;
    std::optional<juce::File> inputFile;
    // Decoded, resampled to the render rate and added to each prepared instance's runtime, then its graph
    // is applied: nodes find their resources when they take their properties. One graph for every
    // instance, or one per instance in order.
    std::map<std::string, juce::File> resources;
    std::vector<juce::File> graphs;
    // Applied between blocks: a block ends where a batch's time falls.
    std::vector<TimedBatch> graphsAt;
    const std::atomic<bool>* stop = nullptr;   // when set and true, the render ends and writes nothing
    // When set, each block waits for its time on this clock, as an audio device would call it: for graphs
    // that talk to the world outside the render (streams between instances).
    DeviceClock* clock = nullptr;
};

struct RenderResult {
    juce::File output;
    juce::int64 frames = 0;
    float peak = 0.0f;
    double rms = 0.0;
};

// Where instance i (from 0) of count writes: OUT.wav for a single instance, OUT-1.wav, OUT-2.wav … for more.
juce::File instanceOutput(const juce::File& output, int index, int count);

// The instances must be loaded and their state restored; this prepares each, plays them in turn block
// by block with the same input, MIDI and transport, and releases them. Each output is written beside its
// target and moved over it only when the whole render succeeded: a stored graph that fails to apply, a
// stop or any other failure throws HostError and leaves every target as it was.
std::vector<RenderResult> renderToWav(const std::vector<juce::AudioPluginInstance*>& instances, const RenderOptions& options);
RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderOptions& options);

} // namespace brisel::host
