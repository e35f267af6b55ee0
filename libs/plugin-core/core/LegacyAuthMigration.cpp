#include "LegacyAuthMigration.h"

#include "Log.h"
#include "PluginDataDirectory.h"

#include <juce_core/juce_core.h>

namespace brisel {

namespace {

constexpr const char* emptyLegacyItem = "{}";

juce::File tokenFileOf(const juce::File& dataFolder) { return dataFolder.getChildFile(tokenFileName); }

} // namespace

void migrateLegacyAuthIfNeeded(const SecureTokenStore& fileStore, const SecureTokenStore& legacyStore) {
    const auto current = fileStore.load();
    // A file that holds a token, or one that exists but cannot be read: either way it is not replaced.
    if (!current.ok() || !current.value->empty())
        return;

    const auto legacy = legacyStore.load();
    if (!legacy.ok() || legacy.value->empty() || *legacy.value == emptyLegacyItem)
        return;

    if (const auto stored = fileStore.store(*legacy.value); !stored.ok()) {
        Log::error("Failed to migrate legacy auth to file store: " + *stored.error);
        return;   // the keychain keeps the login; the next migration tries again
    }
    if (const auto cleared = legacyStore.store(emptyLegacyItem); !cleared.ok())
        Log::error("Failed to clear legacy store: " + *cleared.error);
}

void migrateLegacyAuthIfNeeded(const AuthStorageInfo& info) {
    const auto folder = pluginDataDirectoryFor(info.folderName);
    if (!folder.createDirectory()) {
        Log::error("Failed to create plugin data directory for auth migration: " + folder.getFullPathName().toStdString());
        return;
    }
    migrateLegacyAuthIfNeeded(SecureTokenStore::file(tokenFileOf(folder)), SecureTokenStore::keychain(info.keychainName));
}

std::string getAuthToken(const AuthStorageInfo& info) {
    migrateLegacyAuthIfNeeded(info);
    const auto loaded = SecureTokenStore::file(tokenFileOf(pluginDataDirectoryFor(info.folderName))).load();
    if (!loaded.ok() || loaded.value->empty())
        return {};
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(loaded.value->data(), static_cast<int>(loaded.value->size())));
    if (!parsed.isObject() || !parsed.hasProperty("access_token"))
        return {};
    return parsed["access_token"].toString().toStdString();
}

} // namespace brisel
