#include "Reports.h"
#include "UpdateService.h"

#include "../../service-core/support/LogCapture.h"

#include <plugin-core/updater/UpdateRunner.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::contains;
using testing::Reports;
using testing::UpdateService;

// The installs that earlier updater runs left, and what only looks like them.
class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* saved = std::getenv("TMPDIR"))
            saved_tmpdir = saved;
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (saved_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Starts an updater and waits until it takes its first message, which it does only after its cleanup.
    void start_updater(std::chrono::seconds min_age) {
        service_core::testing::LogCapture log;
        auto config = service.config(home.path());
        config.settings.leftover_min_age = min_age;
        Reports reports;
        auto runner = create_update_runner(std::move(config), reports.handler());
        runner->stop_periodic_update_checks();
        for (int i = 0; i < 1000 && !contains(log.lines(), "Stopping periodic update checks"); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(contains(log.lines(), "Stopping periodic update checks"));
    }

    fs::path make(const fs::path& folder) const {
        fs::create_directories(folder / "Contents" / "x86_64-linux");
        std::ofstream(folder / "Contents" / "x86_64-linux" / "Brisel Pellix.so") << "part of a bundle";
        return folder;
    }

    // The unpacked archives in the temporary folder.
    std::vector<fs::path> unpacked() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().native().starts_with("brisel-image-"))
                found.push_back(entry.path());
        return found;
    }

    service_core::testing::TempDir home;
    fs::path tmp = home.path() / "tmp";
    fs::path plugins = home.path() / ".vst3";
    UpdateService service;
    std::optional<std::string> saved_tmpdir;
    pid_t child = -1;
};

TEST_F(Leftovers, TheNextStartRemovesWhatAKilledInstallLeftAndNothingElse) {
    const std::vector<fs::path> left {
        make(plugins / ".Brisel Pellix.vst3.new-0123456789abcdef"),
        make(plugins / ".Brisel Pellix Listener.vst3.new-fedcba9876543210"),
        make(tmp / "brisel-image-Ab12Cd"),
    };
    const std::vector<fs::path> kept {
        make(plugins / "Brisel Pellix.vst3"),
        make(plugins / ".Other.vst3.new-0123456789abcdef"),
        make(plugins / ".Brisel Pellix.vst3.new-0123"),
        make(plugins / ".Brisel Pellix.vst3.new-0123456789abcdefg"),
        make(tmp / "brisel-other"),
    };
    // A link that looks like a leftover is not followed.
    fs::create_symlink(plugins / "Brisel Pellix.vst3", tmp / "brisel-image-link");

    // Just left: an install may be about to lock it, so it waits for its age.
    start_updater(60s);
    for (const auto& folder : left)
        EXPECT_TRUE(fs::exists(folder)) << folder;

    start_updater(0s);
    for (const auto& folder : left)
        EXPECT_FALSE(fs::exists(folder)) << folder;
    for (const auto& folder : kept)
        EXPECT_TRUE(fs::exists(folder / "Contents/x86_64-linux/Brisel Pellix.so")) << folder;
    EXPECT_TRUE(fs::is_symlink(tmp / "brisel-image-link"));
    EXPECT_TRUE(fs::exists(plugins / "Brisel Pellix.vst3/Contents/x86_64-linux/Brisel Pellix.so"));
}

TEST_F(Leftovers, AnInstallInProgressInAnotherProcessIsLeftAloneUntilItIsKilled) {
    // The other process unpacks an archive that it reads from a FIFO, which this test fills only half:
    // it waits there, mid-install, with its unpacked archive in the temporary folder.
    auto entries = service_core::testing::bundle_entries("Brisel Pellix", "com.brisel.pellix", "0.5.0", "",
                                                         service_core::testing::elf_shared_object(4 << 20));
    std::swap(entries[0], entries[1]);   // the shared object first, so its folder exists while it waits
    const auto archive = service_core::testing::write_archive(home.path() / "whole.tar.gz", false, entries);
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const fs::path fifo = home.path() / "Brisel-Pellix-0.5.0.tar.gz";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string program = INSTALL_ONCE;
    std::vector<std::string> arguments { program, fifo.string(), plugins.string(), "0.5.0" };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    for (int i = 0; i < 1000 && (unpacked().empty() || !fs::exists(unpacked()[0] / "Brisel Pellix.vst3/Contents")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(unpacked().size(), 1u);
    const fs::path in_progress = unpacked()[0];

    start_updater(0s);
    EXPECT_TRUE(fs::exists(in_progress / "Brisel Pellix.vst3/Contents")) << "an install in progress was touched";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
    ::close(writer);
    EXPECT_TRUE(fs::exists(in_progress));   // what the killed install left

    start_updater(0s);
    EXPECT_FALSE(fs::exists(in_progress));
    EXPECT_FALSE(fs::exists(plugins / "Brisel Pellix.vst3"));
}

} // namespace
} // namespace updater
