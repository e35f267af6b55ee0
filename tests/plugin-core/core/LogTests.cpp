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
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Only a hang outlasts this: a line takes milliseconds, even on a busy machine.
constexpr auto hangBound = std::chrono::seconds(30);

// A process of its own that writes each line it is sent to the folder's log, as a host does at its log
// lines, and says when each is written; what it says on standard error goes to a file.
class LineWriter {
public:
    explicit LineWriter(const juce::File& folder) {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.getFile().getFullPathName().toRawUTF8(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid = brisel::test::spawnWithEnvironment({ BRISEL_LOG_WRITER, folder.getFullPathName().toStdString(), "-" }, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toWriter = input[1];
        fromWriter = output[0];
    }
    ~LineWriter() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(toWriter);
        close(fromWriter);
    }

    // True once the writer has written the line and gone on.
    bool write(const std::string& line) {
        const auto text = line + "\n";
        if (::write(toWriter, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        std::string answer;
        pollfd ready { fromWriter, POLLIN, 0 };
        const auto deadline = std::chrono::steady_clock::now() + hangBound;
        while (answer.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            if (poll(&ready, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(fromWriter, &c, 1) != 1)
                return false;
            answer += c;
        }
        return answer == "ok\n";
    }

    // The writer's exit code once its input has ended; -1 when it did not end.
    int finish() {
        close(toWriter);
        toWriter = -1;
        const auto deadline = std::chrono::steady_clock::now() + hangBound;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            usleep(10000);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    juce::StringArray errorLines() const {
        auto lines = juce::StringArray::fromLines(errorsFile.getFile().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

private:
    juce::TemporaryFile errorsFile;
    pid_t pid = -1;
    int toWriter = -1;
    int fromWriter = -1;
};

// What may be found at the log's name instead of a file of its own, made by a test at a path: a FIFO that
// nobody reads (its open would wait for a reader), one that is read (the test keeps the reading end:
// whatever is written shows there), and a link to a file elsewhere (which must stay untouched).
struct Intruder {
    const char* name;
    std::function<void(const juce::File& at, const juce::File& aside)> make;
    bool read;
    mode_t type;
};

const Intruder intruders[] = {
    { "a FIFO that is read", [](const juce::File& at, const juce::File&) { mkfifo(at.getFullPathName().toRawUTF8(), 0600); }, true, S_IFIFO },
    { "a FIFO nobody reads", [](const juce::File& at, const juce::File&) { mkfifo(at.getFullPathName().toRawUTF8(), 0600); }, false, S_IFIFO },
    { "a link to a file elsewhere",
      [](const juce::File& at, const juce::File& aside) {
          aside.create();
          aside.createSymbolicLink(at, true);
      },
      false, S_IFLNK },
};

// Whatever reached the intruder: bytes in the FIFO, or in the file the link leads to.
class IntruderWatch {
public:
    IntruderWatch(const Intruder& intruder, const juce::File& at, const juce::File& aside) : aside(aside) {
        intruder.make(at, aside);
        if (intruder.read)
            reader = open(at.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~IntruderWatch() {
        if (reader >= 0)
            close(reader);
    }
    std::string received() const {
        std::string text = aside.loadFileAsString().toStdString();
        char buffer[4096];
        ssize_t n = 0;
        while (reader >= 0 && (n = read(reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    juce::File aside;
    int reader = -1;
};

// A log folder of the test's own, and a place for a file outside it; both are removed at the end.
struct LogFolder {
    juce::TemporaryFile made;
    juce::File folder = made.getFile();
    juce::File log = folder.getChildFile("log.txt");
    juce::File aside = folder.getSiblingFile(folder.getFileName() + "-aside");
    LogFolder() { folder.createDirectory(); }
    ~LogFolder() {
        folder.deleteRecursively();
        aside.deleteFile();
    }
};

TEST(LogFile, WhatIsNoRegularFileAtTheNameBeforeTheLogStartsIsNeverWrittenAndHoldsNothingUp) {
    for (const auto& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        const LogFolder made;
        const auto& log = made.log;
        const IntruderWatch watch(intruder, log, made.aside);

        LineWriter writer(made.folder);
        EXPECT_TRUE(writer.write("a line of a host that logs at once"));
        EXPECT_TRUE(writer.write("and another"));
        EXPECT_EQ(writer.finish(), 0);

        EXPECT_EQ(watch.received(), "");
        const auto errors = writer.errorLines();
        EXPECT_EQ(errors.size(), 1) << errors.joinIntoString("\n");
        EXPECT_TRUE(errors[0].startsWith("failed to create log file: ")) << errors[0];
        EXPECT_TRUE(errors[0].contains("it is not a regular file")) << errors[0];
        struct stat named {};
        EXPECT_EQ(lstat(log.getFullPathName().toRawUTF8(), &named), 0);
        EXPECT_EQ(named.st_mode & S_IFMT, intruder.type);   // left as it was
    }
}

TEST(LogFile, WhatIsNoRegularFileSwappedInWhileTheHostRunsIsNeverWrittenAndTheLogGoesOnOnceItIsGone) {
    for (const auto& intruder : intruders) {
        SCOPED_TRACE(intruder.name);
        const LogFolder made;
        const auto& log = made.log;

        LineWriter writer(made.folder);
        ASSERT_TRUE(writer.write("before the swap"));
        {
            const auto swap = made.folder.getChildFile("swap");
            const IntruderWatch watch(intruder, swap, made.aside);
            ASSERT_EQ(rename(swap.getFullPathName().toRawUTF8(), log.getFullPathName().toRawUTF8()), 0);
            EXPECT_TRUE(writer.write("while it is there"));
            EXPECT_TRUE(writer.write("still while it is there"));
            EXPECT_EQ(watch.received(), "");
            log.deleteFile();
        }
        EXPECT_TRUE(writer.write("once it is gone"));
        EXPECT_EQ(writer.finish(), 0);

        const auto text = log.loadFileAsString();
        EXPECT_TRUE(text.contains("[trace] once it is gone")) << text;
        EXPECT_FALSE(text.contains("while it is there")) << text;
        const auto errors = writer.errorLines();
        EXPECT_EQ(errors.size(), 1) << errors.joinIntoString("\n");   // said once, for two lines
        EXPECT_EQ(errors[0], "the log file " + log.getFullPathName() +
                                 " cannot be written: it is not a regular file; its lines are left out until it can");
    }
}

// The folder lock every process takes, held here as any other process might hold it: stopped, or stuck.
class HeldFolderLock {
public:
    explicit HeldFolderLock(const juce::File& folder) : fd(open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~HeldFolderLock() { close(fd); }

private:
    int fd;
};

TEST(LogFile, AProcessHoldingTheFolderLockHoldsNoOtherWriterUpAndLosesNoLine) {
    const LogFolder made;
    const auto& folder = made.folder;
    const auto& log = made.log;
    LineWriter writer(folder);
    {
        const HeldFolderLock held(folder);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(writer.write("held " + std::to_string(i))) << i;
        const auto text = log.loadFileAsString();
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(text.contains("[trace] held " + juce::String(i) + "\n")) << i;
    }
    // Once the lock is free the writer takes it again, and the file rotates by its real size.
    const std::string filler(900, 'x');
    for (int i = 0; i < 1300; ++i)
        ASSERT_TRUE(writer.write("free " + std::to_string(i) + " " + filler)) << i;
    EXPECT_EQ(writer.finish(), 0);
    EXPECT_TRUE(writer.errorLines().isEmpty()) << writer.errorLines().joinIntoString("\n");
    const auto rotated = folder.getChildFile("log.1.txt");
    ASSERT_TRUE(rotated.existsAsFile());
    EXPECT_LE(rotated.getSize(), 1048576);
    EXPECT_GT(rotated.getSize(), 1048576 - 1000);
    EXPECT_TRUE(rotated.loadFileAsString().contains("[trace] held 19\n"));
    EXPECT_TRUE(log.loadFileAsString().contains("[trace] free 1299 "));
}

} // namespace
