// The web view for builds without a native implementation: every view fails to create its native part.

#include "WebView.h"

namespace choc::ui {

struct WebView::Pimpl {};

WebView::WebView(Options) {}
WebView::~WebView() = default;
std::shared_ptr<void> WebView::keepSpareHelper(const Options&) { return nullptr; }

bool WebView::loadedOK() const { return false; }
void* WebView::getViewHandle() const { return nullptr; }
bool WebView::evaluateJavascript(const std::string&) { return false; }
bool WebView::bind(const std::string&, CallbackFn) { return false; }
bool WebView::reload() { return false; }
bool WebView::canGoBack() const { return false; }
bool WebView::canGoForward() const { return false; }
bool WebView::setShownOnScreen(bool) { return false; }
bool WebView::clearWebsiteData() { return false; }
void WebView::startTextDrag(const std::string&, std::vector<std::uint8_t>, DoneFn done) { done(false); }
void WebView::startFileDrag(const std::string&, std::vector<std::uint8_t>, DoneFn done) { done(false); }
void WebView::copyFileToClipboard(const std::string&, DoneFn done) { done(false); }

} // namespace choc::ui
