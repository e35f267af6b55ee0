#include "Auth0Token.h"

#include "Base64Url.h"

#include "service-core/common/Utf8.h"

#include <charconv>

namespace service_core::auth {
namespace {

using Clock = std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (or "+00:00"); only UTC times are written by this library.
std::optional<Clock::time_point> parse_utc_time(std::string_view text) {
    const auto number = [&](size_t at, size_t length, int& out) {
        if (at + length > text.size())
            return false;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, out);
        return error == std::errc() && end == text.data() + at + length;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':' || !number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) ||
        !number(11, 2, hour) || !number(14, 2, minute) || !number(17, 2, second))
        return std::nullopt;
    const std::chrono::year_month_day date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                             std::chrono::day(static_cast<unsigned>(day)) };
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    size_t at = 19;
    std::chrono::nanoseconds fraction { 0 };
    if (at < text.size() && text[at] == '.') {
        long long scale = 100000000;
        ++at;
        const size_t first_digit = at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        if (at == first_digit)
            return std::nullopt;
    }
    const std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "z" && zone != "+00:00")
        return std::nullopt;
    const auto whole = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second);
    // The clock counts nanoseconds in 64 bits: times after about 2262 cannot be represented.
    const auto earliest = std::chrono::time_point_cast<std::chrono::seconds>(Clock::time_point::min()) + std::chrono::seconds(1);
    const auto latest = std::chrono::time_point_cast<std::chrono::seconds>(Clock::time_point::max()) - std::chrono::seconds(1);
    if (whole < earliest || whole > latest)
        return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(whole) + std::chrono::duration_cast<Clock::duration>(fraction);
}

} // namespace

Expected<Auth0IdToken> Auth0TokenExtraFields::decoded_id_token() const {
    const auto first_dot = id_token.find('.');
    if (first_dot == std::string::npos)
        return Error(malformed_token);
    const std::string_view rest = std::string_view(id_token).substr(first_dot + 1);
    const std::string_view payload = rest.substr(0, rest.find('.'));
    auto bytes = decode_base64url(payload);
    if (!bytes)
        return Error(token_base64_failed, bytes.error());
    if (auto text = check_utf8(*bytes); !text)
        return Error(token_bytes_failed, text.error());
    auto claims = json::decode<Auth0IdToken>(*bytes);
    if (!claims)
        return Error(token_json_failed, claims.error());
    return claims;
}

Expected<Auth0TokenExtraFields> Auth0TokenExtraFields::from_json(const json::Value& value) {
    json::RecordReader reader(value, "Auth0TokenExtraFields");
    Auth0TokenExtraFields record;
    reader.required("id_token", record.id_token);
    return reader.finish(std::move(record));
}

Expected<TokenResponse> TokenResponse::from_json(const json::Value& value) {
    json::RecordReader reader(value, "TokenResponse");
    TokenResponse record;
    reader.required("access_token", record.access_token);
    reader.required("token_type", record.token_type);
    reader.optional("expires_in", record.expires_in);
    reader.optional("refresh_token", record.refresh_token);
    reader.optional("scope", record.scope);
    if (const auto& failure = reader.failure())
        return *failure;
    auto extra = Auth0TokenExtraFields::from_json(value);
    if (!extra)
        return extra.error();
    record.extra = std::move(*extra);
    return record;
}

Auth0Token Auth0Token::from(TokenResponse response) {
    Auth0Token token;
    token.access_token_text = std::move(response.access_token);
    token.refresh_token = std::move(response.refresh_token);
    const auto now = Clock::now();
    token.expires_at = now;
    using Seconds = std::chrono::duration<double>;
    if (response.expires_in &&
        Seconds(static_cast<double>(*response.expires_in)) < Seconds(Clock::time_point::max() - now))
        token.expires_at = now + std::chrono::seconds(*response.expires_in);
    if (auto claims = response.extra.decoded_id_token())
        token.id_token = std::move(*claims);
    return token;
}

Expected<Auth0Token> Auth0Token::from_json(const json::Value& value) {
    json::RecordReader reader(value, "Auth0Token");
    Auth0Token token;
    std::string expires_at;
    reader.optional("access_token", token.access_token_text);
    reader.optional("refresh_token", token.refresh_token);
    reader.optional("id_token", token.id_token);
    reader.required("expires_at", expires_at);
    if (const auto& failure = reader.failure())
        return *failure;
    const auto expiry = parse_utc_time(expires_at);
    if (!expiry)
        return Error("field `expires_at` of struct Auth0Token: invalid date and time \"" + expires_at + "\"");
    token.expires_at = *expiry;
    return token;
}

bool Auth0Token::is_expired() const { return expires_at < Clock::now(); }

asio::awaitable<Expected<std::string>> Auth0Token::access_token() const {
    if (is_expired())
        co_return Error(token_expired);
    if (!access_token_text)
        co_return Error(no_access_token);
    co_return *access_token_text;
}

} // namespace service_core::auth
