#include <plugin-core/updater/TokenAuth.h>
#include <plugin-core/updater/Updater.h>

#include "../../service-core/support/Async.h"

#include <gtest/gtest.h>

#include <limits>

namespace updater {
namespace {

service_core::Url url(const char* text) { return *service_core::Url::parse(text); }

TEST(UpdaterStateJson, EveryStateIsWrittenWithItsFieldsInOrder) {
    struct Case { UpdaterState state; const char* json; };
    const Case cases[] = {
        { states::Idle {}, R"({"state":"idle"})" },
        { states::UpToDate {}, R"({"state":"up_to_date"})" },
        { states::Checking { false }, R"({"state":"checking","manual":false})" },
        { states::ReadyToDownload { "1.0.0", url("https://a.example/x.tar.gz") },
          R"({"state":"ready_to_download","version":"1.0.0","url":"https://a.example/x.tar.gz"})" },
        { states::Downloading { "1.0.0", url("https://a.example/x"), 0, 0, "/tmp/x" },
          R"({"state":"downloading","version":"1.0.0","url":"https://a.example/x","downloaded_bytes":0,"total_bytes":0,"path":"/tmp/x"})" },
        { states::Downloading { "1", url("https://a.example/x"), 12, std::numeric_limits<std::uint64_t>::max(), "/p" },
          R"({"state":"downloading","version":"1","url":"https://a.example/x","downloaded_bytes":12,"total_bytes":18446744073709551615,"path":"/p"})" },
        { states::ReadyToInstall { "2.0.0", "/i/x.tar.gz" }, R"({"state":"ready_to_install","version":"2.0.0","path":"/i/x.tar.gz"})" },
        { states::Installing { "2.0.0", "/i/x" }, R"({"state":"installing","version":"2.0.0","path":"/i/x"})" },
        { states::ReadyToRelaunch { "2.0.0" }, R"({"state":"ready_to_relaunch","version":"2.0.0"})" },
        { states::Error { "a\"b\nc\x01 é" }, "{\"state\":\"error\",\"message\":\"a\\\"b\\nc\\u0001 é\"}" },
    };
    for (const auto& c : cases) {
        const auto json = to_json(c.state);
        ASSERT_TRUE(json.has_value()) << c.json;
        EXPECT_EQ(*json, c.json);
    }
    const auto bad_path = to_json(states::ReadyToInstall { "1", std::string("/tmp/\xff") });
    ASSERT_FALSE(bad_path.has_value());
    EXPECT_EQ(bad_path.error().message, "path contains invalid UTF-8 characters");
}

TEST(UpdaterStateJson, TheReadableFormNamesTheVariantAndItsFields) {
    EXPECT_EQ(debug_string(states::Idle {}), "Idle");
    EXPECT_EQ(debug_string(states::Checking { true }), "Checking { manual: true }");
    EXPECT_EQ(debug_string(states::ReadyToInstall { "1.0.0", "/x \"y\"" }),
              "ReadyToInstall { version: \"1.0.0\", path: \"/x \\\"y\\\"\" }");
}

// The page gets the whole URL; logs get it without user information, query and fragment.
TEST(UpdaterStateJson, LogFormsDropTheUrlsSecretsAndThePagesFormKeepsThem) {
    const char* secret_url = "https://user:s3cret@a.example/x.tar.gz?token=s3cret#s3cret";
    const UpdaterState states[] = { states::ReadyToDownload { "1.0.0", url(secret_url) },
                                    states::Downloading { "1.0.0", url(secret_url), 1, 2, "/tmp/x" } };
    for (const auto& state : states) {
        const auto json = to_json(state);
        ASSERT_TRUE(json.has_value());
        EXPECT_NE(json->find(std::string("\"url\":\"") + secret_url + "\""), std::string::npos) << *json;
        const auto logged_json = json_for_log(*json);
        const auto readable = debug_string(state);
        for (const auto& logged : { logged_json, readable }) {
            EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("user"), std::string::npos) << logged;
            EXPECT_NE(logged.find("https://a.example/x.tar.gz\""), std::string::npos) << logged;
        }
        auto expected = *json;
        expected.replace(expected.find(secret_url), std::string(secret_url).size(), "https://a.example/x.tar.gz");
        EXPECT_EQ(logged_json, expected);
    }
    EXPECT_EQ(debug_string(states::ReadyToDownload { "1.0.0", url(secret_url) }),
              "ReadyToDownload { version: \"1.0.0\", url: Url { \"https://a.example/x.tar.gz\" } }");
    EXPECT_EQ(json_for_log(R"({"state":"checking","manual":true})"), R"({"state":"checking","manual":true})");
}

TEST(UpdaterRecord, EnvironmentsAreMatchedByNameAndVersionsFallBackToZero) {
    using service_core::client::ApiEnv;
    EXPECT_EQ(api_env_from_config(0), ApiEnv::production);
    EXPECT_EQ(api_env_from_config(1), ApiEnv::staging);
    EXPECT_EQ(api_env_from_config(2), ApiEnv::local);
    EXPECT_EQ(api_env_from_config(7), ApiEnv::production);

    service_core::BlockingPool pool { 1 };
    asio::io_context context;
    struct Case { const char* text; const char* parsed; };
    const Case cases[] = { { "0.4.0", "0.4.0" }, { "v0.4.0", "0.0.0" }, { "0.4", "0.0.0" }, { "", "0.0.0" } };
    for (const auto& c : cases) {
        UpdaterConfig config;
        config.current_version = c.text;
        const auto updater = Updater::create(std::move(config), context.get_executor(), pool);
        EXPECT_EQ(updater.current_version.to_string(), c.parsed) << c.text;
        EXPECT_TRUE(std::holds_alternative<states::Idle>(updater.get_state()));
    }
}

TEST(UpdaterRecord, AReceiverSeesOnlyTheNewestStateSetAfterItWasMade) {
    service_core::BlockingPool pool { 1 };
    asio::io_context context;
    auto updater = Updater::create(UpdaterConfig {}, context.get_executor(), pool);
    updater.set_state(states::UpToDate {});   // no receiver yet: logged, the state changes all the same
    EXPECT_TRUE(std::holds_alternative<states::UpToDate>(updater.get_state()));
    auto receiver = updater.subscribe();
    updater.set_state(states::Checking { true });
    updater.set_state(states::ReadyToRelaunch { "1.0.0" });
    const auto seen = service_core::testing::run_async([&]() -> asio::awaitable<std::string> {
        auto reading = co_await receiver.changed();
        co_return debug_string(reading->value);
    }());
    EXPECT_EQ(seen, "ReadyToRelaunch { version: \"1.0.0\" }");
}

TEST(TokenCredential, OnlyAnObjectWithAnAccessTokenIsALogin) {
    const auto parsed = parse_token_auth(R"({"access_token":"abc","refresh_token":"def","extra":1})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->describe(), "TokenAuth");
    EXPECT_EQ(*service_core::testing::run_async(parsed->access_token()), "abc");
    for (const char* text : { "{}", "", "[]", R"({"access_token":5})", "nonsense" }) {
        const auto refused = parse_token_auth(text);
        ASSERT_FALSE(refused.has_value()) << text;
        EXPECT_EQ(refused.error().message, "Failed to parse token JSON");
    }
}

} // namespace
} // namespace updater
