#include "Settings.h"

#include <cstdlib>

namespace service_core::client {
namespace {

void take_variable(const char* name, std::string& setting) {
    if (const char* value = std::getenv(name); value && *value)
        setting = value;
}

} // namespace

ServiceSettings ServiceSettings::from_environment() {
    ServiceSettings settings;
    take_variable("BRISEL_PRODUCTION_API_HOST", settings.hosts.production_api);
    take_variable("BRISEL_STAGING_API_HOST", settings.hosts.staging_api);
    take_variable("BRISEL_PRODUCTION_GRAPHQL_HOST", settings.hosts.production_graphql);
    take_variable("BRISEL_STAGING_GRAPHQL_HOST", settings.hosts.staging_graphql);
    if (const char* value = std::getenv("BRISEL_API_CA_FILE"); value && *value)
        settings.http.ca_file = value;
    return settings;
}

} // namespace service_core::client
