#pragma once
// One entry of the desktop's credential store, named by a service and an account (here the
// environment). On Linux the store is the Secret Service (libsecret over D-Bus). Operations block while
// the store answers.

#include "service-core/common/Error.h"

#include <memory>
#include <string>

namespace service_core::auth {

inline constexpr const char* error_getting_entry = "Error getting keyring entry";
inline constexpr const char* error_deleting_password = "Error deleting password";

// A connection to the store for one service and account; released with the object.
class KeyringEntry {
public:
    const std::string& service() const { return service_name; }
    const std::string& account() const { return account_name; }

private:
    friend class Keyring;
    KeyringEntry(std::string service, std::string account, std::shared_ptr<void> store);

    std::string service_name;
    std::string account_name;
    std::shared_ptr<void> store;
};

class Keyring {
public:
    Keyring(std::string service_name, std::string env);

    // Fails with "Error creating keyring entry: service_name: <service>, env: <env>" when the store
    // cannot be reached; the store's error is the cause.
    Expected<KeyringEntry> get_entry() const;
    // Removes the stored secret; fails with "Error deleting password" also when none is stored.
    Expected<void> delete_credential() const;

    const std::string& service_name() const { return service; }
    const std::string& env() const { return account; }

private:
    std::string service;
    std::string account;
};

} // namespace service_core::auth
