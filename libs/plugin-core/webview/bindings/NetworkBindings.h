#pragma once
// The page functions that reach outside the graph: POST requests made for the page, the login token kept
// through the processor's token store (announced to the credentials listeners on every load and store),
// the view's website data and navigation state, links opened in the user's browser, and the base URL of
// the plug-in's own resources.

#include "Arguments.h"

#include <choc/ui/WebView.h>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void proxyPostRequest(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);
void proxyPostFormDataRequest(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);
void getAuthCredentials(Reply&& reply, IntegrationAudioProcessor& processor);
void storeAuthCredentials(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);
void clearCookies(const Reply& reply, choc::ui::WebView& view);
void getNavigationAvailability(const Reply& reply, choc::ui::WebView& view);
void openInExternalBrowser(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void getBaseUrlForNativeFetch(const Reply& reply);

} // namespace brisel::bindings
