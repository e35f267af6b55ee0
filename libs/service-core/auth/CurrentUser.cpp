#include "CurrentUser.h"

namespace service_core::auth {

Expected<CurrentUserUser> CurrentUserUser::from_json(const json::Value& value) {
    json::RecordReader reader(value, "CurrentUserUser");
    CurrentUserUser record;
    reader.required("id", record.id);
    reader.optional("email", record.email);
    reader.optional("name", record.name);
    return reader.finish(std::move(record));
}

Expected<ResponseData> ResponseData::from_json(const json::Value& value) {
    json::RecordReader reader(value, "ResponseData");
    ResponseData record;
    reader.optional("currentUser", record.current_user);
    return reader.finish(std::move(record));
}

} // namespace service_core::auth
