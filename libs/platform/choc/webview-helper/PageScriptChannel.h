#pragma once
// The helper's end of the page's own script socket (see PageScriptMessages.h). A page whose extension
// has said it is ready gets a new socket, its end sent with a WebKit message that follows everything
// WebKit already carries to the page, so scripts keep their order across the switch. Until then, and
// whenever the socket has gone, `send` refuses and the caller evaluates through WebKit instead.

#include "PluginLink.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace choc::ui::helper {

class PageScriptChannel {
public:
    PageScriptChannel() = default;
    ~PageScriptChannel();
    PageScriptChannel(const PageScriptChannel&) = delete;
    PageScriptChannel& operator=(const PageScriptChannel&) = delete;

    // The folder with the extension beside this executable, when it is there.
    static std::optional<std::string> extensionFolder();

    void open(WebKitWebView* view);   // for the page that has just said it is ready
    bool send(const std::string& script);   // false when there is no socket to send it through

private:
    void close();

    int socket = -1;
    std::unique_ptr<PluginLink> link;
    bool linkOpen = false;
};

} // namespace choc::ui::helper
