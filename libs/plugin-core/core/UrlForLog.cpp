#include "UrlForLog.h"

#include <algorithm>

namespace brisel {

std::string urlForLog(const std::string& url) {
    // The authority follows "//" (after the scheme, or at the start of a scheme-relative URL) and ends at
    // the first '/', '?' or '#'; its user information ends at the last '@' inside it.
    const auto schemeEnd = url.find("://");
    size_t authorityStart = std::string::npos;
    if (schemeEnd != std::string::npos && url.find_first_of("/?#") > schemeEnd)
        authorityStart = schemeEnd + 3;
    else if (url.rfind("//", 0) == 0)
        authorityStart = 2;
    if (authorityStart == std::string::npos)
        return url;
    const auto authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    const auto at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityStart)
        return url;
    return url.substr(0, authorityStart) + url.substr(at + 1);
}

} // namespace brisel
