#pragma once
// The records in which the service API answers: the plug-in list and the installer location. Read by the
// strict JSON rules (unknown keys skipped, repeated known keys and missing required fields refused).

#include "service-core/common/Json.h"
#include "service-core/common/Url.h"
#include "service-core/gear/SemVer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service_core::gear {

struct InstalledPlugin;

// The platform whose entries are read; its text keys "latest_versions" and "install_details" and is the
// installer request's "platform" parameter.
enum class Platform { Darwin, Linux };
std::string_view platform_text(Platform platform);   // "darwin", "linux"
Platform current_platform();                         // the platform this library was built for

struct PluginManufacturer {
    std::string name;
    static Expected<PluginManufacturer> from_json(const json::Value& value);
};

// One artefact an installation on a platform must leave on disk.
struct PlatformInstallDetails {
    std::optional<std::string> filename;
    std::optional<std::string> registry_key;
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> min_version;

    std::optional<SemVer> min_semver_version() const;   // lenient reading of min_version
    static Expected<PlatformInstallDetails> from_json(const json::Value& value);
};

struct Plugin {
    std::uint32_t id = 0;
    std::optional<std::string> uuid;
    std::optional<std::string> name;
    std::string display_name;
    PluginManufacturer manufacturer;
    std::optional<std::string> thumbnail_url;
    std::optional<std::string> plan_status;
    bool is_installed = false;   // a missing key means false
    std::optional<std::string> installation_path;
    std::optional<std::string> version;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> tag_list;
    std::map<std::string, std::string> latest_versions;                               // platform -> version
    std::map<std::string, std::vector<PlatformInstallDetails>> install_details;       // platform -> artefacts
    bool is_brisel = false;

    // 0: nothing installed; 2: the service names no version, or the installed version text is the same
    // byte for byte; 1: otherwise.
    std::uint8_t install_type(const InstalledPlugin* installed) const;

    static Expected<Plugin> from_json(const json::Value& value);
};

struct PluginsResponse {
    std::vector<Plugin> plugins;
    static Expected<PluginsResponse> from_json(const json::Value& value);
};

struct PluginInstallerResponse {
    Url url;   // must be absolute
    static Expected<PluginInstallerResponse> from_json(const json::Value& value);
};

// Readable renderings for debug logs: Plugin { id: 7, uuid: Some("..."), ... }.
std::string debug_string(const PlatformInstallDetails& details);
std::string debug_string(const Plugin& plugin);

} // namespace service_core::gear
