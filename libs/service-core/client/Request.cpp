#include "Request.h"

#include "service-core/machine/MachineId.h"

namespace service_core::client {

asio::awaitable<Expected<HttpRequest>> build_request(const Client& client, BlockingPool& pool, std::string_view path) {
    HttpRequest request;
    request.url = "https://" + api_host(client.env(), client.hosts()) + "/" + std::string(path);
    request.headers.emplace_back("User-Agent", client.user_agent());
    auto job = [](std::stop_token) { return machine::get_machine_id(); };
    auto identity = co_await run_blocking(pool, std::move(job));
    if (!identity)
        co_return identity.error();
    request.headers.emplace_back("X-Source", std::move(*identity));
    if (auto authorization = co_await auth_header(client))
        request.headers.emplace_back("Authorization", std::move(*authorization));
    co_return request;
}

asio::awaitable<Expected<std::string>> auth_header(const Client& client) {
    const ClientAuth* auth = client.auth();
    if (!auth)
        co_return Error(no_auth_client_set);
    auto token = co_await auth->access_token();
    if (!token)
        co_return token.error();
    co_return "Bearer " + *token;
}

} // namespace service_core::client
