#pragma once
// Keeps the page's login token: a store and a load over one storage place. The file store (the one the
// plug-in uses) keeps it enciphered in a file that only the user can read, replaced atomically on every
// store; the keychain store reads and writes the desktop's password store, where earlier releases kept
// the token, and serves only the legacy migration. Copies share nothing but the place they work on; every
// call works on it afresh. No operation ever logs the token.

#include "../nodes/Result.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>

namespace brisel {

// The token file's name in an edition's data folder.
inline constexpr const char* tokenFileName = "info.cache";
inline constexpr const char* failedToStoreSecureToken = "Failed to store secore token";

class SecureTokenStore {
public:
    struct Methods {
        std::function<Result<bool>(const std::string&)> store;
        std::function<Result<std::string>()> load;
    };

    explicit SecureTokenStore(Methods&& methods);

    // An empty function throws std::bad_function_call.
    Result<bool> store(const std::string& token) const;
    // The empty text when nothing is stored.
    Result<std::string> load() const;

    // Enciphered with the build's token-file key. A file it cannot decipher fails to load; it is never
    // taken as a token.
    static SecureTokenStore file(const juce::File& path);
    // The item of package "com.brisel." + name, service name, user "default-user".
    static SecureTokenStore keychain(std::string_view name);

private:
    Methods methods;
};

} // namespace brisel
