#pragma once
// The top-level dictionary of a bundle's "Contents/Info.plist", in XML or binary form, and the
// InstalledPlugin record read from it.

#include "InstalledPlugin.h"

#include "service-core/common/Error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace service_core::gear {

inline constexpr const char* no_bundle_name = "No CFBundleName found";
inline constexpr const char* no_version = "No version found";
inline constexpr const char* not_a_string = "Unable to cast Value to String";
// A bundle's metadata that cannot be read: its file system's, or a property-list string that holds a NUL
// character (the cause names the key).
inline constexpr const char* metadata_failed = "Failed to get metadata";
inline constexpr const char* string_with_nul = "a string holds a NUL character: ";

class InfoPlist {
public:
    static Expected<InfoPlist> parse(std::string_view bytes);

    bool contains(std::string_view key) const;
    // The text of a string value; none when the key is missing; "Unable to cast Value to String" for
    // another type, "Failed to get metadata" for a string that holds a NUL character.
    Expected<std::optional<std::string>> string(std::string_view key) const;

    // CFBundleName, and CFBundleVersion or else CFBundleShortVersionString; the path is kept as given.
    Expected<InstalledPlugin> installed_plugin(std::string_view path) const;

private:
    std::shared_ptr<void> root;
};

// Reads and parses path + "/Contents/Info.plist" (blocking). A missing or unreadable file gives the
// operating system's error unchanged.
Expected<InfoPlist> read_info_plist(std::string_view bundle_path);

} // namespace service_core::gear
