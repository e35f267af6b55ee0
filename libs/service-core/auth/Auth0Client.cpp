#include "Auth0Client.h"

namespace service_core::auth {

Expected<Auth0Client> Auth0Client::create(Auth0Settings settings) {
    const std::string base = "https://" + settings.domain;
    auto authorize = Url::parse(base + "/authorize");
    auto token = Url::parse(base + "/oauth/token");
    auto device = Url::parse(base + "/oauth/device/code");
    for (const auto* url : { &authorize, &token, &device }) {
        if (!*url)
            return url->error();
    }
    return Auth0Client { std::move(settings.client_id), std::move(*authorize), std::move(*token), std::move(*device) };
}

} // namespace service_core::auth
