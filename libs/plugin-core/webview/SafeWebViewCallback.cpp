#include "SafeWebViewCallback.h"

#include <juce_events/juce_events.h>

namespace brisel {

SafeWebViewCallback::SafeWebViewCallback(Reply&& reply, WebViewWatcher&& watcher)
    : reply(std::move(reply)), watcher(std::move(watcher)) {}

void SafeWebViewCallback::replySuccess(choc::value::Value&& value) { _reply(std::move(value), {}); }
void SafeWebViewCallback::replyError(std::string&& error) { _reply({}, std::move(error)); }
void SafeWebViewCallback::replySuccessAsync(choc::value::Value&& value) { _replyAsync(std::move(value), {}); }
void SafeWebViewCallback::replyErrorAsync(std::string&& error) { _replyAsync({}, std::move(error)); }

void SafeWebViewCallback::_reply(choc::value::Value&& value, std::string&& error) {
    if (!reply)
        return;
    // Holding the view keeps it from being destroyed while the reply runs script in it.
    if (const auto view = watcher.lock())
        reply(std::move(value), std::move(error));
    reply = nullptr;
}

void SafeWebViewCallback::_replyAsync(choc::value::Value&& value, std::string&& error) {
    if (!reply)
        return;
    juce::MessageManager::callAsync(
        [value = std::move(value), error = std::move(error), watcher = std::move(watcher),
         reply = std::move(reply)]() mutable {
            if (const auto view = watcher.lock())
                reply(std::move(value), std::move(error));
        });
    reply = nullptr;
}

} // namespace brisel
