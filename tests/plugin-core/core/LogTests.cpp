// The log and the bridge exist once per process, so these steps run in order in one process.

#include <plugin-core/core/Log.h>
#include <plugin-core/core/LogBridge.h>

#include <tracing/Tracing.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include <fcntl.h>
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

} // namespace
