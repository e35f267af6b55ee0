#include "JavascriptCall.h"

#include <algorithm>

namespace brisel {

namespace {

constexpr std::string_view callTemplate = "\n"
                                          "(function() {\n"
                                          "  if (typeof globalThis.%functionName% !== 'function')\n"
                                          "    return false;\n"
                                          "\n"
                                          "  globalThis.%functionName%(%arguments%);\n"
                                          "  return true;\n"
                                          "})();\n";

constexpr std::string_view argumentsPlaceholder = "%arguments%";

std::string replaceAll(std::string text, std::string_view placeholder, std::string_view replacement) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
    return text;
}

bool needsEscape(char c) { return c == '\\' || c == '`' || c == '$'; }

void appendTemplateLiteral(std::string& out, std::string_view text) {
    out += '`';
    for (char c : text) {
        if (needsEscape(c))
            out += '\\';
        out += c;
    }
    out += '`';
}

} // namespace

std::string makeJavascriptCall(const std::string& functionName, const std::string& arguments) {
    // The name goes in first, so a "%functionName%" inside the arguments stays as it is.
    return replaceAll(replaceAll(std::string(callTemplate), "%functionName%", functionName), "%arguments%",
                      arguments);
}

std::string toTemplateLiteral(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    appendTemplateLiteral(literal, text);
    return literal;
}

std::string makeJavascriptCallWithText(const std::string& functionName, std::string_view text) {
    const auto call = replaceAll(std::string(callTemplate), "%functionName%", functionName);
    const auto at = call.find(argumentsPlaceholder);
    const auto escapes = static_cast<size_t>(std::count_if(text.begin(), text.end(), needsEscape));
    std::string script;
    script.reserve(call.size() - argumentsPlaceholder.size() + text.size() + escapes + 2);
    script.append(call, 0, at);
    appendTemplateLiteral(script, text);
    script.append(call, at + argumentsPlaceholder.size());
    return script;
}

} // namespace brisel
