#include "UrlForLog.h"

#include <algorithm>

namespace service_core {

std::string url_for_log(std::string_view url) {
    std::string text(url);
    // The authority follows "//" (after the scheme, or at the start of a scheme-relative URL).
    const auto scheme_end = text.find("://");
    size_t authority_start = std::string::npos;
    if (scheme_end != std::string::npos && text.find_first_of("/?#") > scheme_end)
        authority_start = scheme_end + 3;
    else if (text.rfind("//", 0) == 0)
        authority_start = 2;
    if (authority_start != std::string::npos) {
        // The user information ends at the last '@' before the path: a '?' or '#' inside a password
        // ends the authority for a parser, yet what follows it is still the password.
        const auto path_start = std::min(text.find('/', authority_start), text.size());
        const auto at = path_start == 0 ? std::string::npos : text.rfind('@', path_start - 1);
        if (at != std::string::npos && at >= authority_start)
            text.erase(authority_start, at + 1 - authority_start);
    }
    const auto query = text.find_first_of("?#", authority_start == std::string::npos ? 0 : authority_start);
    if (query != std::string::npos)
        text.erase(query);
    return text;
}

} // namespace service_core
