#pragma once
// The result of a sign-in with the authorisation service: an authorisation (ClientAuth) whose access
// token is handed out until it expires. Nothing refreshes it.

#include "Auth0IdToken.h"

#include "service-core/client/ClientAuth.h"
#include "service-core/common/Json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace service_core::auth {

inline constexpr const char* token_expired = "Token is expired";
inline constexpr const char* no_access_token = "No access token available";
inline constexpr const char* malformed_token = "Malformed token";
inline constexpr const char* token_base64_failed = "Error decoding token base64";
inline constexpr const char* token_bytes_failed = "Error decoding token bytes";
inline constexpr const char* token_json_failed = "Error converting token to JSON";

// The OpenID Connect member of the token endpoint's answer.
struct Auth0TokenExtraFields {
    std::string id_token;

    // The claims in the token's payload (its second "."-separated part). The signature is not checked.
    Expected<Auth0IdToken> decoded_id_token() const;
    static Expected<Auth0TokenExtraFields> from_json(const json::Value& value);
};

// The token endpoint's answer (RFC 6749, section 5.1) with the OpenID Connect member.
struct TokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;   // seconds
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
    Auth0TokenExtraFields extra;

    static Expected<TokenResponse> from_json(const json::Value& value);
};

struct Auth0Token final : client::ClientAuth {
    std::optional<std::string> access_token_text;
    std::optional<std::string> refresh_token;
    std::optional<Auth0IdToken> id_token;   // absent when the answer's ID token could not be decoded
    std::chrono::system_clock::time_point expires_at;

    // Expires "expires_in" seconds from now; without it (or when that cannot be represented) at once.
    static Auth0Token from(TokenResponse response);
    // Keys "access_token", "refresh_token", "id_token" (the claims object) and "expires_at" (RFC 3339, UTC).
    static Expected<Auth0Token> from_json(const json::Value& value);

    bool is_expired() const;   // the expiry lies before now

    std::string describe() const override { return "Auth0Token"; }
    std::unique_ptr<client::ClientAuth> clone() const override { return std::make_unique<Auth0Token>(*this); }
    // "Token is expired" once expired, "No access token available" without one.
    asio::awaitable<Expected<std::string>> access_token() const override;
};

} // namespace service_core::auth
