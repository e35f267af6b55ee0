#pragma once
// The service API client: environment, application name (the start of the user agent), an HTTP client and
// at most one authorisation. It has no lock of its own; its owner serialises access. It never stores a
// token: the authorisation is asked for one on every request.

#include "ApiEnv.h"
#include "ClientAuth.h"
#include "HttpClient.h"
#include "Settings.h"

#include <memory>
#include <optional>
#include <string>

namespace service_core::client {

inline constexpr const char* not_logged_in = "Not logged in";

class Client {
public:
    Client(ApiEnv env, std::string app_name, ServiceSettings settings = {});

    // app name + "/0.2.0 (" + operating system + "; " + processor architecture + ")"
    std::string user_agent() const;

    void set_auth(std::unique_ptr<ClientAuth> auth);   // a previous authorisation is destroyed first
    void remove_auth();
    Client with_auth(std::unique_ptr<ClientAuth> auth) &&;
    Client with_graphql_domain(std::string domain) &&;
    // The client itself when an authorisation is installed; otherwise it is dropped and "Not logged in" fails.
    static Expected<Client> authenticated(Client client);

    ApiEnv env() const { return api_env; }
    const std::string& app_name() const { return application; }
    const std::optional<std::string>& graphql_domain() const { return graphql; }
    const ClientAuth* auth() const { return authorisation.get(); }
    const HttpClient& http_client() const { return http; }
    const ApiHosts& hosts() const { return api_hosts; }

private:
    std::string application;
    std::optional<std::string> graphql;
    HttpClient http;
    std::unique_ptr<ClientAuth> authorisation;
    ApiEnv api_env;
    ApiHosts api_hosts;
};

} // namespace service_core::client
