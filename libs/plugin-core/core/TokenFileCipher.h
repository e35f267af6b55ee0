#pragma once
// The token file's bytes: the token text padded to whole 8-byte blocks (k bytes of value k, k from 1 to 8)
// and enciphered with Blowfish, block by block (ECB, each half of a block little-endian), nothing else in
// the file. A file can be read only with the key that wrote it; the key is a setting of the build.

#include "../nodes/Result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

using TokenFileKey = std::array<std::uint8_t, 8>;

inline constexpr const char* failedToReadSecureToken = "Failed to read secure token";

// The key this build reads and writes token files with.
const TokenFileKey& tokenFileKey();

std::vector<std::uint8_t> encipherToken(std::string_view token, const TokenFileKey& key);
// Bytes that are no whole blocks, or that do not decipher to valid padding (another key wrote them, or
// they were damaged), fail with "Failed to read secure token". The text ends at a first zero byte.
Result<std::string> decipherToken(std::vector<std::uint8_t> bytes, const TokenFileKey& key);

} // namespace brisel
