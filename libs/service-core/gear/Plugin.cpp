#include "Plugin.h"

#include "InstalledPlugin.h"

#include "service-core/common/DebugFormat.h"

namespace service_core::gear {
namespace {

template <typename T> std::string debug_value(const std::optional<T>& value);
template <typename T> std::string debug_value(const std::vector<T>& items);
template <typename T> std::string debug_value(const std::map<std::string, T>& entries);

std::string debug_value(const std::string& text) { return debug_quoted(text); }
std::string debug_value(bool flag) { return flag ? "true" : "false"; }
std::string debug_value(std::uint32_t number) { return std::to_string(number); }
std::string debug_value(const PluginManufacturer& manufacturer) {
    return DebugStruct("PluginManufacturer").field("name", debug_quoted(manufacturer.name)).finish();
}
std::string debug_value(const PlatformInstallDetails& details) { return debug_string(details); }

template <typename T>
std::string debug_value(const std::optional<T>& value) {
    return value ? "Some(" + debug_value(*value) + ")" : "None";
}

template <typename T>
std::string debug_value(const std::vector<T>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i)
        text += (i ? ", " : "") + debug_value(items[i]);
    return text + "]";
}

template <typename T>
std::string debug_value(const std::map<std::string, T>& entries) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : entries) {
        text += (first ? "" : ", ") + debug_quoted(key) + ": " + debug_value(value);
        first = false;
    }
    return text + "}";
}

} // namespace

std::string_view platform_text(Platform platform) { return platform == Platform::Linux ? "linux" : "darwin"; }

Platform current_platform() {
#if defined(__APPLE__)
    return Platform::Darwin;
#else
    return Platform::Linux;
#endif
}

Expected<PluginManufacturer> PluginManufacturer::from_json(const json::Value& value) {
    json::RecordReader reader(value, "PluginManufacturer");
    PluginManufacturer record;
    reader.required("name", record.name);
    return reader.finish(std::move(record));
}

std::optional<SemVer> PlatformInstallDetails::min_semver_version() const {
    if (!min_version)
        return std::nullopt;
    return SemVer::parse_lenient(*min_version);
}

Expected<PlatformInstallDetails> PlatformInstallDetails::from_json(const json::Value& value) {
    json::RecordReader reader(value, "PlatformInstallDetails");
    PlatformInstallDetails record;
    reader.optional("filename", record.filename);
    reader.optional("registry_key", record.registry_key);
    reader.optional("bundle_identifier", record.bundle_identifier);
    reader.optional("min_version", record.min_version);
    return reader.finish(std::move(record));
}

std::uint8_t Plugin::install_type(const InstalledPlugin* installed) const {
    if (!installed)
        return 0;
    if (!version)
        return 2;
    return *version == installed->version ? 2 : 1;
}

Expected<Plugin> Plugin::from_json(const json::Value& value) {
    json::RecordReader reader(value, "Plugin");
    Plugin record;
    reader.required("id", record.id);
    reader.optional("uuid", record.uuid);
    reader.optional("name", record.name);
    reader.required("display_name", record.display_name);
    reader.required("manufacturer", record.manufacturer);
    reader.optional("thumbnail_url", record.thumbnail_url);
    reader.optional("plan_status", record.plan_status);
    reader.defaulted("is_installed", record.is_installed, false);
    reader.optional("installation_path", record.installation_path);
    reader.optional("version", record.version);
    reader.optional("description", record.description);
    reader.optional("tag_list", record.tag_list);
    reader.required("latest_versions", record.latest_versions);
    reader.required("install_details", record.install_details);
    reader.required("is_brisel", record.is_brisel);
    return reader.finish(std::move(record));
}

Expected<PluginsResponse> PluginsResponse::from_json(const json::Value& value) {
    json::RecordReader reader(value, "PluginsResponse");
    PluginsResponse record;
    reader.required("plugins", record.plugins);
    return reader.finish(std::move(record));
}

Expected<PluginInstallerResponse> PluginInstallerResponse::from_json(const json::Value& value) {
    json::RecordReader reader(value, "PluginInstallerResponse");
    PluginInstallerResponse record;
    reader.required("url", record.url);
    return reader.finish(std::move(record));
}

std::string debug_string(const PlatformInstallDetails& details) {
    return DebugStruct("PlatformInstallDetails")
        .field("filename", debug_value(details.filename))
        .field("registry_key", debug_value(details.registry_key))
        .field("bundle_identifier", debug_value(details.bundle_identifier))
        .field("min_version", debug_value(details.min_version))
        .finish();
}

std::string debug_string(const Plugin& plugin) {
    return DebugStruct("Plugin")
        .field("id", debug_value(plugin.id))
        .field("uuid", debug_value(plugin.uuid))
        .field("name", debug_value(plugin.name))
        .field("display_name", debug_value(plugin.display_name))
        .field("manufacturer", debug_value(plugin.manufacturer))
        .field("thumbnail_url", debug_value(plugin.thumbnail_url))
        .field("plan_status", debug_value(plugin.plan_status))
        .field("is_installed", debug_value(plugin.is_installed))
        .field("installation_path", debug_value(plugin.installation_path))
        .field("version", debug_value(plugin.version))
        .field("description", debug_value(plugin.description))
        .field("tag_list", debug_value(plugin.tag_list))
        .field("latest_versions", debug_value(plugin.latest_versions))
        .field("install_details", debug_value(plugin.install_details))
        .field("is_brisel", debug_value(plugin.is_brisel))
        .finish();
}

} // namespace service_core::gear
