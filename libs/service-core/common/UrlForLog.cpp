#include "UrlForLog.h"

#include "Url.h"

#include <algorithm>

namespace service_core {

namespace {

// The authority follows "//" (after the scheme, or at the start of a scheme-relative text); npos when
// the text has none.
size_t authority_start(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end != std::string_view::npos && text.find_first_of("/?#") > scheme_end)
        return scheme_end + 3;
    return text.substr(0, 2) == "//" ? 2 : std::string_view::npos;
}

std::string text_for_log(std::string_view url) {
    std::string text(url);
    const auto authority = authority_start(text);
    if (authority != std::string::npos) {
        // A '?' or '#' inside a password would end the authority for a parser, yet what follows it is
        // still the password: up to the path, an '@' leaves user information and host inseparable.
        const auto path = std::min(text.find('/', authority), text.size());
        if (text.find('@', authority) < path)
            text.erase(authority, path - authority);
    }
    const auto query = text.find_first_of("?#", authority == std::string::npos ? 0 : authority);
    if (query != std::string::npos)
        text.erase(query);
    return text;
}

} // namespace

std::string url_for_log(std::string_view url) {
    if (const auto parsed = Url::parse(url))
        return parsed->destination();
    return text_for_log(url);
}

} // namespace service_core
