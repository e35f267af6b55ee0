#include "SecureTokenStore.h"

#include "RegularFile.h"
#include "TokenFileCipher.h"

#include <keychain/Keychain.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel {

namespace {

constexpr const char* keychainPackagePrefix = "com.brisel.";
constexpr const char* keychainUser = "default-user";
// A token is a small JSON text; a larger file is no token file and is not read into memory.
constexpr size_t maxTokenFileBytes = 1024 * 1024;

bool writeAll(int fd, const std::uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A hidden temporary file of its own beside the target (mkostemp: created 0600), every write checked and
// synced, then moved over the target: a reader sees the old file or the new one, never a part.
bool replaceAtomically(const juce::File& target, const std::vector<std::uint8_t>& bytes) {
    std::string temporaryPath = target.getSiblingFile("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) == 0;
    if (!ok)
        ::unlink(temporaryPath.c_str());
    return ok;
}

Result<bool> storeInFile(const juce::File& path, const std::string& token) {
    path.getParentDirectory().createDirectory();   // a failure shows in the write below
    const auto bytes = encipherToken(token, tokenFileKey());
    if (!replaceAtomically(path, bytes))
        return Result<bool>::failure(failedToStoreSecureToken);
    return Result<bool>::success(true);
}

// Read as the other readers of named files do: a regular file only, opened without waiting, so a FIFO
// or a device at the token's path is an unreadable token file instead of a message thread that hangs.
Result<std::string> loadFromFile(const juce::File& path) {
    if (!path.exists() || path.isDirectory())
        return Result<std::string>::success({});
    auto file = RegularFile::open(path.getFullPathName().toStdString(), maxTokenFileBytes);
    if (!file)
        return Result<std::string>::failure(failedToReadSecureToken);
    std::vector<std::uint8_t> bytes(file->size());
    if (!file->readInto(bytes.data()))
        return Result<std::string>::failure(failedToReadSecureToken);
    return decipherToken(std::move(bytes), tokenFileKey());
}

} // namespace

SecureTokenStore::SecureTokenStore(Methods&& methods) : methods(std::move(methods)) {}

Result<bool> SecureTokenStore::store(const std::string& token) const { return methods.store(token); }

Result<std::string> SecureTokenStore::load() const { return methods.load(); }

SecureTokenStore SecureTokenStore::file(const juce::File& path) {
    return SecureTokenStore({ [path](const std::string& token) { return storeInFile(path, token); },
                              [path] { return loadFromFile(path); } });
}

SecureTokenStore SecureTokenStore::keychain(std::string_view name) {
    const std::string package = keychainPackagePrefix + std::string(name);
    const std::string service(name);
    return SecureTokenStore({
        [package, service](const std::string& token) {
            keychain::Error error;
            keychain::setPassword(package, service, keychainUser, token, error);
            return error ? Result<bool>::failure(error.message) : Result<bool>::success(true);
        },
        [package, service] {
            keychain::Error error;
            auto token = keychain::getPassword(package, service, keychainUser, error);
            return error ? Result<std::string>::failure(error.message) : Result<std::string>::success(std::move(token));
        },
    });
}

} // namespace brisel
