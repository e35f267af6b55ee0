#include <plugin-core/core/LegacyAuthMigration.h>
#include <plugin-core/core/PluginDataDirectory.h>

#include <keychain/Keychain.h>

#include "../webview/ScopedEnv.h"

#include <TestTokens.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using brisel::SecureTokenStore;
using brisel::test::testToken;

bool secretServiceRunning() { return std::getenv("BRISEL_TEST_SECRET_SERVICE") != nullptr; }

struct Edition {
    juce::TemporaryFile data;
    brisel::test::ScopedEnv xdg { "XDG_DATA_HOME", data.getFile().getFullPathName().toStdString() };
    brisel::AuthStorageInfo info;
    juce::File tokenFile;

    explicit Edition(const std::string& name) : info { "Folder " + name, name } {
        tokenFile = brisel::pluginDataDirectoryFor(info.folderName).getChildFile("info.cache");
    }
    ~Edition() { data.getFile().deleteRecursively(); }

    std::string legacyText() const {
        keychain::Error error;
        auto text = keychain::getPassword("com.brisel." + info.keychainName, info.keychainName, "default-user", error);
        return error ? "<" + error.message + ">" : text;
    }
};

TEST(LegacyAuthKeychain, AKeychainLoginMovesIntoTheTokenFileOnce) {
    if (!secretServiceRunning())
        GTEST_SKIP() << "needs the Secret Service (run through run-with-keyring.sh)";
    Edition edition("migrating");
    const auto legacy = SecureTokenStore::keychain(edition.info.keychainName);
    ASSERT_TRUE(legacy.store(testToken("legacy")).ok());

    brisel::migrateLegacyAuthIfNeeded(edition.info);
    EXPECT_TRUE(*SecureTokenStore::file(edition.tokenFile).load().value == testToken("legacy"));
    EXPECT_EQ(edition.legacyText(), "{}");
    EXPECT_EQ(brisel::getAuthToken(edition.info), "legacy-" BRISEL_TEST_TOKEN_MARKER);

    // A later keychain login does not replace the file's.
    ASSERT_TRUE(legacy.store(testToken("later")).ok());
    brisel::migrateLegacyAuthIfNeeded(edition.info);
    EXPECT_TRUE(*SecureTokenStore::file(edition.tokenFile).load().value == testToken("legacy"));
    EXPECT_TRUE(edition.legacyText() == testToken("later"));
}

TEST(LegacyAuthKeychain, NoItemOrAnEmptiedOneLeavesEverythingAsItWas) {
    if (!secretServiceRunning())
        GTEST_SKIP() << "needs the Secret Service (run through run-with-keyring.sh)";
    Edition none("absent");
    brisel::migrateLegacyAuthIfNeeded(none.info);
    EXPECT_FALSE(none.tokenFile.exists());
    EXPECT_EQ(brisel::getAuthToken(none.info), "");

    Edition emptied("emptied");
    ASSERT_TRUE(SecureTokenStore::keychain(emptied.info.keychainName).store("{}").ok());
    brisel::migrateLegacyAuthIfNeeded(emptied.info);
    EXPECT_FALSE(emptied.tokenFile.exists());
    EXPECT_EQ(emptied.legacyText(), "{}");
}

TEST(LegacyAuthKeychain, AccessTokenIsReadOnlyFromAnObjectThatHasOne) {
    Edition edition("reading");
    const auto file = SecureTokenStore::file(edition.tokenFile);
    struct Case { std::string stored; std::string token; };
    const Case cases[] = {
        { R"({"access_token":"abc","x":1})", "abc" }, { R"({"access_token":12})", "12" }, { R"({"other":"abc"})", "" },
        { "not json", "" }, { R"(["access_token"])", "" }, { "", "" },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(file.store(c.stored).ok());
        EXPECT_EQ(brisel::getAuthToken(edition.info), c.token) << c.stored;
    }
}

TEST(LegacyAuthKeychain, WithoutASecretServiceThereIsNoLegacyLogin) {
    if (secretServiceRunning())
        GTEST_SKIP() << "the Secret Service is reachable here";
    Edition edition("unreachable");
    EXPECT_FALSE(SecureTokenStore::keychain(edition.info.keychainName).load().ok());
    brisel::migrateLegacyAuthIfNeeded(edition.info);
    EXPECT_TRUE(brisel::pluginDataDirectoryFor(edition.info.folderName).isDirectory());
    EXPECT_FALSE(edition.tokenFile.exists());
}

} // namespace
