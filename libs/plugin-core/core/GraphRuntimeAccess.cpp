#include "GraphRuntimeAccess.h"

#include "IntegrationAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>

namespace brisel {

namespace {

constexpr int messageThreadTimeoutMs = 10000;

// Runs work on the plug-in's message thread and answers its result, or fallback when the message
// thread did not start it in time (it then never runs; once started, it is waited for).
template <typename Result, typename Work>
Result onMessageThread(Result fallback, Work&& work) {
    if (juce::MessageManager::existsAndIsCurrentThread())
        return work();
    enum State { pending, running, abandoned };
    struct Call {
        juce::WaitableEvent done;
        std::atomic<int> state { pending };
        Result result {};
    };
    auto call = std::make_shared<Call>();
    const bool posted = juce::MessageManager::callAsync([call, &work] {
        int expected = pending;
        if (call->state.compare_exchange_strong(expected, running)) {
            call->result = work();
            call->done.signal();
        }
    });
    if (!posted)
        return fallback;
    if (!call->done.wait(messageThreadTimeoutMs)) {
        int expected = pending;
        if (call->state.compare_exchange_strong(expected, abandoned))
            return fallback;
        call->done.wait(-1);
    }
    return call->result;
}

} // namespace

Steinberg::tresult PLUGIN_API GraphRuntimeAccess::queryInterface(const Steinberg::TUID iid, void** obj) {
    if (Steinberg::FUnknownPrivate::iidEqual(iid, graphRuntimeAccessIid) ||
        Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown_iid)) {
        addRef();
        *obj = static_cast<IGraphRuntimeAccess*>(this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API GraphRuntimeAccess::addAudioResource(const char* name, const float* left, const float* right,
                                                                   Steinberg::int64 numSamples) {
    if (name == nullptr || left == nullptr || right == nullptr || numSamples < 0)
        return Steinberg::kInvalidArgument;
    const std::string key(name);
    const AudioBufferView<const float> view(left, right, static_cast<size_t>(numSamples));
    return onMessageThread(Steinberg::kResultFalse, [this, &key, view] {
        processor.elemRuntimeAddSharedResource(key, view);
        return processor.elemRuntimeHasSharedResource(key) ? Steinberg::kResultOk : Steinberg::kResultFalse;
    });
}

Steinberg::int32 PLUGIN_API GraphRuntimeAccess::applyInstructions(const char* json) {
    if (json == nullptr)
        return notApplied;
    const std::string text(json);
    return onMessageThread(notApplied, [this, &text]() -> Steinberg::int32 {
        try {
            return processor.elemRuntimeApplyInstructions(text);
        } catch (const std::exception&) {
            return notApplied;
        }
    });
}

} // namespace brisel
