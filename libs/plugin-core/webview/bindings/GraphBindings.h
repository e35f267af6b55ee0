#pragma once
// The page functions that drive the graph runtime and read or change the application state.

#include "Arguments.h"

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void applyInstructions(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void saveGraphSnapshot(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void rebuildElemRuntime(const Reply& reply, IntegrationAudioProcessor& processor);
void gcElemRuntime(const Reply& reply, IntegrationAudioProcessor& processor);
void clearAudioResourceCache(const Reply& reply, IntegrationAudioProcessor& processor);
void requestStateUpdate(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void requestLatestState(const Reply& reply, IntegrationAudioProcessor& processor);
void requestTrackProperties(const Reply& reply, IntegrationAudioProcessor& processor);
void getState(const Reply& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
