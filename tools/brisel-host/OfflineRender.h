#pragma once
// Plays a loaded plug-in block by block as a host would: host audio in, MIDI, tempo and transport, and
// writes what it produces to a 32-bit float WAV file.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace brisel::host {

struct RenderOptions {
    juce::File output;
    double seconds = 5.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    bool playing = false;
    std::optional<juce::File> midiFile;
    std::optional<juce::File> inputFile;
};

struct RenderResult {
    juce::int64 frames = 0;
    float peak = 0.0f;
    double rms = 0.0;
};

// The instance must be loaded and its state restored; this prepares, plays and releases it.
RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderOptions& options);

} // namespace brisel::host
