#pragma once
// An absolute URL, parsed and normalised by libcurl's URL parser; a relative or malformed text is refused.

#include "Error.h"
#include "Json.h"

#include <string>
#include <string_view>

namespace service_core {

class Url {
public:
    Url() = default;
    static Expected<Url> parse(std::string_view text);
    static Expected<Url> from_json(const json::Value& value);   // a JSON string holding an absolute URL

    const std::string& text() const { return serialized; }
    const std::string& scheme() const { return scheme_name; }   // lower case
    const std::string& host() const { return host_name; }       // IPv6 addresses in brackets
    // Where a request goes, as it is sent: scheme, host (with an IPv6 zone), port and path, without the
    // user information, the query and the fragment.
    const std::string& destination() const { return destination_text; }

    bool operator==(const Url&) const = default;

private:
    std::string serialized;
    std::string scheme_name;
    std::string host_name;
    std::string destination_text;
};

} // namespace service_core
