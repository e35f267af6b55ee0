#pragma once
// The native functions bound into one view and how a page call reaches one: the callback gets the call's
// argument array and a reply that settles the page's promise once (later replies do nothing). An exception
// that leaves the callback rejects the call with its message. A message that names no bound function is
// dropped, so its promise never settles.

#include "WebView.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace choc::ui {

class BindingTable {
public:
    using SendScript = std::function<void(const std::string& script)>;

    bool bind(const std::string& name, WebView::CallbackFn callback);   // true when the name is new
    // The callback may rebind, or destroy the view that owns this table: nothing here is used after it.
    void dispatch(std::string_view messageText, const SendScript& sendScript) const;

private:
    std::map<std::string, WebView::CallbackFn, std::less<>> callbacks;
};

} // namespace choc::ui
