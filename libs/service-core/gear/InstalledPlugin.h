#pragma once
// One installed plug-in bundle as read from its "Contents/Info.plist". A value type; its diagnostic form
// goes into log texts: InstalledPlugin { name: "..", version: "..", path: "..", modified_time: None }.

#include "SemVer.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace service_core::gear {

struct InstalledPlugin {
    std::string name;                 // CFBundleName
    std::string version;              // CFBundleVersion, else CFBundleShortVersionString, as written
    std::filesystem::path path;       // the bundle's path as it was given
    std::optional<std::chrono::system_clock::time_point> modified_time;   // filled in by scans

    SemVer semver_version() const { return SemVer::parse_lenient(version); }
};

std::string debug_string(const InstalledPlugin& plugin);
std::string debug_string(const std::vector<InstalledPlugin>& plugins);   // [a, b]

} // namespace service_core::gear
