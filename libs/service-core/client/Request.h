#pragma once
// Every service API request is built here: GET "https://" + API host + "/" + path with "User-Agent",
// "X-Source" (the machine identity, computed anew each time) and, while a login is known,
// "Authorization". The caller keeps the client alive (and unchanged) until the operation completes.

#include "Client.h"
#include "HttpClient.h"

#include "service-core/common/BlockingPool.h"

#include <string_view>

namespace service_core::client {

inline constexpr const char* no_auth_client_set = "No auth client set";

// Fails only when the machine identity cannot be obtained; then nothing may be sent. A failing
// authorisation leaves the header out.
asio::awaitable<Expected<HttpRequest>> build_request(const Client& client, BlockingPool& pool, std::string_view path);

// "Bearer " + the installed authorisation's access token.
asio::awaitable<Expected<std::string>> auth_header(const Client& client);

} // namespace service_core::client
