#include "WebView.h"

#include "bindings/WebResourceProvider.h"

#include "../core/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel {

WebView::WebView(Configuration&& configuration)
    : windowsWebViewDirectory(std::move(configuration.windowsWebViewDirectory)),
      userAgentName(configuration.userAgentName),
      userAgentVersion(configuration.userAgentVersion),
      spareHelper(choc::ui::WebView::keepSpareHelper(_makeOpts())) {}

std::string WebView::userAgent() const {
    // Each "%" in turn takes the next value, in the text built so far.
    std::string agent = "%/% (%) %";
    const std::string values[] = {
        userAgentName,
        userAgentVersion,
        juce::SystemStats::getOperatingSystemName().toStdString(),
        juce::String(juce::PluginHostType().getHostDescription()).toStdString(),
    };
    for (const auto& value : values)
        if (const auto at = agent.find('%'); at != std::string::npos)
            agent.replace(at, 1, value);
    return agent;
}

choc::ui::WebView::Options WebView::_makeOpts() {
    choc::ui::WebView::Options options;
    options.enableDebugMode = false;
    options.acceptsFirstMouseClick = true;
    options.customUserAgent = userAgent();
    options.webviewIsReady = [this](choc::ui::WebView& view) { _webviewReady(view); };
    options.fetchResource = [](const std::string& path) { return bindings::fetchResource(path); };
    options.customSchemeURI = std::string(scheme) + "://" + std::string(hostName);
    options.transparentBackground = false;
    options.backgroundColour = std::string(pageBackgroundColour);
    options.enableClipboardKeyShortcuts = [this] { return clipboardShortcutsEnabled; };
    options.offerSpaceKeyToView = false;
    options.offerBackspaceKeyToView = false;
    options.webviewDataFolder = juce::String(windowsWebViewDirectory.c_str()).toStdString();
    options.viewHandleAvailable = [this](choc::ui::WebView& view) { viewHandleSignal.emit(view.getViewHandle()); };
    // A native view that ended on its own (its process crashed or was killed) counts as destroyed from the
    // moment it is reported, so that an editor opened next gets a new view. It cannot be freed inside its
    // own callback: it is held until the message queue's next turn.
    options.nativePartWarning = [](const std::string& warning) { Log::warn(warning); };
    options.nativeViewGone = [this](choc::ui::WebView& view, const std::string& reason) {
        Log::warn("The web view has gone: " + reason);
        if (webview.get() != &view)
            return;
        goneView = std::move(webview);
        destroyedSignal.emit();
        juce::MessageManager::callAsync([this, guard = std::weak_ptr<bool>(lifetime)] {
            if (guard.lock())
                goneView.reset();
        });
    };
    return options;
}

void WebView::create() {
    if (webview)
        return;
    auto view = std::make_shared<choc::ui::WebView>(_makeOpts());
    if (!shownOnScreen)
        view->setShownOnScreen(false);
    webview = std::move(view);
}

bool WebView::alive() const {
    return webview != nullptr;
}

bool WebView::ready() const {
    return webview != nullptr && webview->loadedOK();
}

void WebView::destroy() {
    destroyedSignal.emit();
    webview.reset();
}

void WebView::release() {
    webview.reset();
    goneView.reset();
}

SafeWebViewCallback WebView::makeSafeWebViewCallback(std::function<void(choc::value::Value, std::string)>&& reply) {
    return SafeWebViewCallback(std::move(reply), WebViewWatcher(webview));
}

void WebView::evaluateJavascript(std::string_view script) {
    if (ready())
        webview->evaluateJavascript(std::string(script));
}

void WebView::reload() {
    if (ready())
        webview->reload();
}

void WebView::setShownOnScreen(bool shown) {
    shownOnScreen = shown;
    if (ready())
        webview->setShownOnScreen(shown);
}

void* WebView::getViewHandle() const {
    return ready() ? webview->getViewHandle() : nullptr;
}

void WebView::enableMacOSClipboardShortcuts(bool enabled) {
    clipboardShortcutsEnabled = enabled;
}

std::function<void()> WebView::listenToWebViewReady(std::function<void(choc::ui::WebView&)>&& callback) {
    return readySignal.connect(std::move(callback));
}

std::function<void()> WebView::listenToWebViewDestroyed(std::function<void()>&& callback) {
    return destroyedSignal.connect(std::move(callback));
}

std::function<void()> WebView::listenToViewHandleAvailable(std::function<void(void*)>&& callback) {
    return viewHandleSignal.connect(std::move(callback));
}

void WebView::_webviewReady(choc::ui::WebView& view) {
    readySignal.emit(view);
}

} // namespace brisel
