#pragma once
// Decides what one request of the private scheme reaches: the resource callback with a percent-decoded
// path (WebKit hands the path on still encoded), or a refusal. Since the resources include files of the
// user's, only the private origin's own host is served, and a request that a page of another origin
// makes (its "Origin" header names that origin) is refused.

#include "PrivateOrigin.h"

#include <optional>
#include <string>
#include <string_view>

namespace choc::ui {

struct SchemeRequestDecision {
    int status = 200;   // 200: ask the resource callback for `path`; otherwise the refusal's HTTP status
    std::string path;   // decoded, without query or fragment, "/" for an empty path
};

// `requestOrigin` is the request's "Origin" header, empty when it has none.
SchemeRequestDecision decideSchemeRequest(const PrivateOrigin& origin, std::string_view uri, std::string_view requestOrigin);

// nullopt for a broken escape and for an encoded NUL, which would cut the path short further on.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace choc::ui
