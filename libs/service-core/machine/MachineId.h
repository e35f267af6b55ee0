#pragma once
// A short, stable identity of the computer for the "X-Source" header: the first 16 hexadecimal digits of
// the SHA-512 of the machine's serial number, zero-padded to 64 bytes. Only the digest leaves the
// machine. Nothing is cached, and every call blocks (it runs a tool or reads a file): call it on the
// blocking pool.

#include "service-core/common/Error.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace service_core::machine {

inline constexpr const char* serial_number_unavailable = "unable to calculate machine serial number";
inline constexpr const char* serial_too_long = "failed to write whole buffer";

Expected<std::string> get_machine_id();

// The platform's serial: `ioreg` on macOS; on Linux the text of /etc/machine-id, then of
// /var/lib/dbus/machine-id.
Expected<std::string> get_serial_number();

// The macOS form: the value of the first "IOPlatformSerialNumber" line that
// `ioreg -rd1 -c IOPlatformExpertDevice` prints.
Expected<std::string> serial_number_from_ioreg();

// The Linux form: the first of the files that can be read and holds text other than white space.
Expected<std::string> serial_number_from_files(const std::vector<std::filesystem::path>& candidates);

// Fails with "failed to write whole buffer" when the serial is longer than 64 bytes.
Expected<std::string> hash(std::string_view serial);

} // namespace service_core::machine
