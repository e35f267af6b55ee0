#pragma once
// Moves a login that earlier releases kept in the keychain into the token file, then empties the keychain
// item ("{}"). It runs at every editor creation and changes nothing once the file holds a token or the
// item is empty. It never fails outward and never prompts: an unreadable or locked keychain counts as no
// legacy login. A token file that exists but cannot be read is never overwritten, and the keychain item
// is emptied only after its text is safely in the file.

#include "AuthStorageInfo.h"
#include "SecureTokenStore.h"

#include <string>

namespace brisel {

void migrateLegacyAuthIfNeeded(const SecureTokenStore& fileStore, const SecureTokenStore& legacyStore);
// Over "info.cache" in the edition's data folder (created when missing) and the keychain item of its name.
void migrateLegacyAuthIfNeeded(const AuthStorageInfo& info);

// After the migration: the stored token's "access_token" member as text, or "" when there is none.
std::string getAuthToken(const AuthStorageInfo& info);

} // namespace brisel
