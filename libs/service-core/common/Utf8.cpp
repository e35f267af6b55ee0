#include "Utf8.h"

namespace service_core {
size_t utf8_sequence_length(std::string_view bytes, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;   // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

namespace {

size_t first_invalid(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = utf8_sequence_length(bytes, at);
        if (length == 0)
            return at;
        at += length;
    }
    return bytes.size();
}

} // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

Expected<void> check_utf8(std::string_view bytes) {
    const size_t at = first_invalid(bytes);
    if (at == bytes.size())
        return {};
    return Error("invalid utf-8 sequence at byte " + std::to_string(at));
}

} // namespace service_core
