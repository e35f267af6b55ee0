#include "service-core/auth/Keyring.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

namespace service_core::auth {
namespace {

// Stores a secret under the library's schema, as a sign-in flow would, in the session collection.
bool store_secret(const std::string& service, const std::string& account) {
    static const SecretSchema schema = {
        "com.brisel.Keyring", SECRET_SCHEMA_NONE,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, {} } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    const bool stored = secret_password_store_sync(&schema, SECRET_COLLECTION_SESSION, "test", "s3cret", nullptr, &error,
                                                   "service", service.c_str(), "account", account.c_str(), nullptr);
    g_clear_error(&error);
    return stored;
}

bool secret_service_running() { return std::getenv("BRISEL_TEST_SECRET_SERVICE") != nullptr; }

TEST(Keyring, DeletesAStoredSecretAndRefusesWhenNoneIsStored) {
    if (!secret_service_running())
        GTEST_SKIP() << "needs the Secret Service (run through run-with-keyring.sh)";
    const Keyring keyring("com.brisel.test", "staging");
    ASSERT_TRUE(keyring.get_entry().has_value());
    ASSERT_TRUE(store_secret("com.brisel.test", "staging"));
    EXPECT_TRUE(keyring.delete_credential().has_value());
    const auto again = keyring.delete_credential();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, "Error deleting password");
    EXPECT_EQ(again.error().cause->message, "No matching entry found in secure storage");
}

TEST(Keyring, AnUnreachableStoreFailsToCreateTheEntry) {
    if (secret_service_running())
        GTEST_SKIP() << "the Secret Service is reachable here";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const Keyring keyring("com.brisel.test", "production");
    const auto entry = keyring.get_entry();
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, "Error creating keyring entry: service_name: com.brisel.test, env: production");
    const auto deleted = keyring.delete_credential();
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().message, "Error getting keyring entry");
    EXPECT_EQ(deleted.error().cause->message, entry.error().message);
}

} // namespace
} // namespace service_core::auth
