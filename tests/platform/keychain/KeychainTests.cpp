/*
 * Stores and reads passwords through the keychain wrapper and checks the results against libsecret
 * itself, so that a mistake shared by the wrapper's reading and writing would still show. An
 * environment variable decides which tests run: with it set, the storing and locking tests use a
 * real keyring, and without it just the unreachable case is checked. Covering everything therefore
 * takes two runs. The locking test has to come after the storing one, because nothing here unlocks
 * the keyring again.
 */
#include <keychain/Keychain.h>

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>
#include <cstdlib>

namespace {

using keychain::Error;

// Being set is enough: an empty value counts as running too.
bool secretServiceRunning() { return std::getenv("BRISEL_TEST_SECRET_SERVICE") != nullptr; }

// What another program sees: the item by its attributes alone.
std::string lookUp(const char* service, const char* account) {
    GError* error = nullptr;
    // With name matching off, the item is found by its two attributes, whatever schema name it was
    // stored under.
    const SecretSchema anySchema = {
        "any", SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, {} } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    gchar* found = secret_password_lookup_sync(&anySchema, nullptr, &error, "service", service, "account", account, nullptr);
    g_clear_error(&error);
    std::string text = found ? found : "<none>";
    secret_password_free(found);
    return text;
}

// Locking needs no prompt; unlocking would, so a test that locks the keyring leaves it locked.
bool lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // This call runs just when the service was obtained, so the error from a failed first call is
    // never passed on to a second one.
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error) : nullptr;
    bool done = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects it locked, so 0 covers failure as well.
        done = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
        g_list_free(objects);
        g_object_unref(collection);
    }
    if (service)
        g_object_unref(service);
    g_clear_error(&error);
    return done;
}

TEST(Keychain, StoresUnderTheJoinedServiceAndReadsBackOrReplaces) {
    if (!secretServiceRunning())
        GTEST_SKIP() << "needs the Secret Service (run through run-with-keyring.sh)";
    Error error;
    EXPECT_EQ(keychain::getPassword("com.brisel.test", "kc", "default-user", error), "");
    EXPECT_EQ(error.kind, Error::Kind::notFound);

    // The two escaped bytes are é in UTF-8, which checks that text beyond ASCII survives storage.
    keychain::setPassword("com.brisel.test", "kc", "default-user", "first \xC3\xA9", error);
    ASSERT_FALSE(error) << error.message;
    // The first two arguments are joined with a dot to form the service attribute that other
    // programs must ask for.
    EXPECT_EQ(lookUp("com.brisel.test.kc", "default-user"), "first \xC3\xA9");
    keychain::setPassword("com.brisel.test", "kc", "default-user", "second", error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(keychain::getPassword("com.brisel.test", "kc", "default-user", error), "second");
    EXPECT_FALSE(error);
    EXPECT_EQ(keychain::getPassword("com.brisel.test", "kc", "someone-else", error), "");
    EXPECT_EQ(error.kind, Error::Kind::notFound);
}

TEST(Keychain, AnUnreachableStoreIsUnavailable) {
    if (secretServiceRunning())
        GTEST_SKIP() << "the Secret Service is reachable here";
    Error error;
    // The returned string is empty on failure, so the error kind is what tells a caller why.
    EXPECT_EQ(keychain::getPassword("com.brisel.test", "kc", "default-user", error), "");
    EXPECT_EQ(error.kind, Error::Kind::unavailable);
    EXPECT_FALSE(error.message.empty());
    keychain::setPassword("com.brisel.test", "kc", "default-user", "x", error);
    EXPECT_EQ(error.kind, Error::Kind::unavailable);
}

// Last: it leaves the keyring locked.
TEST(Keychain, ALockedKeyringIsReportedWithoutAPrompt) {
    if (!secretServiceRunning())
        GTEST_SKIP() << "needs the Secret Service (run through run-with-keyring.sh)";
    Error error;
    // The item must be stored before locking, so that the read below meets an existing item it may
    // not open.
    keychain::setPassword("com.brisel.test", "locked", "default-user", "kept", error);
    ASSERT_FALSE(error) << error.message;
    ASSERT_TRUE(lockDefaultCollection());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(keychain::getPassword("com.brisel.test", "locked", "default-user", error), "");
    EXPECT_EQ(error.kind, Error::Kind::locked) << error.message;
    keychain::setPassword("com.brisel.test", "locked", "default-user", "changed", error);
    EXPECT_EQ(error.kind, Error::Kind::locked) << error.message;
    // Creating an item must fail in the same way as reading or replacing one.
    keychain::setPassword("com.brisel.test", "new-item", "default-user", "x", error);
    EXPECT_EQ(error.kind, Error::Kind::locked) << error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));   // nobody answered a prompt
}

} // namespace
