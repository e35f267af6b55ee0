#include "PluginRequests.h"

#include "service-core/client/Request.h"

namespace service_core::gear {
namespace {

template <json::Record Answer>
asio::awaitable<Expected<Answer>> fetch(const client::Client& client, BlockingPool& pool, std::string path) {
    auto request = co_await client::build_request(client, pool, path);
    if (!request)
        co_return request.error();
    auto response = co_await client.http_client().get(pool, std::move(*request));
    if (!response)
        co_return response.error();
    co_return json::decode<Answer>(response->body);
}

} // namespace

asio::awaitable<Expected<std::vector<Plugin>>> fetch_my_plugins(const client::Client& client, BlockingPool& pool) {
    auto answer = co_await fetch<PluginsResponse>(client, pool, "v3/plugins/mine");
    if (!answer)
        co_return answer.error();
    co_return std::move(answer->plugins);
}

asio::awaitable<Expected<Url>> fetch_installer_url(const client::Client& client, BlockingPool& pool,
                                                   std::string_view plugin_id, Platform platform) {
    const std::string path = "v3/plugins/" + std::string(plugin_id) + "/installer?platform=" +
                             std::string(platform_text(platform));
    auto answer = co_await fetch<PluginInstallerResponse>(client, pool, path);
    if (!answer)
        co_return answer.error();
    co_return std::move(answer->url);
}

} // namespace service_core::gear
