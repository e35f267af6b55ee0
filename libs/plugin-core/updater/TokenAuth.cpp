/*
 * Reads the login credential from JSON: access_token must be present, refresh_token may be
 * missing, and parse_token_auth reports any decoding failure under one fixed message with the
 * reader's error beneath it.
 */
#include "TokenAuth.h"

namespace updater {

service_core::Expected<TokenAuth> TokenAuth::from_json(const service_core::json::Value& value) {
    service_core::json::RecordReader reader(value, "TokenAuth");
    TokenAuth record;
    reader.required("access_token", record.access_token_text);
    reader.optional("refresh_token", record.refresh_token);
    return reader.finish(std::move(record));
}

service_core::Expected<TokenAuth> parse_token_auth(std::string_view text) {
    auto record = service_core::json::decode<TokenAuth>(text);
    if (!record)
        return service_core::Error(token_parse_failed, record.error());
    return record;
}

} // namespace updater
