#include "BindingTable.h"

#include "BindingCall.h"
#include "BindingScript.h"

#include <memory>
#include <utility>

namespace choc::ui {

namespace {
constexpr const char* invalidArgumentsText = "Invalid arguments";
constexpr const char* unnamedExceptionText = "Unknown error";
} // namespace

bool BindingTable::bind(const std::string& name, WebView::CallbackFn callback) {
    const bool isNew = callbacks.find(name) == callbacks.end();
    callbacks[name] = std::move(callback);
    return isNew;
}

void BindingTable::dispatch(std::string_view messageText, const SendScript& sendScript) const {
    auto call = parseBindingCall(messageText);
    if (!call)
        return;
    const auto found = callbacks.find(call->fn);
    if (found == callbacks.end() || !found->second)
        return;
    const auto callback = found->second;

    auto answered = std::make_shared<bool>(false);
    WebView::ReplyFn reply = [id = call->id, sendScript, answered](value::Value result, std::string error) {
        if (std::exchange(*answered, true))
            return;
        sendScript(makeReplyScript(id, result, error));
    };
    if (!call->params) {
        reply({}, invalidArgumentsText);
        return;
    }
    try {
        callback(*call->params, reply);
    } catch (const std::exception& e) {
        // An empty error text would resolve the promise: a failure must not read as success.
        const std::string message = e.what();
        reply({}, message.empty() ? unnamedExceptionText : message);
    }
}

} // namespace choc::ui
