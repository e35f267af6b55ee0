#pragma once
// Watches the native web view without keeping it alive.

#include <choc/ui/WebView.h>

#include <memory>

namespace brisel {

class WebViewWatcher {
public:
    WebViewWatcher() = default;
    explicit WebViewWatcher(const std::shared_ptr<choc::ui::WebView>& view) : view(view) {}

    bool isAlive() const { return !view.expired(); }
    explicit operator bool() const { return isAlive(); }
    std::shared_ptr<choc::ui::WebView> lock() const { return view.lock(); }

private:
    std::weak_ptr<choc::ui::WebView> view;
};

} // namespace brisel
