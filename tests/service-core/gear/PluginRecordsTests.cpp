#include "service-core/gear/InstalledPlugin.h"
#include "service-core/gear/Plugin.h"

#include <gtest/gtest.h>

#include <map>

namespace service_core::gear {
namespace {

// A valid plug-in object with some fields replaced or added (raw JSON values).
std::string plugin_body(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> fields { { "id", "7" }, { "display_name", R"("Pellix Plugin")" },
        { "manufacturer", R"({"name":"Brisel"})" }, { "latest_versions", "{}" }, { "install_details", "{}" },
        { "is_brisel", "false" } };
    for (const auto& [key, value] : changes)
        fields[key] = value;
    std::string body;
    for (const auto& [key, value] : fields)
        body += (body.empty() ? "{\"" : ",\"") + key + "\":" + value;
    return body + "}";
}

TEST(PluginRecord, ReadsTheServiceFieldsByTheirRules) {
    struct Case { std::map<std::string, std::string> changes; const char* error; };
    const Case cases[] = {
        { {}, nullptr },
        { { { "uuid", "null" }, { "tag_list", R"(["a"])" }, { "whatever", R"({"x":1})" } }, nullptr },
        { { { "is_installed", "null" } }, "field `is_installed` of struct Plugin: invalid type: null, expected a boolean" },
        { { { "id", "4294967296" } }, "expected u32" },
        { { { "id", "7.5" } }, "expected u32" },
        { { { "manufacturer", "{}" } }, "missing field `name` in struct PluginManufacturer" },
        { { { "latest_versions", R"({"darwin":1})" } }, "expected a string" },
    };
    for (const auto& c : cases) {
        const auto body = plugin_body(c.changes);
        const auto plugin = json::decode<Plugin>(body);
        if (!c.error) {
            EXPECT_TRUE(plugin.has_value()) << body << ": " << plugin.error().message;
        } else {
            ASSERT_FALSE(plugin.has_value()) << body;
            EXPECT_NE(plugin.error().message.find(c.error), std::string::npos) << plugin.error().message;
        }
    }
    const auto missing_brisel = json::decode<Plugin>(
        R"({"id":7,"display_name":"P","manufacturer":{"name":"B"},"latest_versions":{},"install_details":{}})");
    ASSERT_FALSE(missing_brisel.has_value());
    EXPECT_EQ(missing_brisel.error().message, "missing field `is_brisel` in struct Plugin");
}

TEST(PluginRecord, InstallTypeComparesVersionTexts) {
    Plugin plugin;
    InstalledPlugin installed { "Synth", "1.2.3", "/p/Synth.vst3", std::nullopt };
    EXPECT_EQ(plugin.install_type(nullptr), 0);
    EXPECT_EQ(plugin.install_type(&installed), 2);   // the service names no version
    plugin.version = "1.2.3";
    EXPECT_EQ(plugin.install_type(&installed), 2);
    installed.version = "1.2.4";
    EXPECT_EQ(plugin.install_type(&installed), 1);
    installed.version = "1.2.3.0";
    EXPECT_EQ(plugin.install_type(&installed), 1);
}

TEST(PluginRecord, MinimumVersionIsReadLeniently) {
    PlatformInstallDetails details;
    EXPECT_FALSE(details.min_semver_version().has_value());
    details.min_version = "2.0";
    EXPECT_EQ(details.min_semver_version()->to_string(), "0.0.0");
}

TEST(DiagnosticForms, WriteFieldsInDeclarationOrder) {
    InstalledPlugin installed { "Synth \"X\"", "1.0", "/p/Synth.vst3", std::nullopt };
    EXPECT_EQ(debug_string(installed),
              R"(InstalledPlugin { name: "Synth \"X\"", version: "1.0", path: "/p/Synth.vst3", modified_time: None })");
    installed.modified_time = std::chrono::system_clock::time_point(std::chrono::seconds(5) + std::chrono::nanoseconds(7));
    const std::string one = debug_string(installed);
    EXPECT_NE(one.find("modified_time: Some(SystemTime { tv_sec: 5, tv_nsec: 7 }) }"), std::string::npos);
    EXPECT_EQ(debug_string(std::vector<InstalledPlugin> { installed, installed }), "[" + one + ", " + one + "]");
    const auto plugin = json::decode<Plugin>(plugin_body({ { "uuid", R"("u")" }, { "latest_versions", R"({"darwin":"1.0.0"})" },
                                                           { "install_details", R"({"darwin":[{"filename":"P.vst3"}]})" } }));
    ASSERT_TRUE(plugin.has_value());
    EXPECT_EQ(debug_string(*plugin),
              R"(Plugin { id: 7, uuid: Some("u"), name: None, display_name: "Pellix Plugin", manufacturer: )"
              R"(PluginManufacturer { name: "Brisel" }, thumbnail_url: None, plan_status: None, is_installed: false, )"
              R"(installation_path: None, version: None, description: None, tag_list: None, latest_versions: )"
              R"({"darwin": "1.0.0"}, install_details: {"darwin": [PlatformInstallDetails { filename: Some("P.vst3"), )"
              R"(registry_key: None, bundle_identifier: None, min_version: None }]}, is_brisel: false })");
}

} // namespace
} // namespace service_core::gear
