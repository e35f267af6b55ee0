#include "JavascriptCall.h"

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

std::string replaceAll(std::string text, std::string_view placeholder, std::string_view replacement) {
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + replacement.size()))
        text.replace(at, placeholder.size(), replacement);
    return text;
}

} // namespace

std::string makeJavascriptCall(const std::string& functionName, const std::string& arguments) {
    // The name goes in first, so a "%functionName%" inside the arguments stays as it is.
    return replaceAll(replaceAll(std::string(callTemplate), "%functionName%", functionName), "%arguments%",
                      arguments);
}

std::string toTemplateLiteral(std::string_view text) {
    std::string literal = "`";
    literal.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\\' || c == '`' || c == '$')
            literal += '\\';
        literal += c;
    }
    return literal + "`";
}

} // namespace brisel
