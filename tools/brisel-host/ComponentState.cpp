#include "ComponentState.h"

#include "PluginBundle.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cstring>

namespace brisel::host {

namespace {

// A growable memory stream, the shape in which hosts hand states to VST3 components.
class MemoryStream final : public Steinberg::IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(const juce::MemoryBlock& initial) : data(initial) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)
            || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IBStream::iid)) {
            addRef();
            *object = this;
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }   // owned by the caller

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override {
        const auto available = static_cast<Steinberg::int64>(data.getSize()) - position;
        const auto count = static_cast<Steinberg::int32>(juce::jlimit<Steinberg::int64>(0, available, numBytes));
        if (count > 0)
            std::memcpy(buffer, static_cast<const char*>(data.getData()) + position, static_cast<size_t>(count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        const auto end = static_cast<size_t>(position) + static_cast<size_t>(numBytes);
        if (end > data.getSize())
            data.setSize(end, true);
        std::memcpy(static_cast<char*>(data.getData()) + position, buffer, static_cast<size_t>(numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<Steinberg::int64>(data.getSize());
        const auto target = base + pos;
        if (target < 0)
            return Steinberg::kInvalidArgument;
        position = target;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultOk;
    }

    const juce::MemoryBlock& contents() const { return data; }

private:
    juce::MemoryBlock data;
    Steinberg::int64 position = 0;
    std::atomic<Steinberg::uint32> references { 1 };
};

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
