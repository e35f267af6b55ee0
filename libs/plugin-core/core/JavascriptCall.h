#pragma once
// Builds the scripts that call functions of the page. A call is wrapped so that it does nothing while the
// page has not defined the function yet; texts reach the page as template literals, never run as script.

#include <string>
#include <string_view>

namespace brisel {

// The arguments text is inserted unchanged: callers pass ready-made script expressions.
std::string makeJavascriptCall(const std::string& functionName, const std::string& arguments);
std::string toTemplateLiteral(std::string_view text);
// makeJavascriptCall(functionName, toTemplateLiteral(text)) built in one piece, without the copies in
// between: a state text can be tens of megabytes.
std::string makeJavascriptCallWithText(const std::string& functionName, std::string_view text);

} // namespace brisel
