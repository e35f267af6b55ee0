#include "Auth0IdToken.h"

namespace service_core::auth {

Expected<Auth0IdToken> Auth0IdToken::from_json(const json::Value& value) {
    Auth0IdToken token;
    std::optional<std::string>* optional_claims[] = { &token.given_name, &token.family_name, &token.nickname,
                                                      &token.name, &token.picture, &token.locale, &token.updated_at };
    if (const auto* array = std::get_if<json::Array>(&value.data)) {
        constexpr size_t members = 9;
        if (array->size() != members)
            return Error("invalid length " + std::to_string(array->size()) + ", expected struct Auth0IdToken with 9 elements");
        for (size_t i = 0; i < std::size(optional_claims); ++i) {
            if (auto failure = json::read_value((*array)[i], *optional_claims[i]))
                return Error("element " + std::to_string(i) + " of struct Auth0IdToken: " + failure->message);
        }
        if (auto failure = json::read_value((*array)[7], token.iss))
            return Error("element 7 of struct Auth0IdToken: " + failure->message);
        if (auto failure = json::read_value((*array)[8], token.sub))
            return Error("element 8 of struct Auth0IdToken: " + failure->message);
        return token;
    }
    json::RecordReader reader(value, "Auth0IdToken");
    const char* optional_keys[] = { "given_name", "family_name", "nickname", "name", "picture", "locale", "updated_at" };
    for (size_t i = 0; i < std::size(optional_keys); ++i)
        reader.optional(optional_keys[i], *optional_claims[i]);
    reader.required("iss", token.iss);
    reader.required("sub", token.sub);
    return reader.finish(std::move(token));
}

} // namespace service_core::auth
