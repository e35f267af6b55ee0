#pragma once
// The instrument edition's login-storage names: the last component of its data folder and the name of
// the keychain item where earlier releases kept the login.

#include <string>

namespace brisel {

struct AuthStorageInfo {
    std::string folderName;
    std::string keychainName;
};

} // namespace brisel
