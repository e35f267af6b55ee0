// The plug-in's log as a host meets it: one forwarding of the updater library's records for any number
// of instances.

#include "RenderCommandFixtures.h"

namespace {

using namespace brisel::host::test;

constexpr const char* forwardingFailure = "Failed to initialise the updater library's logging";
constexpr const char* forwardingStarted = "plugin_rs: Logging initialized with level: TRACE";

class PluginLog : public RenderCommand {
protected:
    juce::File logs() const { return dataHome.getChildFile("Brisel/Pellix/logs"); }
};

TEST_F(PluginLog, ManyInstancesInOneHostShareTheUpdaterLogForwardingWithoutAWord) {
    const auto [code, output] = runHost(render(folder.getChildFile("many.wav"), constFile, { "--instances", "8" }));
    ASSERT_EQ(code, 0u) << output;
    EXPECT_FALSE(output.contains(forwardingFailure)) << output;
    const auto log = logs().getChildFile("log.txt").loadFileAsString();
    EXPECT_FALSE(log.contains(forwardingFailure)) << log;
    int started = 0;
    for (const auto& line : juce::StringArray::fromLines(log))
        started += line.endsWith(forwardingStarted) ? 1 : 0;
    EXPECT_EQ(started, 1) << log;
}

} // namespace
