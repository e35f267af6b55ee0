#pragma once
// The login credential as the page's token store hands it over ({"access_token", "refresh_token"}),
// installed as the service client's authorisation. It never refreshes and never logs its texts.

#include "service-core/client/ClientAuth.h"
#include "service-core/common/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace updater {

inline constexpr const char* token_parse_failed = "Failed to parse token JSON";

class TokenAuth final : public service_core::client::ClientAuth {
public:
    std::string access_token_text;
    std::optional<std::string> refresh_token;   // kept, never used

    std::string describe() const override { return "TokenAuth"; }
    std::unique_ptr<ClientAuth> clone() const override { return std::make_unique<TokenAuth>(*this); }
    asio::awaitable<service_core::Expected<std::string>> access_token() const override { co_return access_token_text; }

    static service_core::Expected<TokenAuth> from_json(const service_core::json::Value& value);
};

// Fails with "Failed to parse token JSON", the reader's error as its cause.
service_core::Expected<TokenAuth> parse_token_auth(std::string_view text);

} // namespace updater
