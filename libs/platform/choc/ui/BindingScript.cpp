#include "BindingScript.h"

#include "../value/Json.h"

namespace choc::ui {

std::string makeBindingScript(std::string_view functionName) {
    const std::string name = json::getEscapedQuotedString(functionName);
    return "(function () {\n"
           "  if (!window._fnBindings) window._fnBindings = { messageID: 1 };\n"
           "  const name = " + name + ";\n"
           "  window[name] = function () {\n"
           "    const id = ++window._fnBindings.messageID;\n"
           "    const params = Array.prototype.slice.call(arguments);\n"
           "    return new Promise(function (resolve, reject) {\n"
           "      window._fnBindings[id] = { resolve: resolve, reject: reject };\n"
           "      try {\n"
           "        const text = JSON.stringify({ id: id, fn: name, params: params }, function (key, value) {\n"
           "          return typeof value === \"bigint\" ? value.toString() : value;\n"
           "        });\n"
           "        window.webkit.messageHandlers.external.postMessage(text);\n"
           "      } catch (error) {\n"
           "        delete window._fnBindings[id];\n"
           "        reject(error);\n"
           "      }\n"
           "    });\n"
           "  };\n"
           "})();\n";
}

std::string makeReplyScript(std::int64_t callId, const value::Value& result, std::string_view error) {
    const std::string entry = "window._fnBindings[" + std::to_string(callId) + "]";
    const std::string settle = error.empty() ? ".resolve(" + json::toString(result) + ")"
                                             : ".reject(" + json::getEscapedQuotedString(error) + ")";
    return entry + settle + "; delete " + entry + ";";
}

} // namespace choc::ui
