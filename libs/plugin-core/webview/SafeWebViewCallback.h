#pragma once
// Answers one page-function call at most once, and only while the web view that made the call exists.
// The Async replies may be made on any thread: they move to the message thread first. A copy is answered
// independently, so a job must reply through one copy only.

#include "WebViewWatcher.h"

#include <choc/value/Value.h>

#include <functional>
#include <string>

namespace brisel {

class SafeWebViewCallback {
public:
    using Reply = std::function<void(choc::value::Value, std::string)>;

    SafeWebViewCallback(Reply&& reply, WebViewWatcher&& watcher);

    void replySuccess(choc::value::Value&& value);   // message thread
    void replyError(std::string&& error);            // message thread
    void replySuccessAsync(choc::value::Value&& value);
    void replyErrorAsync(std::string&& error);

private:
    void _reply(choc::value::Value&& value, std::string&& error);
    void _replyAsync(choc::value::Value&& value, std::string&& error);

    Reply reply;
    WebViewWatcher watcher;
};

} // namespace brisel
