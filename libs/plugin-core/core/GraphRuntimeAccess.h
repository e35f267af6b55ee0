#pragma once
// A VST3 interface that a host in the same process can query on the plug-in's component to drive the
// live graph runtime the way the page does: add decoded audio as a shared resource, then apply
// instruction batches. The headless host uses it to test graphs through the real bundle. Both calls run
// on the plug-in's message thread, where the page's calls run, and wait for it.

#include <pluginterfaces/base/funknown.h>

#include <atomic>

namespace brisel {

class IntegrationAudioProcessor;

class IGraphRuntimeAccess : public Steinberg::FUnknown {
public:
    // Two channels of numSamples at the runtime's rate (the same pointer twice for mono audio), added
    // under name. kResultOk when the runtime then has a resource of that name (a name already present
    // keeps its first audio); kResultFalse without a runtime or when the message thread did not answer.
    virtual Steinberg::tresult PLUGIN_API addAudioResource(const char* name, const float* left, const float* right,
                                                           Steinberg::int64 numSamples) = 0;

    // One batch, a JSON array of instructions as null-terminated UTF-8. Answers the runtime's code (0
    // applied), or notApplied when there is no runtime, the text is not a JSON array, a node refused a
    // value by throwing, or the message thread did not answer.
    virtual Steinberg::int32 PLUGIN_API applyInstructions(const char* json) = 0;

    static constexpr Steinberg::int32 notApplied = -1;
};

static const Steinberg::TUID graphRuntimeAccessIid = INLINE_UID(0x5A0C21B7, 0x9E3D4C18, 0xB2F06A4D, 0x71C8E953);

// The processor's implementation; owned by the processor, so addRef and release only count.
class GraphRuntimeAccess final : public IGraphRuntimeAccess {
public:
    explicit GraphRuntimeAccess(IntegrationAudioProcessor& processor) : processor(processor) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    Steinberg::tresult PLUGIN_API addAudioResource(const char* name, const float* left, const float* right,
                                                   Steinberg::int64 numSamples) override;
    Steinberg::int32 PLUGIN_API applyInstructions(const char* json) override;

private:
    IntegrationAudioProcessor& processor;
    std::atomic<Steinberg::uint32> references { 1 };
};

} // namespace brisel
