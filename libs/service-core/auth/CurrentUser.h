#pragma once
// The records of the GraphQL query current_user: the signed-in user, absent when nobody is signed in.

#include "service-core/common/Json.h"

#include <optional>
#include <string>

namespace service_core::auth {

inline constexpr const char* current_user_query = "query current_user { currentUser { id email name } }";

struct CurrentUserUser {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;

    static Expected<CurrentUserUser> from_json(const json::Value& value);
};

// The query's "data" member.
struct ResponseData {
    std::optional<CurrentUserUser> current_user;   // key "currentUser"

    static Expected<ResponseData> from_json(const json::Value& value);
};

} // namespace service_core::auth
