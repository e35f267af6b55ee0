/*
 * Stores and fetches one password through libsecret's blocking calls. setPassword() and
 * getPassword() start the same way: clear the error, connect, build the attributes, search, and
 * then act on the item found. A helper that fails returns null and has filled in the error, so a
 * null item with no error means that nothing matched. A locked item or collection ends the call
 * with an error of kind locked.
 */
#include "Keychain.h"

#include <libsecret/secret.h>

#include <memory>

namespace keychain {
namespace {

// Generic items: matched by their attributes only, whatever schema wrote them.
const SecretSchema genericPasswordSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, {} } },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The deleter is given at construction and is not run on a null pointer, so the result of a failed
// call can be wrapped before it is tested.
template <typename T>
using GObjectPtr = std::unique_ptr<T, decltype(&g_object_unref)>;

void fail(Error& error, Error::Kind kind, std::string message) {
    error.kind = kind;
    error.message = std::move(message);
}

// Takes over cause, which may be null: its message is copied before it is freed.
void fail(Error& error, Error::Kind kind, GError* cause, const char* fallback) {
    fail(error, kind, cause != nullptr && cause->message != nullptr ? cause->message : fallback);
    g_clear_error(&cause);
}

// Reaching the store opens no prompt: it only connects and opens a transfer session.
SecretService* connect(Error& error) {
    GError* cause = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &cause);
    if (service == nullptr)
        fail(error, Error::Kind::unavailable, cause, "the Secret Service cannot be reached");
    return service;
}

// The table copies nothing: it points into this object's two strings, so the object must outlive
// each use of the table and cannot be copied. A package "a.b" with the service "c" gives the
// service attribute "a.b.c".
struct Attributes {
    std::string service;
    std::string account;
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);

    Attributes(const std::string& package, const std::string& serviceName, const std::string& user)
        : service(package + "." + serviceName), account(user) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// The first matching item, unlocked or not, with its secret loaded when it is unlocked. Never unlocks.
SecretItem* findItem(SecretService* service, const Attributes& attributes, Error& error) {
    GError* cause = nullptr;
    GList* items = secret_service_search_sync(service, &genericPasswordSchema, attributes.table, SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, &cause);
    // No match gives a null list too, so cause alone tells a failure from an empty result.
    if (cause != nullptr) {
        fail(error, Error::Kind::other, cause, "searching the keyring failed");
        return nullptr;
    }
    SecretItem* found = nullptr;
    if (items != nullptr) {
        // Takes a reference of its own, since freeing the list drops the one the list holds.
        found = static_cast<SecretItem*>(g_object_ref(items->data));
        g_list_free_full(items, g_object_unref);
    }
    return found;
}

std::string lockedMessage(const Attributes& attributes) { return "the keyring item " + attributes.service + " is locked"; }

} // namespace

void setPassword(const std::string& package, const std::string& serviceName, const std::string& user,
                 const std::string& password, Error& error) {
    error = {};
    GObjectPtr<SecretService> service(connect(error), &g_object_unref);
    if (!service)
        return;
    const Attributes attributes(package, serviceName, user);
    GObjectPtr<SecretItem> item(findItem(service.get(), attributes, error), &g_object_unref);
    if (error)
        return;

    // The length is given, so a password with zero bytes in it is stored whole.
    auto* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* cause = nullptr;
    if (item) {
        // Tested first so that a locked item is reported as locked, not as a general failure.
        if (secret_item_get_locked(item.get()))
            fail(error, Error::Kind::locked, lockedMessage(attributes));
        else if (!secret_item_set_secret_sync(item.get(), value, nullptr, &cause))
            fail(error, Error::Kind::other, cause, "storing the password failed");
        secret_value_unref(value);
        return;
    }

    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &cause),
        &g_object_unref);
    // A null collection with no cause means that no default is set; the fallback text then serves.
    if (!collection) {
        fail(error, Error::Kind::unavailable, cause, "the keyring has no default collection");
    } else if (secret_collection_get_locked(collection.get())) {
        fail(error, Error::Kind::locked, "the default keyring is locked");
    } else {
        const std::string label = attributes.service + " (" + attributes.account + ")";
        // The flag does not ask to replace an existing item: this branch runs only when the search
        // found none.
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &genericPasswordSchema, attributes.table,
                                                               label.c_str(), value, SECRET_ITEM_CREATE_NONE, nullptr, &cause),
                                       &g_object_unref);
        if (!created)
            fail(error, Error::Kind::other, cause, "storing the password failed");
    }
    secret_value_unref(value);
}

std::string getPassword(const std::string& package, const std::string& serviceName, const std::string& user, Error& error) {
    error = {};
    GObjectPtr<SecretService> service(connect(error), &g_object_unref);
    if (!service)
        return {};
    const Attributes attributes(package, serviceName, user);
    GObjectPtr<SecretItem> item(findItem(service.get(), attributes, error), &g_object_unref);
    if (error)
        return {};
    if (!item) {
        fail(error, Error::Kind::notFound, "no keyring item " + attributes.service + " for " + attributes.account);
        return {};
    }
    SecretValue* value = secret_item_get_secret(item.get());
    // findItem() loads the secret only of an unlocked item, so a missing one is taken to mean
    // locked.
    if (value == nullptr) {
        fail(error, Error::Kind::locked, lockedMessage(attributes));
        return {};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so they are copied before it is released.
    std::string password(bytes, length);
    secret_value_unref(value);
    return password;
}

} // namespace keychain
