#pragma once
// The desktop's password store, as the plug-in's legacy login storage used it: one generic password item
// per (package, service, user), its service attribute the package and the service joined by ".", its
// account attribute the user. On Linux the store is the Secret Service (libsecret over D-Bus).
//
// Nothing here ever asks the user anything: a locked item or keyring is reported as locked instead of
// raising an unlock prompt, so a caller on the message thread never waits for a dialog. Calls block only
// while the store answers over D-Bus.

#include <string>

namespace keychain {

struct Error {
    enum class Kind {
        none,
        notFound,      // no such item
        locked,        // the item or the keyring holding it is locked
        unavailable,   // no Secret Service can be reached
        other,
    };
    Kind kind = Kind::none;
    std::string message;

    explicit operator bool() const { return kind != Kind::none; }
};

// Adds the item, or replaces the password of the item that exists.
void setPassword(const std::string& package, const std::string& service, const std::string& user,
                 const std::string& password, Error& error);
// The item's password; the empty text and an error of kind notFound when there is no item.
std::string getPassword(const std::string& package, const std::string& service, const std::string& user, Error& error);

} // namespace keychain
