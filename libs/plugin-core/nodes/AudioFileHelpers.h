#pragma once
// Turns encoded audio into sample buffers and sample buffers into files, with JUCE's formats (WAV, AIFF,
// FLAC, Ogg Vorbis and MP3 read; the basic formats written). Every function that can fail answers a
// Result whose error begins "Failed to" (the few exceptions are in the .cpp). None logs or keeps state,
// so they run on any worker thread; all but trimMp3EncoderSilence allocate: never on the audio thread.

#include "AudioBufferView.h"
#include "Result.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <filesystem>
#include <span>

namespace brisel {

struct DecodedAudio {
    juce::AudioBuffer<float> buffer;   // one or two channels
    double sampleRate;
    bool isMp3;                        // MP3 decodes start with the encoder's silence: see trimMp3EncoderSilence
};

// The most samples one decode allocates (float samples of all kept channels), and the largest file the
// helpers that read files read.
inline constexpr size_t defaultMaxDecodedAudioBytes = size_t { 512 } << 20;

// Of three or more channels only the first two are kept. An uncompressed file decodes at most the
// frames its bytes hold, whatever its header claims; more than maxDecodedBytes of samples fails.
Result<DecodedAudio> decodeAudioFileDataWithJuce(const juce::MemoryBlock& encoded,
                                                 size_t maxDecodedBytes = defaultMaxDecodedAudioBytes);

struct DecodedAudioData {
    juce::AudioBuffer<float> frames;   // one or two channels, an MP3's encoder silence left out
    double sampleRate;
};

// The second decoding path: the readers in the order MP3, WAV, Ogg Vorbis, on a copy of the bytes. None
// accepts them: "Failed to decode". Throws std::runtime_error for a rate of 0 or less ("Cannot open
// file"), more than two channels ("File contains too many channels") and a failed read ("Failed to read
// from file"); the bounds are those of decodeAudioFileDataWithJuce.
Result<DecodedAudioData> decodeAudioFileData(std::span<const std::byte> encoded,
                                             size_t maxDecodedBytes = defaultMaxDecodedAudioBytes);

// The same samples without the first 1152 frames of both channels (empty when shorter); no copy.
AudioBufferView<float> trimMp3EncoderSilence(AudioBufferView<float> view);
// The decoded samples as they should play: an MP3's encoder silence left out; no copy.
AudioBufferView<const float> playableSamples(DecodedAudio& decoded);

// Views whose two pointers are the same are written as one channel. Bit depth 32 is float, 24 is
// 24-bit integer, anything else 16-bit integer.
Result<bool> writeBufferToWav(const std::filesystem::path& path, AudioBufferView<const float> view, double sampleRate,
                              int bitDepth);
// The format follows the file's extension.
Result<juce::File> writeBufferToFile(const juce::File& file, AudioBufferView<const float> view, double sampleRate,
                                     int bitDepth);
Result<juce::MemoryBlock> writeBufferToMemoryBlock(juce::AudioFormat& format, AudioBufferView<const float> view,
                                                   double sampleRate, int bitDepth);

Result<juce::AudioBuffer<float>> loadAudioFile(const juce::File& file);
Result<double> getAudioFileDurationInMs(const juce::File& file);
// Rewrites a one-channel file as two identical channels at the same rate and bit depth; others untouched.
Result<juce::File> stereoizeIfMono(const juce::File& file);

} // namespace brisel
