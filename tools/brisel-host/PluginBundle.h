#pragma once
// Loading a VST3 bundle the way a host does, and reading what it reports: the factory's class table
// straight from the bundle's entry points, and the processor through JUCE's VST3 hosting.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace brisel::host {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bundle's shared object; throws HostError "no such bundle" / "not a VST3 bundle".
juce::File bundleBinary(const juce::File& bundle);

// The factory and class information as JSON, read through GetPluginFactory.
std::string classInfoJson(const juce::File& bundle);

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const juce::File& bundle, double sampleRate, int blockSize);

// Buses of a loaded instance and whether a mono layout is accepted, as JSON.
std::string busInfoJson(juce::AudioPluginInstance& instance);

} // namespace brisel::host
