// The plug-in's log as a host meets it: one forwarding of the updater library's records for any number
// of instances, and a log folder that cannot be written or that another process holds locked.

#include "RenderCommandFixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A FIFO at the log's name would have its open wait for a reader; a lock held by another process
// (stopped, or stuck at a line of its own) would have every line wait for it. Neither holds a render up.
TEST_F(PluginLog, AFifoAtTheLogOrAFolderLockHeldElsewhereHoldsNoRenderUp) {
    ASSERT_TRUE(logs().createDirectory());
    const auto log = logs().getChildFile("log.txt");
    {
        ASSERT_EQ(mkfifo(log.getFullPathName().toRawUTF8(), 0600), 0);
        const auto [code, output] = runHost(render(folder.getChildFile("fifo.wav"), constFile));
        EXPECT_EQ(code, 0u) << output;
        EXPECT_EQ(linesStartingWith(output, "failed to create log file: ").size(), 1) << output;
        EXPECT_TRUE(output.contains(log.getFullPathName() + " for writing: it is not a regular file")) << output;
        ASSERT_TRUE(log.deleteFile());
    }
    const int folderFd = open(logs().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(folderFd, LOCK_EX), 0);
    const auto [code, output] = runHost(render(folder.getChildFile("locked.wav"), constFile));
    close(folderFd);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_TRUE(log.loadFileAsString().contains(forwardingStarted));   // written without the lock
}

} // namespace
