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

    bool operator==(const Url&) const = default;

private:
    std::string serialized;
    std::string scheme_name;
    std::string host_name;
};

} // namespace service_core
