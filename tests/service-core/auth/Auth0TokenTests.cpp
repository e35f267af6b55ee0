#include "service-core/auth/Auth0Client.h"
#include "service-core/auth/Auth0Token.h"
#include "service-core/auth/Base64Url.h"
#include "service-core/auth/CurrentUser.h"
#include "service-core/auth/Folders.h"
#include "service-core/common/Files.h"

#include "../support/Async.h"

#include <gtest/gtest.h>

#include <thread>

namespace service_core::auth {
namespace {

using namespace std::chrono_literals;

// A token whose payload is the base64url form (without padding) of `payload`.
std::string id_token_with(const std::string& payload) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const unsigned char c : payload) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += alphabet[(bits >> count) & 63];
        }
    }
    if (count > 0)
        text += alphabet[(bits << (6 - count)) & 63];
    return "header." + text + ".signature";
}

Expected<Auth0IdToken> decode(const std::string& token) { return Auth0TokenExtraFields { token }.decoded_id_token(); }

TEST(IdToken, DecodesTheClaimsOfThePayload) {
    const auto claims = decode(id_token_with(R"({"iss":"https://auth.example/","sub":"user|1","given_name":"Ada",
        "name":null,"email":"ignored@example"})"));
    ASSERT_TRUE(claims.has_value()) << claims.error().message;
    EXPECT_EQ(claims->sub, "user|1");
    EXPECT_EQ(claims->given_name, "Ada");
    EXPECT_FALSE(claims->name.has_value());
    const auto listed = decode(id_token_with(R"([null,null,"nick",null,null,null,null,"iss","sub"])"));
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(listed->nickname, "nick");
}

TEST(IdToken, FailuresNameTheStepThatFailed) {
    struct Case { std::string token; const char* message; };
    const Case cases[] = {
        { "", "Malformed token" },
        { "nodots", "Malformed token" },
        { "a.", "Error converting token to JSON" },   // empty payload, empty text
        { "a.eyJ9=.sig", "Error decoding token base64" },
        { "a.e*.sig", "Error decoding token base64" },
        { "a.eR.sig", "Error decoding token base64" },   // bits left over in the last character
        { id_token_with("\xff\xfe"), "Error decoding token bytes" },
        { id_token_with(R"({"iss":"i"})"), "Error converting token to JSON" },
        { id_token_with(R"({"iss":"i","sub":"s","sub":"t"})"), "Error converting token to JSON" },
        { id_token_with(R"({"iss":"i","sub":"s"} x)"), "Error converting token to JSON" },
        { id_token_with(R"(["a","b"])"), "Error converting token to JSON" },
    };
    for (const auto& c : cases) {
        const auto claims = decode(c.token);
        ASSERT_FALSE(claims.has_value()) << c.token;
        EXPECT_EQ(claims.error().message, c.message) << c.token;
    }
    EXPECT_EQ(decode(id_token_with(R"(["a"])")).error().cause->message,
              "invalid length 1, expected struct Auth0IdToken with 9 elements");
}

TEST(Base64Url, DecodesWithoutPadding) {
    EXPECT_EQ(*decode_base64url("aGk"), "hi");
    EXPECT_EQ(*decode_base64url(""), "");
    EXPECT_EQ(*decode_base64url("-_8"), "\xfb\xff");
    EXPECT_FALSE(decode_base64url("aGk=").has_value());
    EXPECT_FALSE(decode_base64url("a").has_value());
}

TokenResponse response(std::optional<std::uint64_t> expires_in) {
    return TokenResponse { "access", "Bearer", expires_in, "refresh", std::nullopt,
                           { id_token_with(R"({"iss":"i","sub":"s"})") } };
}

TEST(Auth0Token, HandsOutTheAccessTokenUntilItExpires) {
    const auto token = Auth0Token::from(response(3600));
    EXPECT_FALSE(token.is_expired());
    EXPECT_EQ(*testing::run_async(token.access_token()), "access");
    EXPECT_EQ(token.refresh_token, "refresh");
    ASSERT_TRUE(token.id_token.has_value());
    EXPECT_EQ(token.id_token->sub, "s");

    const auto without_expiry = Auth0Token::from(response(std::nullopt));
    std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(without_expiry.is_expired());
    EXPECT_EQ(testing::run_async(without_expiry.access_token()).error().message, "Token is expired");
    const auto huge = Auth0Token::from(response(UINT64_MAX)).expires_at;
    EXPECT_TRUE(huge <= std::chrono::system_clock::now()) << huge.time_since_epoch().count();

    Auth0Token no_access = Auth0Token::from(response(3600));
    no_access.access_token_text.reset();
    EXPECT_EQ(testing::run_async(no_access.access_token()).error().message, "No access token available");
    EXPECT_EQ(no_access.clone()->describe(), "Auth0Token");
}

TEST(Auth0Token, AnUndecodableIdTokenLeavesTheClaimsAbsent) {
    auto answer = response(60);
    answer.extra.id_token = "garbage";
    const auto token = Auth0Token::from(answer);
    EXPECT_FALSE(token.id_token.has_value());
    EXPECT_EQ(*testing::run_async(token.access_token()), "access");
}

TEST(Auth0Token, ReadsFromJson) {
    const auto token = json::decode<Auth0Token>(
        R"({"access_token":"a","id_token":{"iss":"i","sub":"s"},"expires_at":"2200-01-02T03:04:05.5Z"})");
    ASSERT_TRUE(token.has_value()) << token.error().message;
    EXPECT_FALSE(token->is_expired());
    EXPECT_TRUE(json::decode<Auth0Token>(R"({"expires_at":"2001-01-01T00:00:00Z"})")->is_expired());
    EXPECT_EQ(json::decode<Auth0Token>("[]").error().message, "invalid type: a sequence, expected struct Auth0Token");
    EXPECT_FALSE(json::decode<Auth0Token>(R"({"expires_at":"yesterday"})").has_value());
    EXPECT_FALSE(json::decode<Auth0Token>(R"({"expires_at":"2999-01-01T00:00:00Z"})").has_value());   // not representable
    const auto answer = json::decode<TokenResponse>(R"({"access_token":"a","token_type":"Bearer","id_token":"x.y"})");
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->extra.id_token, "x.y");
    EXPECT_EQ(json::decode<Auth0TokenExtraFields>("1").error().message,
              "invalid type: an integer, expected struct Auth0TokenExtraFields");
}

TEST(Auth0Client, FormsTheEndpointsOfTheDomain) {
    const auto client = Auth0Client::create({ "login.brisel.example", "client-1" });
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->client_id, "client-1");
    EXPECT_EQ(client->authorization_endpoint.text(), "https://login.brisel.example/authorize");
    EXPECT_EQ(client->token_endpoint.text(), "https://login.brisel.example/oauth/token");
    EXPECT_EQ(client->device_authorization_endpoint.text(), "https://login.brisel.example/oauth/device/code");
    EXPECT_FALSE(Auth0Client::create({ "bad domain", "c" }).has_value());
}

TEST(CurrentUser, ReadsTheSignedInUser) {
    const auto data = json::decode<ResponseData>(R"({"currentUser":{"id":"u1","email":null}})");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->current_user->id, "u1");
    EXPECT_FALSE(json::decode<ResponseData>(R"({"currentUser":null})")->current_user.has_value());
    EXPECT_EQ(json::decode<ResponseData>("\"x\"").error().message, "invalid type: a string, expected struct ResponseData");
}

TEST(Folders, InstallFolderDropsSixComponentsOfTheProgramPath) {
    struct Case { const char* program; std::optional<std::string> folder; };
    const Case cases[] = {
        { "/Applications/Host.app/Contents/PlugIns/Pellix.vst3/Contents/MacOS", "/Applications" },
        { "/a/b/c/d/e/f/g", "/a" }, { "/a/b/c/d/e/f", "/" }, { "/a/b/c/d/e", std::nullopt },
        { "a/b/c/d/e/f", "" }, { "", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto folder = install_folder_from_program_path(c.program);
        ASSERT_EQ(folder.has_value(), c.folder.has_value()) << c.program;
        if (folder)
            EXPECT_EQ(folder->string(), *c.folder) << c.program;
    }
}

TEST(Folders, LinuxFoldersFollowXdgAndHome) {
    ::setenv("XDG_DATA_HOME", "/data/me", 1);
    EXPECT_EQ(app_folder_path(), std::filesystem::path("/data/me/Brisel"));
    ::unsetenv("XDG_DATA_HOME");
    const auto home = *home_directory();
    EXPECT_EQ(app_folder_path(), home / ".local/share/Brisel");
    EXPECT_EQ(install_folder_path(), home / ".vst3");
}

} // namespace
} // namespace service_core::auth
