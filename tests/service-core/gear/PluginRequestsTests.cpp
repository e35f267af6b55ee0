#include "service-core/gear/PluginRequests.h"

#include "service-core/machine/MachineId.h"

#include "../support/Async.h"
#include "../support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace service_core::gear {
namespace {

using namespace std::chrono_literals;
using client::ApiEnv;
using client::Client;

const char* const one_plugin = R"({"plugins":[{"id":7,"uuid":null,"display_name":"Pellix Plugin",
  "manufacturer":{"name":"Brisel"},"latest_versions":{"darwin":"0.5.0"},"install_details":{"darwin":[
  {"filename":"Pellix.vst3","bundle_identifier":"com.brisel.pellix","min_version":"0.5.0"}]},"is_brisel":true,
  "extra":{"ignored":[1,2]}}]})";

// The service stand-in: answers each path with a status and body, and remembers the headers it saw.
class ServiceApi : public ::testing::Test {
protected:
    void answer(const std::string& path, int status, std::string body) {
        server.routes().Get(path, [this, status, body](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                seen = request.headers;
                seen_target = request.target;
            }
            response.status = status;
            response.set_content(body, "application/json");
        });
    }
    Client make_client(ApiEnv env = ApiEnv::production) {
        server.start();
        return Client(env, "Pellix", server.settings());
    }
    std::optional<std::string> header(const std::string& name) {
        std::lock_guard lock(mutex);
        const auto found = seen.find(name);
        return found == seen.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    testing::TestServer server;
    BlockingPool pool { 2 };
    std::mutex mutex;
    httplib::Headers seen;
    std::string seen_target;
};

TEST_F(ServiceApi, PluginListRequestCarriesUserAgentAndMachineIdentityButNoLoginWithoutOne) {
    answer("/v3/plugins/mine", 200, one_plugin);
    const auto client = make_client();
    const auto plugins = testing::run_async(fetch_my_plugins(client, pool));
    ASSERT_TRUE(plugins.has_value()) << plugins.error().message;
    ASSERT_EQ(plugins->size(), 1u);
    EXPECT_EQ((*plugins)[0].id, 7u);
    EXPECT_FALSE((*plugins)[0].uuid.has_value());
    EXPECT_FALSE((*plugins)[0].is_installed);
    EXPECT_EQ((*plugins)[0].install_details.at("darwin")[0].bundle_identifier, "com.brisel.pellix");
    EXPECT_EQ(header("User-Agent"), "Pellix/0.2.0 (linux; x86_64)");
    EXPECT_EQ(header("X-Source"), *machine::get_machine_id());
    EXPECT_FALSE(header("Authorization").has_value());
}

TEST_F(ServiceApi, RequestsCarryTheBearerTokenWhileLoggedIn) {
    answer("/v3/plugins/mine", 200, one_plugin);
    auto client = make_client();
    client.set_auth(std::make_unique<client::TokenSession>("secret-token"));
    ASSERT_TRUE(testing::run_async(fetch_my_plugins(client, pool)).has_value());
    EXPECT_EQ(header("Authorization"), "Bearer secret-token");
}

TEST_F(ServiceApi, StatusIsNotJudgedOnlyTheBody) {
    answer("/v3/plugins/mine", 500, one_plugin);
    EXPECT_TRUE(testing::run_async(fetch_my_plugins(make_client(), pool)).has_value());
}

TEST_F(ServiceApi, BodiesThatAreNotAPluginListFailWithTheDecodingError) {
    struct Case { const char* path; int status; const char* body; const char* error; };
    const Case cases[] = {
        { "/a/v3/plugins/mine", 500, R"({"error":"boom"})", "missing field `plugins` in struct PluginsResponse" },
        { "/b/v3/plugins/mine", 200, R"({"error":"boom"})", "missing field `plugins` in struct PluginsResponse" },
        { "/c/v3/plugins/mine", 200, "<html>Bad gateway</html>", "syntax error" },
        { "/d/v3/plugins/mine", 200, R"({"plugins":[{"id":7,"display_na)", "syntax error" },
        { "/e/v3/plugins/mine", 200, R"({"plugins":[],"plugins":[]})", "duplicate field `plugins`" },
        { "/f/v3/plugins/mine", 200, R"({"plugins":[]} {"plugins":[]})", "syntax error" },
    };
    for (const auto& c : cases)
        answer(c.path, c.status, c.body);
    server.start();
    for (const auto& c : cases) {
        auto settings = server.settings();
        const std::string prefix = std::string(c.path).substr(0, 2);
        settings.hosts.production_api = server.host() + prefix;   // a path prefix per case
        const Client client(ApiEnv::production, "Pellix", settings);
        const auto plugins = testing::run_async(fetch_my_plugins(client, pool));
        ASSERT_FALSE(plugins.has_value()) << c.path;
        EXPECT_NE(plugins.error().message.find(c.error), std::string::npos) << c.path << ": " << plugins.error().message;
    }
}

TEST_F(ServiceApi, InstallerRequestAsksForTheDarwinInstallerAndNeedsAnAbsoluteUrl) {
    answer("/v3/plugins/7/installer", 200, R"({"url":"https://cdn.example/Pellix.dmg"})");
    answer("/v3/plugins/8/installer", 200, R"({"url":"/relative/Pellix.dmg"})");
    answer("/v3/plugins/9/installer", 200, R"({"link":"https://cdn.example/Pellix.dmg"})");
    const auto client = make_client(ApiEnv::local);
    const auto url = testing::run_async(fetch_installer_url(client, pool, "7", Platform::Darwin));
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->text(), "https://cdn.example/Pellix.dmg");
    EXPECT_EQ(seen_target, "/v3/plugins/7/installer?platform=darwin");
    const auto relative = testing::run_async(fetch_installer_url(client, pool, "8", Platform::Darwin));
    ASSERT_FALSE(relative.has_value());
    EXPECT_NE(relative.error().message.find("invalid URL"), std::string::npos) << relative.error().message;
    const auto missing = testing::run_async(fetch_installer_url(client, pool, "9", Platform::Darwin));
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().message.find("missing field `url`"), std::string::npos);
}

TEST_F(ServiceApi, FollowsRedirectsOverHttpsOnly) {
    answer("/real", 200, one_plugin);
    server.routes().Get("/v3/plugins/mine", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/real");
    });
    server.routes().Get("/plain/v3/plugins/mine", [this](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/real");
    });
    auto client = make_client();
    EXPECT_TRUE(testing::run_async(fetch_my_plugins(client, pool)).has_value());
    auto settings = server.settings();
    settings.hosts.production_api = server.host() + "/plain";
    const auto downgraded = testing::run_async(fetch_my_plugins(Client(ApiEnv::production, "Pellix", settings), pool));
    ASSERT_FALSE(downgraded.has_value());
    EXPECT_NE(downgraded.error().message.find("error sending request"), std::string::npos);
}

TEST_F(ServiceApi, AServerTheSystemDoesNotTrustIsRefused) {
    answer("/v3/plugins/mine", 200, one_plugin);
    server.start();
    auto settings = server.settings();
    settings.http.ca_file.reset();
    const auto plugins = testing::run_async(fetch_my_plugins(Client(ApiEnv::production, "Pellix", settings), pool));
    ASSERT_FALSE(plugins.has_value());
    EXPECT_NE(plugins.error().message.find("error sending request for url (https://" + server.host()), std::string::npos);
}

TEST_F(ServiceApi, AnAnswerSlowerThanTheTimeOutFails) {
    server.routes().Get("/v3/plugins/mine", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(4s);
        response.set_content(one_plugin, "application/json");
    });
    server.start();
    auto settings = server.settings();
    settings.http.total_timeout = 1500ms;   // room for the TLS handshake on a loaded machine
    const auto plugins = testing::run_async(fetch_my_plugins(Client(ApiEnv::production, "Pellix", settings), pool));
    ASSERT_FALSE(plugins.has_value());
    EXPECT_NE(plugins.error().message.find("timed out"), std::string::npos) << plugins.error().message;
}

TEST_F(ServiceApi, CancellingARequestAbortsItsTransferPromptly) {
    server.routes().Get("/v3/plugins/mine", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(6s);
        response.set_content(one_plugin, "application/json");
    });
    const auto client = make_client();
    const auto started = std::chrono::steady_clock::now();
    const auto plugins = testing::run_cancelled_after(fetch_my_plugins(client, pool), 100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);   // well before the server would answer
    ASSERT_FALSE(plugins.has_value());
    EXPECT_EQ(plugins.error().message, operation_cancelled);
}

TEST_F(ServiceApi, HeaderValuesWithLineBreaksAreNotSent) {
    answer("/v3/plugins/mine", 200, one_plugin);
    auto client = make_client();
    client.set_auth(std::make_unique<client::TokenSession>("token\r\nX-Injected: 1"));
    const auto plugins = testing::run_async(fetch_my_plugins(client, pool));
    ASSERT_FALSE(plugins.has_value());
    EXPECT_EQ(plugins.error().message, "refusing to send the header Authorization: it holds a line break");
    EXPECT_FALSE(header("X-Injected").has_value());
}

TEST(HttpClient, PlainHttpIsOnlySpokenToLoopback) {
    const client::HttpClient http;
    const auto remote = http.perform_get({ "http://example.com/", {} }, {});
    ASSERT_FALSE(remote.has_value());
    EXPECT_EQ(remote.error().message, "refusing to send a request to http://example.com: only https is allowed");
    const auto other = http.perform_get({ "ftp://127.0.0.1/", {} }, {});
    EXPECT_FALSE(other.has_value());
}

} // namespace
} // namespace service_core::gear
