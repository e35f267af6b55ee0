#pragma once
// The configured OAuth 2.0 client of the authorisation service: a public client (no secret) with the
// authorisation, token and device-authorisation endpoints of one domain. The sign-in flows that would use
// it are not part of this library.

#include "service-core/common/Error.h"
#include "service-core/common/Url.h"

#include <string>

namespace service_core::auth {

struct Auth0Settings {
    std::string domain;
    std::string client_id;
};

struct Auth0Client {
    std::string client_id;
    Url authorization_endpoint;          // https://<domain>/authorize
    Url token_endpoint;                  // https://<domain>/oauth/token
    Url device_authorization_endpoint;   // https://<domain>/oauth/device/code

    // Fails with the URL parser's error when the domain does not form valid URLs.
    static Expected<Auth0Client> create(Auth0Settings settings);
};

} // namespace service_core::auth
