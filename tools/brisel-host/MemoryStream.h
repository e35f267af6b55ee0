#pragma once
// A growable memory stream, the shape in which hosts hand states (and plug-ins hand texts) across the
// VST3 interfaces. Owned by its creator: the reference count is kept but never deletes.

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ibstream.h>

#include <atomic>

namespace brisel::host {

class MemoryStream final : public Steinberg::IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(const juce::MemoryBlock& initial) : data(initial) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

    const juce::MemoryBlock& contents() const { return data; }

private:
    juce::MemoryBlock data;
    Steinberg::int64 position = 0;
    std::atomic<Steinberg::uint32> references { 1 };
};

} // namespace brisel::host
