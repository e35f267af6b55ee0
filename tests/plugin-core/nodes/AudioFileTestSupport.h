#pragma once
// Fixtures for the audio file tests: a temporary folder the test owns, sines, and the level and
// frequency measures the decoding and resampling tests check against.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace brisel::test {

struct TemporaryFolder {
    juce::File folder = juce::File::createTempFile("brisel-audio-tests");
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File operator/(const char* name) const { return folder.getChildFile(name); }
};

// Channel c carries a sine of frequency × (c + 1), so swapped or duplicated channels show.
inline juce::AudioBuffer<float> sines(int channels, int frames, double sampleRate, double frequency, float level) {
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, level * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * (c + 1) * i / sampleRate)));
    return buffer;
}

inline double rms(const float* x, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / (to - from));
}

// Frequency from the count of upward zero crossings between from and to.
inline double measuredFrequency(const float* x, int from, int to, double sampleRate) {
    int first = -1, last = -1, crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0)
                first = i;
            else
                ++crossings;
            last = i;
        }
    return crossings * sampleRate / (last - first);
}

inline bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace brisel::test
