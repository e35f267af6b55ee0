#include "NetworkBindings.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../ExternalBrowser.h"
#include "../ProxyRequest.h"
#include "../WebView.h"

#include <choc/value/Json.h>

namespace brisel::bindings {

namespace {

constexpr const char* hiddenEditorBrowser = "don't try opening an external browser when the UI is hidden!";

choc::value::Value proxyResponse(const std::unique_ptr<Response>& response) {
    auto value = choc::value::createObject("proxyresponse");
    value.setMember("body", get_body(response));
    value.setMember("status", static_cast<std::int32_t>(get_status_code(response)));
    return value;
}

using PostFunction = std::unique_ptr<Response> (*)(const std::string&, const std::string&, const ProxyRequestLimits&);

void queuePost(PostFunction post, std::string url, std::string body, Reply&& reply, IntegrationAudioProcessor& processor) {
    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    processor.runOnBackgroundThread([post, url = std::move(url), body = std::move(body), callback,
                                     stop = processor.stopFlag()]() mutable {
        ProxyRequestLimits limits;
        limits.stop = stop.get();   // a closing processor ends the request instead of waiting for it
        try {
            callback.replySuccessAsync(proxyResponse(post(url, body, limits)));
        } catch (const std::exception& e) {
            callback.replyErrorAsync("Failed to connect to " + url + ": " + e.what());
        }
    });
}

} // namespace

void proxyPostRequest(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 2)
        return reply({}, invalidArguments);
    std::string url(args[0].getString());   // a non-text rejects with the value layer's text
    std::string body(args[1].getString());
    queuePost(&proxy_post_request, std::move(url), std::move(body), std::move(reply), processor);
}

void proxyPostFormDataRequest(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 2)
        return reply({}, invalidArguments);
    std::string url(args[0].getString());
    auto body = choc::json::toString(args[1]);
    queuePost(&proxy_post_form_data_request, std::move(url), std::move(body), std::move(reply), processor);
}

void getAuthCredentials(Reply&& reply, IntegrationAudioProcessor& processor) {
    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    // The job works on its own copy of the store, and reaches the processor only while it lives.
    processor.runAuthJob([callback, store = processor.authStore(), &processor, line = processor.lifeline()]() mutable {
        auto loaded = store.load();
        if (!loaded.ok())
            return callback.replyErrorAsync(std::move(*loaded.error));
        // Posted before the reply, so every credentials listener has the token before the page does.
        if (!line->whileOwnerLives([&] { processor.callAsync([&processor, token = *loaded.value] { processor.credentialsUpdated(token); }); }))
            return;
        callback.replySuccessAsync(choc::value::Value(std::move(*loaded.value)));
    });
}

void storeAuthCredentials(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) == 0)
        return reply({}, invalidArguments);
    std::string token(args[0].getString());
    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    processor.runAuthJob([callback, store = processor.authStore(), &processor, line = processor.lifeline(), token = std::move(token)]() mutable {
        auto stored = store.store(token);
        if (!stored.ok())
            return callback.replyErrorAsync(std::move(*stored.error));
        if (!line->whileOwnerLives([&] { processor.callAsync([&processor, token] { processor.credentialsUpdated(token); }); }))
            return;
        callback.replySuccessAsync({});
    });
}

void clearCookies(const Reply& reply, choc::ui::WebView& view) {
    reply(choc::value::Value(view.clearWebsiteData()), {});
}

void getNavigationAvailability(const Reply& reply, choc::ui::WebView& view) {
    auto value = choc::value::createObject("Object");
    value.setMember("canGoBack", view.canGoBack());
    value.setMember("canGoForward", view.canGoForward());
    reply(std::move(value), {});
}

void openInExternalBrowser(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (processor.getActiveEditor() == nullptr)
        return reply({}, hiddenEditorBrowser);
    if (!isStringArgument(args, 0))
        return reply({}, invalidArguments);
    reply(choc::value::Value(brisel::openInExternalBrowser(std::string(args[0].getString()))), {});
}

void getBaseUrlForNativeFetch(const Reply& reply) {
    reply(choc::value::Value(std::string(WebView::scheme) + "://" + std::string(WebView::hostName)), {});
}

} // namespace brisel::bindings
