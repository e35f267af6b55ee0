#include "GraphBindings.h"

#include "../../core/IntegrationAudioProcessor.h"

#include <elem/ReturnCode.h>

namespace brisel::bindings {

void applyInstructions(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 1)
        return reply({}, invalidArguments);
    const int code = processor.elemRuntimeApplyInstructions(lenientText(args, 0));
    if (code == 0)
        return reply({}, {});
    if (code == -1)
        return reply({}, "No runtime receiver!");
    reply({}, elem::describe(code));
}

void saveGraphSnapshot(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 1)
        return reply({}, invalidArguments);
    processor.saveGraphSnapshot(lenientText(args, 0));
    reply({}, {});
}

void rebuildElemRuntime(const Reply& reply, IntegrationAudioProcessor& processor) {
    processor.rebuildElemRuntime();
    reply({}, {});
}

void gcElemRuntime(const Reply& reply, IntegrationAudioProcessor& processor) {
    auto ids = choc::value::createEmptyArray();
    for (const auto id : processor.gcElemRuntime())   // an ordered set: ascending
        ids.addArrayElement(static_cast<double>(id));
    reply(std::move(ids), {});
}

void clearAudioResourceCache(const Reply& reply, IntegrationAudioProcessor& processor) {
    processor.elemRuntimePruneSharedResources();
    reply({}, {});
}

void requestStateUpdate(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) == 0 || !args[0].isString())
        return reply({}, invalidArguments);
    const auto& value = args[1];   // "Index out of range" with a single argument
    if (!value.isString())
        return reply({}, invalidArguments);
    processor.pushState(std::string(args[0].getString()), std::string(value.getString()));
    reply({}, {});
}

void requestLatestState(const Reply& reply, IntegrationAudioProcessor& processor) {
    processor.dispatchCurrentState();
    reply({}, {});
}

void requestTrackProperties(const Reply& reply, IntegrationAudioProcessor& processor) {
    processor.dispatchTrackInfo();
    reply({}, {});
}

void getState(const Reply& reply, IntegrationAudioProcessor& processor) {
    reply(choc::value::Value(processor.getStateString()), {});
}

} // namespace brisel::bindings
