#pragma once
// The processor's own state chunk, exchanged through the VST3 component as a host stores it. JUCE's
// wrapper appends private data after the chunk; reading strips it, so the chunk is the plug-in's bytes.

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel::host {

juce::MemoryBlock getComponentChunk(juce::AudioPluginInstance& instance);
void setComponentChunk(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk);

} // namespace brisel::host
