#include "service-core/gear/PluginFinderLinux.h"
#include "service-core/gear/PluginFinderMacOS.h"

#include "../support/Async.h"
#include "../support/FakeTools.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>

namespace service_core::gear {
namespace {

namespace fs = std::filesystem;

// An XML Info.plist with the given key/value lines (values already in plist XML form).
std::string info_plist(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : entries)
        text += "<key>" + key + "</key>" + value + "\n";
    return text + "</dict></plist>\n";
}

std::string string_value(const std::string& text) { return "<string>" + text + "</string>"; }

fs::path make_bundle(const testing::TempDir& dir, const fs::path& bundle, const std::string& plist) {
    dir.write(bundle / "Contents/Info.plist", plist);
    return dir.path() / bundle;
}

class Finder : public ::testing::Test {
protected:
    Expected<InstalledPlugin> parse(const fs::path& bundle) {
        return testing::run_async(mac.parse_installed_plugin(pool, bundle.string()));
    }
    Expected<std::optional<std::vector<InstalledPlugin>>> find_extra(const PluginFinder& finder, const char* identifier) {
        PlatformInstallDetails detail;
        if (identifier)
            detail.bundle_identifier = identifier;
        return testing::run_async(finder.find_extra_installed_plugins(pool, detail));
    }

    testing::TempDir dir;
    BlockingPool pool { 2 };
    PluginFinderMacOS mac;
};

TEST_F(Finder, RecognisesBundlesByTypeAndCaseSensitiveSuffix) {
    fs::create_directories(dir.path() / "Synth.vst3");
    fs::create_directories(dir.path() / "Synth.VST3");
    fs::create_directories(dir.path() / "Tool.app");
    fs::create_directories(dir.path() / ".vst3");
    dir.write("File.vst3", "");
    fs::create_directory_symlink(dir.path() / "Synth.vst3", dir.path() / "Link.vst3");
    fs::create_directories(dir.path() / "Bad\xff.vst3");
    const PluginFinderLinux linux_finder;
    struct Case { const char* name; bool on_mac; bool on_linux; };
    const Case cases[] = {
        { "Synth.vst3", true, true }, { "Synth.VST3", false, false }, { "Tool.app", true, false },
        { ".vst3", true, true },      { "File.vst3", false, false },  { "Link.vst3", false, false },
        { "Bad\xff.vst3", false, false },
    };
    for (const auto& c : cases) {
        const fs::path path = dir.path() / c.name;
        const DirEntry entry { path, fs::symlink_status(path).type() };
        EXPECT_EQ(mac.is_plugin_file_type(entry), c.on_mac) << c.name;
        EXPECT_EQ(linux_finder.is_plugin_file_type(entry), c.on_linux) << c.name;
    }
}

TEST_F(Finder, ReadsNameAndVersionFromInfoPlist) {
    struct Case { std::vector<std::pair<std::string, std::string>> entries; const char* version; const char* error; };
    const Case cases[] = {
        { { { "CFBundleName", string_value("Synth") }, { "CFBundleVersion", string_value("1234") },
            { "CFBundleShortVersionString", string_value("1.2.3") } }, "1234", nullptr },
        { { { "CFBundleName", string_value("Synth") }, { "CFBundleShortVersionString", string_value("1.2.3") } }, "1.2.3", nullptr },
        { { { "CFBundleName", string_value("Synth") }, { "CFBundleVersion", "<integer>5</integer>" },
            { "CFBundleShortVersionString", string_value("1.2.3") } }, nullptr, "Unable to cast Value to String" },
        { { { "CFBundleName", "<true/>" }, { "CFBundleVersion", string_value("1") } }, nullptr, "Unable to cast Value to String" },
        { { { "CFBundleVersion", string_value("1") } }, nullptr, "No CFBundleName found" },
        { { { "cfbundlename", string_value("Synth") }, { "CFBundleVersion", string_value("1") } }, nullptr, "No CFBundleName found" },
        { { { "CFBundleName", string_value("Synth") } }, nullptr, "No version found" },
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto bundle = make_bundle(dir, "case" + std::to_string(index++) + "/Synth.vst3", info_plist(c.entries));
        const auto plugin = parse(bundle);
        if (c.version) {
            ASSERT_TRUE(plugin.has_value()) << plugin.error().message;
            EXPECT_EQ(plugin->name, "Synth");
            EXPECT_EQ(plugin->version, c.version);
            EXPECT_EQ(plugin->path, bundle);
            EXPECT_FALSE(plugin->modified_time.has_value());
        } else {
            ASSERT_FALSE(plugin.has_value());
            EXPECT_EQ(plugin.error().message, c.error);
        }
    }
}

TEST_F(Finder, ReadsBinaryPropertyListsAndRefusesOtherFiles) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleName", plist_new_string("Bin"));
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("2.0.0"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    make_bundle(dir, "Bin.vst3", std::string(bytes, length));
    std::free(bytes);
    plist_free(dict);
    EXPECT_EQ(parse(dir.path() / "Bin.vst3")->version, "2.0.0");

    make_bundle(dir, "Text.vst3", "not a property list");
    EXPECT_FALSE(parse(dir.path() / "Text.vst3").has_value());
    make_bundle(dir, "Array.vst3", "<plist version=\"1.0\"><array/></plist>");
    EXPECT_EQ(parse(dir.path() / "Array.vst3").error().message, "the property list's top level is not a dictionary");
    fs::create_directories(dir.path() / "Empty.vst3");
    EXPECT_EQ(parse(dir.path() / "Empty.vst3").error().message, "No such file or directory (os error 2)");
}

// libplist's copying string getter asserts that a string holds no NUL character; a third-party bundle's
// list with one (a NUL byte in an XML string, U+0000 in a binary list's UTF-16 string) must read as
// unreadable, and leave every other bundle of a walk readable. "&#0;" the XML reader refuses itself.
TEST_F(Finder, StringWithNulCharacterMakesTheBundleUnreadableInBothForms) {
    const std::string nul(1, '\0');
    // A binary list whose strings are UTF-16 (they hold "é"), with each "#" turned into U+0000.
    const auto binary_of = [](const std::vector<std::pair<std::string, std::string>>& strings) {
        plist_t root = plist_new_dict();
        for (const auto& [key, value] : strings)
            plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        std::string binary(bytes, length);
        std::free(bytes);
        plist_free(root);
        for (size_t i = 0; i + 1 < binary.size(); ++i)
            if (binary[i] == '\0' && binary[i + 1] == '#')
                binary[i + 1] = '\0';
        return binary;
    };
    struct Case { const char* key; std::string plist; };
    const Case cases[] = {
        { "CFBundleName", info_plist({ { "CFBundleName", string_value("Sy" + nul + "nth") }, { "CFBundleVersion", string_value("1.0.0") } }) },
        { "CFBundleName", info_plist({ { "CFBundleName", string_value(nul) }, { "CFBundleVersion", string_value("1.0.0") } }) },
        { "CFBundleVersion", info_plist({ { "CFBundleName", string_value("Synth") }, { "CFBundleVersion", string_value("1.0.0" + nul + "x") } }) },
        { "CFBundleShortVersionString",
          info_plist({ { "CFBundleName", string_value("Synth") }, { "CFBundleShortVersionString", string_value("1" + nul) } }) },
        { "CFBundleName", binary_of({ { "CFBundleName", "S\xc3\xa9#nth" }, { "CFBundleVersion", "1.0.0" } }) },
        { "CFBundleVersion", binary_of({ { "CFBundleName", "Synth" }, { "CFBundleVersion", "1.0.0\xc3\xa9#" } }) },
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto bundle = make_bundle(dir, "nul" + std::to_string(index++) + "/Synth.vst3", c.plist);
        const auto plugin = parse(bundle);
        ASSERT_FALSE(plugin.has_value()) << index << " " << c.key;
        EXPECT_EQ(plugin.error().message, "Failed to get metadata") << index << " " << c.key;
        ASSERT_TRUE(plugin.error().cause) << index << " " << c.key;
        EXPECT_NE(plugin.error().cause->message.find(c.key), std::string::npos) << index;
    }
    const auto escaped = make_bundle(dir, "escaped/Synth.vst3",
                                     info_plist({ { "CFBundleName", string_value("Sy&#0;nth") }, { "CFBundleVersion", string_value("1") } }));
    EXPECT_FALSE(parse(escaped).has_value());

    // The Linux finder's walk meets such bundles beside readable ones: an identifier it cannot read is
    // no match; a match it cannot read fails the search as any unreadable match does.
    make_bundle(dir, "scan/Good.vst3", info_plist({ { "CFBundleName", string_value("Good") }, { "CFBundleVersion", string_value("2.0.0") },
                                                    { "CFBundleIdentifier", string_value("com.brisel.pellix") } }));
    make_bundle(dir, "scan/Binary.vst3", binary_of({ { "CFBundleName", "Bad" }, { "CFBundleVersion", "1.0.0" },
                                                     { "CFBundleIdentifier", "com.brisel.pellix\xc3\xa9#" } }));
    const PluginFinderLinux finder({ dir.path() / "scan" });
    const auto found = find_extra(finder, "com.brisel.pellix");
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    ASSERT_EQ((*found)->size(), 1u);
    EXPECT_EQ((**found)[0].name, "Good");
    make_bundle(dir, "scan/Xml.vst3", info_plist({ { "CFBundleName", string_value("Ba" + nul + "d") }, { "CFBundleVersion", string_value("1.0.0") },
                                                   { "CFBundleIdentifier", string_value("com.brisel.pellix") } }));
    const auto unreadable = find_extra(finder, "com.brisel.pellix");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "Failed to parse installed plugin");
    EXPECT_EQ(unreadable.error().cause->message, "Failed to get metadata");
}

TEST_F(Finder, MacSearchFoldersFollowTheHomeFolder) {
    const char* saved = std::getenv("HOME");
    const std::string saved_home = saved ? saved : "";
    ::setenv("HOME", "/Users/me", 1);
    const auto folders = mac.search_dirs();
    ::setenv("HOME", saved_home.c_str(), 1);
    ASSERT_TRUE(folders.has_value());
    const std::vector<fs::path> expected { "/Library/Audio/Plug-Ins/VST", "/Library/Audio/Plug-Ins/VST3",
        "/Library/Audio/Plug-Ins/Components", "/Library/Audio/Plug-Ins/CLAP", "/Users/me/Library/Audio/Plug-Ins/VST",
        "/Users/me/Library/Audio/Plug-Ins/VST3", "/Users/me/Library/Audio/Plug-Ins/Components",
        "/Users/me/Library/Audio/Plug-Ins/CLAP", "/Applications" };
    EXPECT_EQ(*folders, expected);
}

TEST_F(Finder, MdfindFindsCopiesByQuotedBundleIdentifier) {
    const testing::FakeTools tools;
    const auto a = make_bundle(dir, "A/Synth.vst3", info_plist({ { "CFBundleName", string_value("A") }, { "CFBundleVersion", string_value("1") } }));
    const auto b = make_bundle(dir, "B/Synth.vst3", info_plist({ { "CFBundleName", string_value("B") }, { "CFBundleVersion", string_value("2") } }));
    const auto arguments = dir.path() / "arguments";
    tools.add("mdfind", "printf '%s\\n' \"$@\" > '" + arguments.string() + "'\nprintf '\\n  " + a.string() + "\\n" +
                            b.string() + "\\n\\n'");
    const auto found = find_extra(mac, "com.brisel.it's\\odd");
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    ASSERT_EQ((*found)->size(), 2u);
    EXPECT_EQ((**found)[0].name, "A");
    EXPECT_EQ((**found)[1].path, b);
    std::ifstream recorded(arguments);
    std::string argument;
    std::getline(recorded, argument);
    EXPECT_EQ(argument, "kMDItemCFBundleIdentifier == 'com.brisel.it\\'s\\\\odd'");

    fs::remove(arguments);
    const auto without_identifier = find_extra(mac, nullptr);
    ASSERT_TRUE(without_identifier.has_value());
    EXPECT_FALSE(without_identifier->has_value());
    EXPECT_FALSE(fs::exists(arguments));   // mdfind was not run
}

TEST_F(Finder, MdfindFailuresEndTheSearch) {
    const testing::FakeTools tools;
    struct Case { const char* output; const char* error; };
    const Case cases[] = {
        { "", "Failed to parse installed plugin" },   // nothing found: one empty path, which is no bundle
        { "/nowhere/Synth.vst3\n", "Failed to parse installed plugin" },
        { "\xff\n", "mdfind output should be valid UTF-8" },
    };
    for (const auto& c : cases) {
        tools.add_printing("mdfind", c.output);
        const auto found = find_extra(mac, "com.brisel.pellix");
        ASSERT_FALSE(found.has_value()) << c.output;
        EXPECT_EQ(found.error().message, c.error);
    }
    tools.hide_system_tools();
    fs::remove(tools.folder() / "mdfind");
    const auto missing = find_extra(mac, "com.brisel.pellix");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Failed to execute mdfind");
}

TEST_F(Finder, LinuxWalkFindsCopiesByIdentifierWithoutEnteringBundlesOrLinks) {
    const auto plist = [](const char* name, const char* identifier) {
        return info_plist({ { "CFBundleName", string_value(name) }, { "CFBundleVersion", string_value("1.0.0") },
                            { "CFBundleIdentifier", string_value(identifier) } });
    };
    make_bundle(dir, "user/Vendor/Deep/Synth.vst3", plist("Deep", "com.brisel.pellix"));
    make_bundle(dir, "user/Other.vst3", plist("Other", "com.other"));
    make_bundle(dir, "user/Other.vst3/Contents/Inner.vst3", plist("Inner", "com.brisel.pellix"));
    fs::create_directories(dir.path() / "user/NoPlist.vst3");
    make_bundle(dir, "elsewhere/Linked.vst3", plist("Linked", "com.brisel.pellix"));
    fs::create_directory_symlink(dir.path() / "elsewhere/Linked.vst3", dir.path() / "user/Linked.vst3");
    make_bundle(dir, "system/Synth.vst3", plist("System", "com.brisel.pellix"));
    const PluginFinderLinux finder({ dir.path() / "user", dir.path() / "missing", dir.path() / "system" });

    const auto found = find_extra(finder, "com.brisel.pellix");
    ASSERT_TRUE(found.has_value()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    std::vector<std::string> names;
    for (const auto& plugin : **found)
        names.push_back(plugin.name);
    EXPECT_EQ(names, (std::vector<std::string> { "Deep", "System" }));
    EXPECT_FALSE(find_extra(finder, nullptr)->has_value());

    make_bundle(dir, "system/Nameless.vst3", info_plist({ { "CFBundleIdentifier", string_value("com.nameless") } }));
    const auto nameless = find_extra(finder, "com.nameless");
    ASSERT_FALSE(nameless.has_value());
    EXPECT_EQ(nameless.error().message, "Failed to parse installed plugin");
    EXPECT_EQ(nameless.error().cause->message, "No CFBundleName found");
}

TEST_F(Finder, LinuxSearchFoldersAreTheVst3Folders) {
    const auto folders = PluginFinderLinux().search_dirs();
    ASSERT_TRUE(folders.has_value());
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_EQ((*folders)[0].filename(), ".vst3");
    EXPECT_EQ((*folders)[1], "/usr/local/lib/vst3");
    EXPECT_EQ((*folders)[2], "/usr/lib/vst3");
}

} // namespace
} // namespace service_core::gear
