#pragma once
// Turns encoded audio into sample buffers and sample buffers into files, with JUCE's formats (WAV, AIFF,
// FLAC, Ogg Vorbis and MP3 read; the basic formats written). Every function that can fail answers a
// Result whose error begins "Failed to" (the few exceptions are in the .cpp). None logs or keeps state,
// so they run on any worker thread; all but trimMp3EncoderSilence allocate: never on the audio thread.

#include "AudioBufferView.h"
#include "Result.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>

namespace brisel {

struct DecodedAudio {
    juce::AudioBuffer<float> buffer;   // one or two channels
    double sampleRate;
    bool isMp3;                        // MP3 decodes start with the encoder's silence: see trimMp3EncoderSilence
};

// Of three or more channels only the first two are kept.
Result<DecodedAudio> decodeAudioFileDataWithJuce(const juce::MemoryBlock& encoded);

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
