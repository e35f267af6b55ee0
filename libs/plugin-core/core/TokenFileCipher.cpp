#include "TokenFileCipher.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

namespace brisel {

namespace {

constexpr size_t blockBytes = 8;

// BRISEL_TOKEN_FILE_KEY: 16 hexadecimal digits, checked by the build.
constexpr std::uint8_t hexDigit(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

constexpr TokenFileKey parseKey(const char (&hex)[17]) {
    TokenFileKey key {};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(hexDigit(hex[2 * i]) << 4 | hexDigit(hex[2 * i + 1]));
    return key;
}

} // namespace

const TokenFileKey& tokenFileKey() {
    static constexpr TokenFileKey key = parseKey(BRISEL_TOKEN_FILE_KEY);
    return key;
}

std::vector<std::uint8_t> encipherToken(std::string_view token, const TokenFileKey& key) {
    const size_t padding = blockBytes - token.size() % blockBytes;
    std::vector<std::uint8_t> bytes(token.size() + padding);
    std::memcpy(bytes.data(), token.data(), token.size());
    const juce::BlowFish cipher(key.data(), static_cast<int>(key.size()));
    cipher.encrypt(bytes.data(), token.size(), bytes.size());
    return bytes;
}

Result<std::string> decipherToken(std::vector<std::uint8_t> bytes, const TokenFileKey& key) {
    if (bytes.empty() || bytes.size() % blockBytes != 0)
        return Result<std::string>::failure(failedToReadSecureToken);
    const juce::BlowFish cipher(key.data(), static_cast<int>(key.size()));
    const int length = cipher.decrypt(bytes.data(), bytes.size());
    if (length < 0)
        return Result<std::string>::failure(failedToReadSecureToken);
    // Every padding byte must hold the padding's length, not only the last one.
    const auto padding = bytes.back();
    for (size_t i = static_cast<size_t>(length); i < bytes.size(); ++i)
        if (bytes[i] != padding)
            return Result<std::string>::failure(failedToReadSecureToken);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    return Result<std::string>::success(std::string(text, strnlen(text, static_cast<size_t>(length))));
}

} // namespace brisel
