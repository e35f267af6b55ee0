#pragma once
// The two service API requests of the update check. The HTTP status is not judged: any answer whose body
// decodes as the expected record is accepted, anything else fails with the decoding error.

#include "Plugin.h"

#include "service-core/client/Client.h"
#include "service-core/common/BlockingPool.h"

#include <string_view>
#include <vector>

namespace service_core::gear {

// GET "v3/plugins/mine": the "plugins" list.
asio::awaitable<Expected<std::vector<Plugin>>> fetch_my_plugins(const client::Client& client, BlockingPool& pool);

// GET "v3/plugins/" + id + "/installer?platform=" + platform: the absolute installer URL.
asio::awaitable<Expected<Url>> fetch_installer_url(const client::Client& client, BlockingPool& pool,
                                                   std::string_view plugin_id, Platform platform);

} // namespace service_core::gear
