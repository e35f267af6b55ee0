#include "MachineId.h"

#include "service-core/common/Files.h"
#include "service-core/common/Process.h"
#include "service-core/common/Text.h"
#include "service-core/common/Utf8.h"

#include <openssl/evp.h>

#include <array>

namespace service_core::machine {
namespace {

constexpr size_t block_size = 64;
constexpr size_t identity_length = 16;

// The value of the first line naming the key: the text between the first and the second "=", with white
// space trimmed and then every double quote removed.
std::optional<std::string> serial_from_ioreg_output(std::string_view output) {
    for (const auto line : split_lines(output)) {
        if (line.find("IOPlatformSerialNumber") == std::string_view::npos)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        std::string_view piece = line.substr(equals + 1);
        piece = piece.substr(0, piece.find('='));
        std::string serial;
        for (const char c : trim(piece)) {
            if (c != '"')
                serial += c;
        }
        return serial;
    }
    return std::nullopt;
}

} // namespace

Expected<std::string> serial_number_from_ioreg() {
    const auto run = run_captured("ioreg", { "-rd1", "-c", "IOPlatformExpertDevice" });
    if (!run)
        return Error(serial_number_unavailable, run.error());
    if (auto text = check_utf8(run->standard_output); !text)
        return Error(serial_number_unavailable, text.error());
    auto serial = serial_from_ioreg_output(run->standard_output);
    if (!serial)
        return Error(serial_number_unavailable);
    return std::move(*serial);
}

Expected<std::string> serial_number_from_files(const std::vector<std::filesystem::path>& candidates) {
    std::optional<Error> last_failure;
    for (const auto& path : candidates) {
        auto bytes = read_whole_file(path);
        if (!bytes) {
            last_failure = bytes.error();
            continue;
        }
        if (auto text = check_utf8(*bytes); !text) {
            last_failure = text.error();
            continue;
        }
        if (const auto serial = trim(*bytes); !serial.empty())
            return std::string(serial);
    }
    if (last_failure)
        return Error(serial_number_unavailable, *last_failure);
    return Error(serial_number_unavailable);
}

Expected<std::string> get_serial_number() {
#if defined(__APPLE__)
    return serial_number_from_ioreg();
#else
    return serial_number_from_files({ "/etc/machine-id", "/var/lib/dbus/machine-id" });
#endif
}

Expected<std::string> hash(std::string_view serial) {
    if (serial.size() > block_size)
        return Error(serial_too_long);
    std::array<unsigned char, block_size> block {};
    std::copy(serial.begin(), serial.end(), block.begin());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int digest_length = 0;
    if (EVP_Digest(block.data(), block.size(), digest.data(), &digest_length, EVP_sha512(), nullptr) != 1)
        return Error("unable to compute the SHA-512 digest");
    static constexpr char hex[] = "0123456789abcdef";
    std::string identity;
    for (size_t i = 0; i < identity_length / 2; ++i) {
        identity += hex[digest[i] >> 4];
        identity += hex[digest[i] & 0x0F];
    }
    return identity;
}

Expected<std::string> get_machine_id() {
    auto serial = get_serial_number();
    if (!serial)
        return serial.error();
    return hash(*serial);
}

} // namespace service_core::machine
