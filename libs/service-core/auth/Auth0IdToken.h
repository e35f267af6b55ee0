#pragma once
// The profile claims of an OpenID Connect ID token. Read from a JSON object (issuer and subject
// required, other claims skipped) or from an array of exactly nine values in member order.

#include "service-core/common/Json.h"

#include <optional>
#include <string>

namespace service_core::auth {

struct Auth0IdToken {
    std::optional<std::string> given_name;
    std::optional<std::string> family_name;
    std::optional<std::string> nickname;
    std::optional<std::string> name;
    std::optional<std::string> picture;
    std::optional<std::string> locale;
    std::optional<std::string> updated_at;
    std::string iss;
    std::string sub;

    static Expected<Auth0IdToken> from_json(const json::Value& value);
};

} // namespace service_core::auth
