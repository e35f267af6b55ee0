#include "Client.h"

namespace service_core::client {
namespace {

#if defined(__APPLE__)
constexpr const char* operating_system = "macos";
#else
constexpr const char* operating_system = "linux";
#endif

#if defined(__x86_64__)
constexpr const char* architecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* architecture = "aarch64";
#else
#error "unknown processor architecture"
#endif

constexpr const char* library_version = "0.2.0";

} // namespace

Client::Client(ApiEnv env, std::string app_name, ServiceSettings settings)
    : application(std::move(app_name)), http(std::move(settings.http)), api_env(env),
      api_hosts(std::move(settings.hosts)) {}

std::string Client::user_agent() const {
    return application + "/" + library_version + " (" + operating_system + "; " + architecture + ")";
}

void Client::set_auth(std::unique_ptr<ClientAuth> auth) {
    authorisation.reset();
    authorisation = std::move(auth);
}

void Client::remove_auth() { authorisation.reset(); }

Client Client::with_auth(std::unique_ptr<ClientAuth> auth) && {
    set_auth(std::move(auth));
    return std::move(*this);
}

Client Client::with_graphql_domain(std::string domain) && {
    graphql = std::move(domain);
    return std::move(*this);
}

Expected<Client> Client::authenticated(Client client) {
    if (!client.authorisation)
        return Error(not_logged_in);
    return client;
}

} // namespace service_core::client
