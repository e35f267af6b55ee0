#include "ApiEnv.h"

namespace service_core::client {

std::string_view api_env_name(ApiEnv env) {
    switch (env) {
    case ApiEnv::local: return "local";
    case ApiEnv::staging: return "staging";
    case ApiEnv::production: break;
    }
    return "production";
}

std::string_view api_env_alias(ApiEnv env) { return api_env_name(env).substr(0, 1); }

std::string api_env_help(ApiEnv env, const ApiHosts& hosts) {
    switch (env) {
    case ApiEnv::local:
        return "Local environment. Uses local servers where possible, and uses the staging API for everything else";
    case ApiEnv::staging:
        return "Staging environment. Uses staging servers (e.g. " + hosts.staging_api + ", " + hosts.staging_graphql + ")";
    case ApiEnv::production: break;
    }
    return "Production environment. Uses production servers (e.g. " + hosts.production_api + ", " +
           hosts.production_graphql + ")";
}

std::optional<ApiEnv> parse_api_env(std::string_view text) {
    for (const ApiEnv env : all_api_envs) {
        if (text == api_env_name(env) || text == api_env_alias(env))
            return env;
    }
    return std::nullopt;
}

const std::string& api_host(ApiEnv env, const ApiHosts& hosts) {
    return static_cast<std::uint8_t>(env) < 2 ? hosts.staging_api : hosts.production_api;
}

} // namespace service_core::client
