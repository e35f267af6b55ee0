#pragma once
// Where the service lives and how patient the HTTP client is. The defaults are built in and nothing
// outside the program replaces them: a test that stands a local HTTPS server with its own certificate
// authority in for the service passes its settings to the client's constructor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace service_core::client {

struct ApiHosts {
    std::string production_api = "api.brisel.com";
    std::string staging_api = "api.staging.brisel.com";
    std::string production_graphql = "graphql.brisel.com";
    std::string staging_graphql = "graphql.staging.brisel.com";
};

struct HttpSettings {
    std::chrono::milliseconds connect_timeout { std::chrono::seconds(30) };
    std::chrono::milliseconds total_timeout { std::chrono::minutes(5) };   // a request that never ends is dropped
    std::size_t max_body_bytes = 16 * 1024 * 1024;                       // answers are small JSON documents
    // Streamed downloads have no total time-out (an installer may take long on a slow line); one that
    // receives less than `min_download_rate` bytes a second over a whole `slow_download_window` (nothing
    // at all included) is dropped instead.
    std::uint64_t min_download_rate = 1024;
    std::chrono::milliseconds slow_download_window { std::chrono::seconds(60) };
    std::optional<std::string> ca_file;   // a PEM bundle trusted instead of the system's authorities
};

struct ServiceSettings {
    ApiHosts hosts;
    HttpSettings http;
};

} // namespace service_core::client
