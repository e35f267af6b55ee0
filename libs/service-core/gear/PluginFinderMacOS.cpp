#include "PluginFinderMacOS.h"

#include "service-core/common/Files.h"
#include "service-core/common/Process.h"
#include "service-core/common/Text.h"
#include "service-core/common/Utf8.h"

namespace service_core::gear {
namespace {

// Quotes the identifier so that it cannot end the query's string early.
std::string bundle_identifier_query(const std::string& identifier) {
    std::string query = "kMDItemCFBundleIdentifier == '";
    for (const char c : identifier) {
        if (c == '\'' || c == '\\')
            query += '\\';
        query += c;
    }
    return query + "'";
}

} // namespace

Expected<std::vector<std::filesystem::path>> PluginFinderMacOS::default_search_dirs() {
    const auto home = home_directory();
    if (!home)
        return Error(invalid_home_directory);
    std::vector<std::filesystem::path> folders;
    for (const auto& base : { std::filesystem::path("/Library/Audio/Plug-Ins"), *home / "Library/Audio/Plug-Ins" }) {
        for (const char* kind : { "VST", "VST3", "Components", "CLAP" })
            folders.push_back(base / kind);
    }
    folders.emplace_back("/Applications");
    return folders;
}

bool PluginFinderMacOS::is_plugin_file_type(const DirEntry& entry) const {
    static const std::vector<std::string> suffixes { ".component", ".vst", ".vst3", ".clap", ".app" };
    return is_bundle_folder(entry, suffixes);
}

asio::awaitable<Expected<std::optional<std::vector<InstalledPlugin>>>> PluginFinderMacOS::find_extra_installed_plugins(
    BlockingPool& pool, PlatformInstallDetails detail) const {
    using Answer = std::optional<std::vector<InstalledPlugin>>;
    if (!detail.bundle_identifier)
        co_return Answer {};
    std::vector<std::string> arguments { bundle_identifier_query(*detail.bundle_identifier) };
    auto run = co_await run_captured(pool, std::string("mdfind"), std::move(arguments));
    if (!run)
        co_return Error(failed_to_execute_mdfind, run.error());
    if (!is_valid_utf8(run->standard_output))
        co_return Error(mdfind_output_not_utf8);
    std::vector<InstalledPlugin> found;
    std::string_view lines = trim(run->standard_output);
    for (;;) {
        const auto end = lines.find('\n');
        auto plugin = co_await parse_installed_plugin(pool, std::string(lines.substr(0, end)));
        if (!plugin)
            co_return Error(failed_to_parse_installed_plugin, plugin.error());
        found.push_back(std::move(*plugin));
        if (end == std::string_view::npos)
            break;
        lines.remove_prefix(end + 1);
    }
    co_return Answer(std::move(found));
}

} // namespace service_core::gear
