#include "ComponentState.h"

#include "MemoryStream.h"
#include "PluginBundle.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstring>

namespace brisel::host {

namespace {

Steinberg::Vst::IComponent& componentOf(juce::AudioPluginInstance& instance) {
    auto* component = static_cast<Steinberg::Vst::IComponent*>(instance.getPlatformSpecificData());
    if (component == nullptr)
        throw HostError("the instance has no VST3 component");
    return *component;
}

// JUCE's wrapper appends: int64 0, its private data, int64 private size, "JUCEPrivateData".
juce::MemoryBlock withoutWrapperData(const juce::MemoryBlock& state) {
    static constexpr char magic[] = "JUCEPrivateData";
    const auto magicSize = sizeof(magic) - 1;
    const auto size = state.getSize();
    const auto* bytes = static_cast<const char*>(state.getData());
    if (size < magicSize + 2 * sizeof(juce::uint64) || std::memcmp(bytes + size - magicSize, magic, magicSize) != 0)
        return state;
    juce::uint64 privateSize = 0;
    std::memcpy(&privateSize, bytes + size - magicSize - sizeof(juce::uint64), sizeof(privateSize));
    const auto trailer = privateSize + magicSize + 2 * sizeof(juce::uint64);
    if (trailer > size)
        return state;
    return juce::MemoryBlock(bytes, size - trailer);
}

} // namespace

juce::MemoryBlock getComponentChunk(juce::AudioPluginInstance& instance) {
    MemoryStream stream;
    if (componentOf(instance).getState(&stream) != Steinberg::kResultOk)
        throw HostError("the component refused to give its state");
    return withoutWrapperData(stream.contents());
}

void setComponentChunk(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk) {
    MemoryStream stream(chunk);
    if (componentOf(instance).setState(&stream) != Steinberg::kResultOk)
        throw HostError("the component refused the state");
}

} // namespace brisel::host
