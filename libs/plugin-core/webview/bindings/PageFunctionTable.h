#pragma once
// The forty page functions that both editions bind into every new native view, in their fixed order.
// Each call is answered exactly once: an exception that leaves a handler rejects the call with its text.

#include <choc/ui/WebView.h>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void bindSharedMethods(choc::ui::WebView& view, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
