#pragma once
// Reads a whole WAV file into a buffer, as tests check what a render or a capture wrote.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>

namespace brisel::test {

// A file that is missing or is no WAV file fails the test that reads it and gives an empty buffer.
inline juce::AudioBuffer<float> readWav(const juce::File& file) {
    auto stream = file.createInputStream();
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open " << file.getFullPathName();
        return {};
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr) {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return {};
    }
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace brisel::test
