#include "Reports.h"
#include "UpdateService.h"

#include "../../service-core/support/LogCapture.h"

#include <plugin-core/updater/UpdateRunner.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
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

    // Starts the installation in a process of its own.
    void spawn_install(const fs::path& archive) {
        const std::string program = INSTALL_ONCE;
        std::vector<std::string> arguments { program, archive.string(), plugins.string(), "0.5.0" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    }
    void kill_install() {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = -1;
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

    spawn_install(fifo);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
    for (int i = 0; i < 1000 && (unpacked().empty() || !fs::exists(unpacked()[0] / "Brisel Pellix.vst3/Contents")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(unpacked().size(), 1u);
    const fs::path in_progress = unpacked()[0];

    start_updater(0s);
    EXPECT_TRUE(fs::exists(in_progress / "Brisel Pellix.vst3/Contents")) << "an install in progress was touched";

    kill_install();
    ::close(writer);
    EXPECT_TRUE(fs::exists(in_progress));   // what the killed install left

    start_updater(0s);
    EXPECT_FALSE(fs::exists(in_progress));
    EXPECT_FALSE(fs::exists(plugins / "Brisel Pellix.vst3"));
}

TEST_F(Leftovers, ABundleCopyInProgressInAnotherProcessIsLeftAloneUntilItIsKilled) {
    // A large bundle, so that the other process is still copying it into the plug-in folder when this
    // test stops it there (SIGSTOP as soon as its staging copy appears).
    const auto archive = service_core::testing::write_archive(home.path() / "Brisel-Pellix-0.5.0.tar.gz", false,
        service_core::testing::bundle_entries("Brisel Pellix", "com.brisel.pellix", "0.5.0", "",
                                              service_core::testing::elf_shared_object(48 << 20)));
    fs::create_directories(plugins);
    std::optional<fs::path> staging;
    for (int attempt = 0; attempt < 3 && !staging; ++attempt) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, plugins.c_str(), IN_CREATE), 0);
        spawn_install(archive);
        alignas(inotify_event) char events[4096];
        for (int waited = 0; waited < 30000 && !staging; ++waited) {
            pollfd ready { watch, POLLIN, 0 };
            if (::poll(&ready, 1, 1) <= 0)
                continue;
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string_view(event->name).starts_with(".Brisel Pellix.vst3.new-")) {
                    ::kill(child, SIGSTOP);
                    staging = plugins / event->name;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        // Stopped before anything was copied, maybe before the folder was locked (an instant that the age
        // guard covers): let it run on until the copy has begun.
        std::error_code ignored;
        for (int i = 0; i < 1000 && staging && fs::exists(*staging) && fs::is_empty(*staging, ignored); ++i) {
            ::kill(child, SIGCONT);
            std::this_thread::sleep_for(1ms);
            ::kill(child, SIGSTOP);
        }
        if (staging && !fs::exists(*staging))
            staging.reset();   // the copy was done before it could be stopped
        if (!staging) {
            kill_install();
            fs::remove_all(plugins / "Brisel Pellix.vst3");
        }
    }
    if (!staging)
        GTEST_SKIP() << "the other process finished its copy before it could be stopped, three times";

    start_updater(0s);
    EXPECT_TRUE(fs::exists(*staging)) << "a copy in progress was touched";
    ASSERT_EQ(unpacked().size(), 1u);

    kill_install();
    start_updater(0s);
    EXPECT_FALSE(fs::exists(*staging));
    EXPECT_TRUE(unpacked().empty());
    EXPECT_FALSE(fs::exists(plugins / "Brisel Pellix.vst3"));
}

} // namespace
} // namespace updater
