#include "BindingCall.h"

#include "../value/Json.h"

namespace choc::ui {

std::optional<BindingCall> parseBindingCall(std::string_view messageText) {
    value::Value message;
    try {
        message = json::parse(messageText);
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
    if (!message.isObject() || !message.hasObjectMember("id") || !message.hasObjectMember("fn"))
        return std::nullopt;
    const auto& id = message["id"];
    const auto& fn = message["fn"];
    if (!id.isInt() || !fn.isString())
        return std::nullopt;

    BindingCall call;
    call.id = id.getInt64();
    call.fn = std::string(fn.getString());
    if (!message.hasObjectMember("params"))
        call.params = value::createEmptyArray();
    else if (message["params"].isArray())
        call.params = message["params"];
    return call;
}

} // namespace choc::ui
