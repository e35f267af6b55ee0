#include "service-core/client/Client.h"
#include "service-core/client/Request.h"

#include "../support/Async.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace service_core::client {
namespace {

// Records its own destruction, so a test can see which authorisation the client still owns.
class CountedAuth final : public ClientAuth {
public:
    CountedAuth(std::string token, int* destroyed) : token(std::move(token)), destroyed(destroyed) {}
    ~CountedAuth() override { ++*destroyed; }
    std::string describe() const override { return "CountedAuth"; }
    std::unique_ptr<ClientAuth> clone() const override { return std::make_unique<CountedAuth>(token, destroyed); }
    asio::awaitable<Expected<std::string>> access_token() const override { co_return token; }

private:
    std::string token;
    int* destroyed;
};

std::string header_of(const Client& client) {
    auto header = testing::run_async(auth_header(client));
    return header ? *header : "error: " + header.error().message;
}

TEST(Client, UserAgentNamesTheApplicationTheLibraryVersionAndThePlatform) {
    EXPECT_EQ(Client(ApiEnv::production, "Pellix").user_agent(), "Pellix/0.2.0 (linux; x86_64)");
    EXPECT_EQ(Client(ApiEnv::production, "").user_agent().rfind("/0.2.0 (", 0), 0u);
}

// A production client takes its hosts and trust from the build, never from the environment it runs in.
TEST(Client, DefaultSettingsAreBuiltInWhateverTheEnvironmentSays) {
    const char* variables[] = { "BRISEL_PRODUCTION_API_HOST", "BRISEL_STAGING_API_HOST", "BRISEL_PRODUCTION_GRAPHQL_HOST",
                                "BRISEL_STAGING_GRAPHQL_HOST", "BRISEL_API_CA_FILE" };
    for (const auto* name : variables)
        ::setenv(name, "127.0.0.1:9", 1);
    const Client client(ApiEnv::production, "Pellix");
    for (const auto* name : variables)
        ::unsetenv(name);

    const ApiHosts builtIn;
    EXPECT_EQ(client.hosts().production_api, builtIn.production_api);
    EXPECT_EQ(client.hosts().staging_api, builtIn.staging_api);
    EXPECT_EQ(client.hosts().production_graphql, builtIn.production_graphql);
    EXPECT_EQ(client.hosts().staging_graphql, builtIn.staging_graphql);
    EXPECT_EQ(builtIn.production_api, "api.brisel.com");
    EXPECT_FALSE(client.http_client().settings().ca_file.has_value());
}

TEST(Client, HoldsAtMostOneAuthorisationAndDestroysTheOneItReplaces) {
    int destroyed = 0;
    Client client(ApiEnv::production, "app");
    EXPECT_EQ(header_of(client), "error: No auth client set");
    client.remove_auth();   // nothing installed: nothing changes
    client.set_auth(std::make_unique<CountedAuth>("first", &destroyed));
    client.set_auth(std::make_unique<CountedAuth>("second", &destroyed));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(header_of(client), "Bearer second");
    client.remove_auth();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(client.auth(), nullptr);
}

TEST(Client, AuthenticatedNeedsAnAuthorisation) {
    const auto fresh = Client::authenticated(Client(ApiEnv::staging, "app"));
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error().message, "Not logged in");
    auto logged_in = Client::authenticated(Client(ApiEnv::staging, "app").with_auth(std::make_unique<TokenSession>("t")));
    ASSERT_TRUE(logged_in.has_value());
    EXPECT_EQ(header_of(*logged_in), "Bearer t");
}

TEST(Client, WithGraphqlDomainKeepsTheLastDomain) {
    const auto client = Client(ApiEnv::local, "app").with_graphql_domain("a.example").with_graphql_domain("b.example");
    EXPECT_EQ(client.graphql_domain(), "b.example");
}

TEST(ApiEnv, NamesAndAliasesSelectEnvironmentsCaseSensitively) {
    struct Case { const char* text; std::optional<ApiEnv> env; };
    const Case cases[] = {
        { "local", ApiEnv::local }, { "l", ApiEnv::local },           { "staging", ApiEnv::staging },
        { "s", ApiEnv::staging },   { "production", ApiEnv::production }, { "p", ApiEnv::production },
        { "LOCAL", std::nullopt },  { "Production", std::nullopt },    { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_api_env(c.text), c.env) << c.text;
}

TEST(ApiEnv, OnlyProductionUsesTheProductionHost) {
    ApiHosts hosts;
    EXPECT_EQ(api_host(ApiEnv::local, hosts), hosts.staging_api);
    EXPECT_EQ(api_host(ApiEnv::staging, hosts), hosts.staging_api);
    EXPECT_EQ(api_host(ApiEnv::production, hosts), hosts.production_api);
    EXPECT_NE(hosts.staging_api, hosts.production_api);
    EXPECT_EQ(api_env_help(ApiEnv::staging, hosts),
              "Staging environment. Uses staging servers (e.g. " + hosts.staging_api + ", " + hosts.staging_graphql + ")");
}

} // namespace
} // namespace service_core::client
