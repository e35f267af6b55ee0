// The log and the bridge exist once per process, so these steps run in order in one process.

#include "LogTap.h"
#include "ProcessorFixture.h"

#include <plugin-core/core/Log.h>
#include <plugin-core/core/LogBridge.h>

#include <tracing/Registry.h>
#include <tracing/Tracing.h>

#include <juce_core/juce_core.h>

#include <ChildProcesses.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

juce::String readLog(const juce::File& folder) {
    return folder.getChildFile("log.txt").loadFileAsString();
}

// Sends one of the standard descriptors to a file while it lives, and gives back what arrived there.
class DescriptorCapture {
public:
    DescriptorCapture(int descriptor, const juce::File& file) : descriptor(descriptor), file(file) {
        std::fflush(nullptr);
        saved = dup(descriptor);
        const int target = open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, descriptor);
        close(target);
    }
    ~DescriptorCapture() { restore(); }

    std::string text() {
        restore();
        return file.loadFileAsString().toStdString();
    }

private:
    void restore() {
        if (saved < 0)
            return;
        std::fflush(nullptr);
        dup2(saved, descriptor);
        close(saved);
        saved = -1;
    }

    int descriptor;
    juce::File file;
    int saved = -1;
};

TEST(LogAndBridge, WholeLifeOfTheProcessWideLog) {
    juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    folder.createDirectory();
    const auto other = folder.getChildFile("other");
    other.createDirectory();

    brisel::Log::info("before initialize");   // dropped, no failure
    EXPECT_THROW(plugin_rs::init_logging("verbose"), std::runtime_error);

    brisel::Log::initialize(folder.getFullPathName().toStdString());
    brisel::Log::initialize(other.getFullPathName().toStdString());   // changes nothing
    {
        // The console's lines go to standard error: standard output is the host's own.
        DescriptorCapture output(STDOUT_FILENO, folder.getChildFile("stdout.txt"));
        DescriptorCapture errors(STDERR_FILENO, folder.getChildFile("stderr.txt"));
        brisel::Log::info("literal {} and %s stay");
        brisel::Log::debug("a debug line for the file only");
        brisel::Log::trace("a trace line for the file only");
        EXPECT_EQ(output.text().find("literal {} and %s stay"), std::string::npos);
        EXPECT_NE(errors.text().find("[info] literal {} and %s stay"), std::string::npos);
        // Below info the console stays quiet: a host reading both streams as one gets no lines cut by them.
        EXPECT_EQ(errors.text().find("for the file only"), std::string::npos);
    }

    try {
        plugin_rs::init_logging("WARN");
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    try {
        plugin_rs::init_logging("trace");
        FAIL() << "a second subscriber was installed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "setting default subscriber failed");
    }

    tracing::info("service_core::client", "info is filtered");
    tracing::warn("service_core::client", "a warning");
    tracing::event(tracing::Level::error, "updater", std::vector<tracing::Field> { { "other", std::string("x") } });

    const auto log = readLog(folder).toStdString();
    EXPECT_EQ(log.find("before initialize"), std::string::npos);
    EXPECT_NE(log.find("[info] literal {} and %s stay"), std::string::npos);
    EXPECT_NE(log.find("[debug] a debug line for the file only"), std::string::npos);
    EXPECT_NE(log.find("[trace] a trace line for the file only"), std::string::npos);
    EXPECT_EQ(log.find("Logging initialized"), std::string::npos);   // WARN lets neither start-up line through
    EXPECT_EQ(log.find("info is filtered"), std::string::npos);
    EXPECT_NE(log.find("[warning] service_core::client: a warning"), std::string::npos);
    EXPECT_NE(log.find("[error] updater: \n"), std::string::npos);
    EXPECT_FALSE(other.getChildFile("log.txt").exists());

    const std::regex line(R"(^\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6}\]\[tid:\d+\]\[info\] literal)");
    bool matched = false;
    for (const auto& text : juce::StringArray::fromLines(juce::String(log)))
        matched = matched || std::regex_search(text.toStdString(), line);
    EXPECT_TRUE(matched) << log;

    // Rotation keeps the current file and three older ones.
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 5000; ++i)
        brisel::Log::trace(chunk);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "log*.txt").size(), 4);
    EXPECT_LE(folder.getChildFile("log.txt").getSize(), 1048576 + 2000);
    folder.deleteRecursively();
}

// Something else in the process took the updater library's logging first (in this process, the test
// above may have): the first instance says so, and the instances after it add nothing.
TEST(LogAndBridge, AForwardingThatCannotBeSetUpIsLoggedOnceForAllInstancesOfTheProcess) {
    tracing::setGlobalDefault(std::make_shared<tracing::Registry>());
    const std::string failure = "error: Failed to initialise the updater library's logging: setting default subscriber failed";
    std::vector<std::unique_ptr<brisel::test::ProcessorFixture>> instances;
    for (int i = 0; i < 4; ++i) {
        brisel::test::LogTap tap;
        instances.push_back(std::make_unique<brisel::test::ProcessorFixture>());
        const auto lines = tap.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), failure), i == 0 ? 1 : 0) << "instance " << i;
    }
}

// Hosts that run each plug-in in a process of its own share one data folder: eight processes writing
// at once rotate by the file's real size, so every line survives and each rotated file is full.
TEST(LogAndBridge, ProcessesSharingTheFolderLoseNoLineAndFillEveryRotatedFile) {
    juce::TemporaryFile tmp;
    const auto folder = tmp.getFile();
    folder.createDirectory();
    constexpr int processes = 8;
    constexpr int linesEach = 4000;   // about 3.4 MiB in all: three full rotated files and the current one
    std::vector<pid_t> writers;
    for (int p = 0; p < processes; ++p)
        writers.push_back(brisel::test::spawnWithEnvironment(
            { BRISEL_LOG_WRITER, folder.getFullPathName().toStdString(), "w" + std::to_string(p), std::to_string(linesEach) }, {},
            nullptr));
    for (const auto pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*").size(), 4);
    std::map<std::string, std::set<int>> seen;
    int lines = 0;
    for (const char* name : { "log.3.txt", "log.2.txt", "log.1.txt", "log.txt" }) {
        const auto file = folder.getChildFile(name);
        ASSERT_TRUE(file.existsAsFile()) << name;
        const auto text = file.loadFileAsString().toStdString();
        if (std::string(name) != "log.txt") {
            // Full: the next line (at most about 200 bytes) did not fit.
            EXPECT_LE(file.getSize(), 1048576) << name;
            EXPECT_GT(file.getSize(), 1048576 - 200) << name;
        }
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
        const std::regex line(R"(\[trace\] line (w\d) (\d+) x+$)");
        for (const auto& row : juce::StringArray::fromLines(juce::String(text))) {
            if (row.isEmpty())
                continue;
            std::smatch match;
            const auto rowText = row.toStdString();
            ASSERT_TRUE(std::regex_search(rowText, match, line)) << name << ": " << rowText;
            EXPECT_TRUE(seen[match[1]].insert(std::stoi(match[2])).second) << "twice: " << rowText;
            ++lines;
        }
    }
    EXPECT_EQ(lines, processes * linesEach);
    EXPECT_EQ(seen.size(), static_cast<size_t>(processes));
    for (const auto& [tag, numbers] : seen)
        EXPECT_EQ(numbers.size(), static_cast<size_t>(linesEach)) << tag;
    folder.deleteRecursively();
}

} // namespace
