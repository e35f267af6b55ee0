// Every node type that the installed graph client creates is one the runtime knows, so that a client
// upgrade shows at once which types are missing.

#include <elem/Runtime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

std::set<std::string> clientNodeTypes() {
    const std::string command = std::string("node '") + BRISEL_CLIENT_NODE_TYPES_SCRIPT + "' '" + BRISEL_WEB_DIR + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    std::string text;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe))
        text.append(chunk, n);
    if (pclose(pipe) != 0)
        ADD_FAILURE() << "the graph client failed: " << text;
    std::set<std::string> types;
    const auto parsed = elem::js::parseJSON(text);
    for (const auto& type : parsed.getArray())
        types.insert(type.getString());
    return types;
}

// Types the client creates that the published runtime refuses as well ("Node type not recognized").
const std::set<std::string> notNativeTypes { "midinoteallocate", "midinotein", "midinoteshift", "midinoteunpack", "param" };

TEST(ClientNodeTypes, TheRuntimeKnowsEveryTypeTheInstalledClientCreates) {
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(BRISEL_WEB_DIR) / "node_modules/@elemaudio/core"))
        << "run scripts/setup (npm ci in web/) first";
    const auto types = clientNodeTypes();
    ASSERT_GT(types.size(), 60u);   // the survey reached the client's functions
    const elem::Runtime<float> runtime(48000, 64);
    for (const auto& type : types) {
        if (notNativeTypes.count(type))
            continue;
        EXPECT_TRUE(runtime.hasNodeType(type)) << type;
    }
}

} // namespace
