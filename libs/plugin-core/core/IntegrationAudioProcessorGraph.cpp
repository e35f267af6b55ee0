// The page's operations on the graph runtime, and the pump that carries what the audio side produced
// (node events, notes) back to the page every 16 ms. While the editor is open but not shown, the frames
// that only redraw a display are dropped and a tick with nothing else calls nothing in the page, so a
// hidden editor's page and its processes stay asleep; everything else still reaches it, in order.

#include "IntegrationAudioProcessor.h"

#include "JavascriptCall.h"
#include "Log.h"

#include <string_view>

namespace brisel {

namespace {

// Event types that only feed a display: the next one replaces them, so an unseen one is worth nothing.
bool isDisplayFrame(std::string_view type) {
    return type == "meter" || type == "scope" || type == "snapshot" || type == "fft";
}

} // namespace

std::int32_t IntegrationAudioProcessor::elemRuntimeApplyInstructions(const std::string& instructionsJson) {
    return _withCurrentRuntime([&instructionsJson](Runtime<float>* runtime) -> std::int32_t {
        if (!runtime)
            return -1;
        const auto batch = elem::js::parseJSON(instructionsJson);
        if (!batch.isArray())
            throw std::invalid_argument("Instructions must be a JSON array");
        return runtime->applyInstructions(batch.getArray());
    });
}

// Only this interface's own id: the wrapper answers every other one, FUnknown's included.
std::int32_t IntegrationAudioProcessor::queryIAudioProcessor(const Steinberg::TUID iid, void** obj) {
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, graphRuntimeAccessIid)) {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    return graphRuntimeAccess.queryInterface(iid, obj);
}

void IntegrationAudioProcessor::saveGraphSnapshot(const std::string& instructionsJson) {
    std::lock_guard lock(stateMutex);
    graphState = instructionsJson;
}

std::set<std::int32_t> IntegrationAudioProcessor::gcElemRuntime() {
    return _withCurrentRuntime([](Runtime<float>* runtime) { return runtime ? runtime->gc() : std::set<std::int32_t> {}; });
}

void IntegrationAudioProcessor::elemRuntimeAddSharedResource(const std::string& name, const AudioBufferView<const float>& view) {
    // The copy is made before the lock: a long file must not hold up the pump or the host's thread.
    const float* channels[2] = { view.pointers[0], view.pointers[1] };
    auto resource = std::make_shared<elem::AudioBufferResource>(channels, 2, view.numSamples());
    _withCurrentRuntime([&](Runtime<float>* runtime) {
        // A name already present keeps its audio, and so its duration.
        if (runtime && runtime->addSharedResource(name, std::move(resource)))
            resourceDurations[name] = static_cast<double>(view.numSamples()) / runtime->getSampleRate();
    });
}

bool IntegrationAudioProcessor::elemRuntimeHasSharedResource(const std::string& name) {
    return _withCurrentRuntime([&name](Runtime<float>* runtime) { return runtime && runtime->hasSharedResource(name); });
}

void IntegrationAudioProcessor::elemRuntimePruneSharedResources() {
    _withCurrentRuntime([](Runtime<float>* runtime) {
        if (runtime)
            runtime->pruneSharedResources();
    });
}

std::optional<double> IntegrationAudioProcessor::audioResourceDurationSeconds(const std::string& name) {
    std::lock_guard lock(runtimeMutex);
    const auto found = resourceDurations.find(name);
    return found == resourceDurations.end() ? std::nullopt : std::optional<double>(found->second);
}

void IntegrationAudioProcessor::pumpOutgoingEvents() {
    elem::js::Array events;
    const bool hidden = editorVisibility.editorHidden(getActiveEditor(), webView);
    const bool hasRuntime = _withCurrentRuntime([&events, hidden](Runtime<float>* runtime) {
        if (runtime)
            runtime->processQueuedEvents([&events, hidden](const std::string& type, const elem::js::Value& event) {
                if (hidden && isDisplayFrame(type))
                    return;
                events.push_back(elem::js::Object { { "type", type }, { "event", event } });
            });
        return runtime != nullptr;
    });
    for (auto& report : captureReports.takeAll()) {
        if (webViewAlive)
            events.push_back(elem::js::Object { { "type", "brisel.capture" },
                                                { "event", elem::js::Object { { "source", std::move(report.source) },
                                                                              { "filename", report.filename },
                                                                              { "durationMs", report.durationMs } } } });
        else
            Log::info("A capture was written to " + report.filename + " (" + std::to_string(report.durationMs)
                      + " ms) while no page was open to report it to");
    }
    StatusEvent status;
    while (ipcStatusBroadcaster.pop(status))
        events.push_back(elem::js::Object { { "type", std::move(status.type) }, { "event", std::move(status.event) } });

    if (!events.empty()) {
        const auto json = elem::js::serialize(elem::js::Object { { "events", std::move(events) } });
        evaluateJavascriptInWebview(makeJavascriptCall("__receiveQueuedEvents__", toTemplateLiteral(json)));
    } else if (hasRuntime && !hidden) {
        // The call of every tick on which nothing happened: made once.
        static const std::string noEvents = makeJavascriptCall("__receiveQueuedEvents__", toTemplateLiteral(R"({"events":[]})"));
        evaluateJavascriptInWebview(noEvents);
    }

    elem::js::Array notes;
    MidiEvent note;
    while (midiNoteQueue.pop(note)) {
        const bool noteOn = (note.data[0] & 0xf0) == 0x90;
        notes.push_back(elem::js::Object { { "noteNumber", static_cast<double>(note.data[1]) },
                                           { "velocity", noteOn ? static_cast<double>(note.data[2]) : 0.0 } });
    }
    if (!notes.empty())
        evaluateJavascriptInWebview(makeJavascriptCall("__receiveMidiEventBatch__", elem::js::serialize(std::move(notes))));

    std::lock_guard lock(runtimeMutex);
    for (const auto& listed : runtimeList)
        if (listed && listed->takeNonFiniteOutputReport())
            Log::warn(nonFiniteOutputWarning);
    if (refusedRuntime && runtimeQueue.push(refusedRuntime))
        refusedRuntime.reset();
    runtimeList.remove_if([](const std::shared_ptr<Runtime<float>>& entry) { return entry.use_count() == 1; });
}

} // namespace brisel
