#include "Keyring.h"

#include <libsecret/secret.h>

namespace service_core::auth {
namespace {

// Items are stored under this schema with the service and the account as attributes.
const SecretSchema keyring_schema = {
    "com.brisel.Keyring",
    SECRET_SCHEMA_NONE,
    { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, {} } },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

Error take_error(GError* error) {
    Error failure(error && error->message ? error->message : "unknown credential store error");
    g_clear_error(&error);
    return failure;
}

} // namespace

KeyringEntry::KeyringEntry(std::string service, std::string account, std::shared_ptr<void> store)
    : service_name(std::move(service)), account_name(std::move(account)), store(std::move(store)) {}

Keyring::Keyring(std::string service_name, std::string env) : service(std::move(service_name)), account(std::move(env)) {}

Expected<KeyringEntry> Keyring::get_entry() const {
    GError* error = nullptr;
    SecretService* store = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!store)
        return Error("Error creating keyring entry: service_name: " + service + ", env: " + account, take_error(error));
    return KeyringEntry(service, account, std::shared_ptr<void>(store, [](void* s) { g_object_unref(s); }));
}

Expected<void> Keyring::delete_credential() const {
    auto entry = get_entry();
    if (!entry)
        return Error(error_getting_entry, entry.error());
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(entry->service().c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(entry->account().c_str()));
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(static_cast<SecretService*>(entry->store.get()), &keyring_schema,
                                                       attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error)
        return Error(error_deleting_password, take_error(error));
    if (!removed)
        return Error(error_deleting_password, Error("No matching entry found in secure storage"));
    return {};
}

} // namespace service_core::auth
