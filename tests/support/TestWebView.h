#pragma once
// A web view implementation for tests: it creates its "native part" on demand, records every script it
// is asked to run and every function bound into it, and lets a test call a bound function as the page would.

#include <choc/ui/WebView.h>

#include <map>
#include <string>
#include <vector>

namespace choc::ui {

struct WebViewAccess {
    struct State {
        WebView::Options options;
        bool native = true;
        std::vector<std::string> scripts;
        std::map<std::string, WebView::CallbackFn> bindings;
        std::vector<std::string> bindOrder;
        // Desktop work asked of the view ("text drag <text> <image bytes>", "file drag <path> <image bytes>",
        // "clipboard <path>", "key <keysym>"), each answered at once with desktopResult.
        std::vector<std::string> desktopRequests;
        bool desktopResult = true;
    };
    static State& state(WebView& view);
};

} // namespace choc::ui

namespace brisel::test {

// Views made from now on fail (or succeed) to create their native part.
void setNativeViewsFail(bool fail);
int liveTestWebViews();

inline std::vector<std::string>& scriptsOf(choc::ui::WebView& view) { return choc::ui::WebViewAccess::state(view).scripts; }

} // namespace brisel::test
