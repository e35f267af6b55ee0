#include "InfoPlist.h"

#include "service-core/common/Files.h"

#include <plist/plist.h>

#include <limits>
#include <string>

namespace service_core::gear {

Expected<InfoPlist> InfoPlist::parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
        return Error("property list too large");
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (!node)
        return Error("unable to read the property list: neither XML nor binary form");
    InfoPlist list;
    list.root = std::shared_ptr<void>(node, [](void* n) { plist_free(static_cast<plist_t>(n)); });
    if (plist_get_node_type(node) != PLIST_DICT)
        return Error("the property list's top level is not a dictionary");
    return list;
}

bool InfoPlist::contains(std::string_view key) const {
    return plist_dict_get_item(static_cast<plist_t>(root.get()), std::string(key).c_str()) != nullptr;
}

Expected<std::optional<std::string>> InfoPlist::string(std::string_view key) const {
    plist_t item = plist_dict_get_item(static_cast<plist_t>(root.get()), std::string(key).c_str());
    if (!item)
        return std::optional<std::string> {};
    if (plist_get_node_type(item) != PLIST_STRING)
        return Error(not_a_string);
    // A string may hold a NUL ("&#0;" in XML, or in a binary list's bytes); libplist's copying getter
    // asserts on one, which would end the host over a third-party file, so the length is checked first.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text)
        return std::optional<std::string>(std::string());
    if (std::char_traits<char>::length(text) != length)
        return Error(metadata_failed, Error(string_with_nul + std::string(key)));
    return std::optional<std::string>(std::string(text, length));
}

Expected<InstalledPlugin> InfoPlist::installed_plugin(std::string_view path) const {
    auto name = string("CFBundleName");
    if (!name)
        return name.error();
    if (!*name)
        return Error(no_bundle_name);
    const char* version_key = contains("CFBundleVersion") ? "CFBundleVersion" : "CFBundleShortVersionString";
    auto version = string(version_key);
    if (!version)
        return version.error();
    if (!*version)
        return Error(no_version);
    return InstalledPlugin { std::move(**name), std::move(**version), std::filesystem::path(path), std::nullopt };
}

Expected<InfoPlist> read_info_plist(std::string_view bundle_path) {
    auto bytes = read_whole_file(std::string(bundle_path) + "/Contents/Info.plist");
    if (!bytes)
        return bytes.error();
    return InfoPlist::parse(*bytes);
}

} // namespace service_core::gear
