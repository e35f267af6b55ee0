#pragma once
// What an installer may put into the plug-in folder: only bundles of the accepted names, and each only
// when it is whole, so that an incomplete or foreign bundle never replaces a working one. A bundle is
// whole when its Contents/Info.plist names the accepted bundle identifier (and the required version,
// when one is required) and its Contents/x86_64-linux/<name>.so is a complete x86-64 ELF shared object.

#include "service-core/common/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace service_core::install {

struct AcceptedBundle {
    std::string name;                      // the bundle folder's name, e.g. "Synth.vst3"
    std::string bundle_identifier;         // the CFBundleIdentifier its Info.plist must name
    std::optional<std::string> version;    // the version text it must carry (CFBundleVersion, else
                                           // CFBundleShortVersionString), when one is required
};

// Blocking. Nothing when the bundle may be installed, else why not.
Expected<void> check_bundle(const std::filesystem::path& bundle, const std::vector<AcceptedBundle>& accepted);

// Blocking. Nothing when the file is an ELF shared object for x86-64 whose headers and loaded segments
// all lie inside the file, else why not (a truncated file fails).
Expected<void> check_shared_object(const std::filesystem::path& file);

} // namespace service_core::install
