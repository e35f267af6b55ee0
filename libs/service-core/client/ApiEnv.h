#pragma once
// The service API environment a client works against, stored in one byte. Only production talks to the
// production API host; local and staging both use the staging API host.

#include "Settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service_core::client {

enum class ApiEnv : std::uint8_t { local = 0, staging = 1, production = 2 };

inline constexpr std::array<ApiEnv, 3> all_api_envs { ApiEnv::local, ApiEnv::staging, ApiEnv::production };

std::string_view api_env_name(ApiEnv env);    // "local", "staging", "production"
std::string_view api_env_alias(ApiEnv env);   // "l", "s", "p"
std::string api_env_help(ApiEnv env, const ApiHosts& hosts);

// Exactly a name or an alias, case-sensitive.
std::optional<ApiEnv> parse_api_env(std::string_view text);

// The host every request of a client in this environment goes to.
const std::string& api_host(ApiEnv env, const ApiHosts& hosts);

} // namespace service_core::client
