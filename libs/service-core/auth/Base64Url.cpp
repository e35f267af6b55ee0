#include "Base64Url.h"

namespace service_core::auth {
namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

} // namespace

Expected<std::string> decode_base64url(std::string_view text) {
    if (text.size() % 4 == 1)
        return Error("Invalid input length");
    std::string bytes;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int value = symbol_value(text[i]);
        if (value < 0)
            return Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                         std::to_string(i) + ".");
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0)
        return Error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) + ", offset " +
                     std::to_string(text.size() - 1) + ".");
    return bytes;
}

} // namespace service_core::auth
