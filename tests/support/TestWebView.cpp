#include "TestWebView.h"

#include <atomic>

namespace {
std::atomic<bool> nativeFails { false };
std::atomic<int> live { 0 };
} // namespace

namespace brisel::test {
void setNativeViewsFail(bool fail) { nativeFails = fail; }
int liveTestWebViews() { return live; }
} // namespace brisel::test

namespace choc::ui {

struct WebView::Pimpl : WebViewAccess::State {};

WebViewAccess::State& WebViewAccess::state(WebView& view) { return *view.pimpl; }

WebView::WebView(Options options) : pimpl(std::make_unique<Pimpl>()) {
    ++live;
    pimpl->options = std::move(options);
    pimpl->native = !nativeFails;
    if (pimpl->native && pimpl->options.webviewIsReady)
        pimpl->options.webviewIsReady(*this);
    // A native view's handle arrives after the ready callback; here at once.
    if (pimpl->native && pimpl->options.viewHandleAvailable)
        pimpl->options.viewHandleAvailable(*this);
}

WebView::~WebView() { --live; }

std::shared_ptr<void> WebView::keepSpareHelper(const Options&) { return nullptr; }

bool WebView::loadedOK() const { return pimpl->native; }
void* WebView::getViewHandle() const { return pimpl->native ? pimpl.get() : nullptr; }

bool WebView::evaluateJavascript(const std::string& script) {
    if (!pimpl->native)
        return false;
    pimpl->scripts.push_back(script);
    return true;
}

bool WebView::bind(const std::string& name, CallbackFn callback) {
    if (!pimpl->native)
        return false;
    pimpl->bindings[name] = std::move(callback);
    pimpl->bindOrder.push_back(name);
    return true;
}

bool WebView::reload() { return pimpl->native; }
bool WebView::canGoBack() const { return false; }
bool WebView::canGoForward() const { return false; }
bool WebView::setShownOnScreen(bool) { return pimpl->native; }
bool WebView::clearWebsiteData() { return pimpl->native; }

namespace {

void answerDesktopWork(WebViewAccess::State& state, std::string request, WebView::DoneFn& done) {
    if (!state.native)
        return done(false);
    state.desktopRequests.push_back(std::move(request));
    done(state.desktopResult);
}

} // namespace

void WebView::startTextDrag(const std::string& text, std::vector<std::uint8_t> image, DoneFn done) {
    answerDesktopWork(*pimpl, "text drag " + text + " " + std::to_string(image.size()), done);
}

void WebView::startFileDrag(const std::string& path, std::vector<std::uint8_t> image, DoneFn done) {
    answerDesktopWork(*pimpl, "file drag " + path + " " + std::to_string(image.size()), done);
}

void WebView::copyFileToClipboard(const std::string& path, DoneFn done) {
    answerDesktopWork(*pimpl, "clipboard " + path, done);
}

} // namespace choc::ui
