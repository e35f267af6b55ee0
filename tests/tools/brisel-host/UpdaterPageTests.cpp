// The instrument's updater end to end: the test bundle in the headless host, its test page (the shipped
// page plus hooks that a probe in the restored state drives) in the real web view under a private X
// server, and a local HTTPS stand-in of the service. The bundle only ever
// speaks to the service's built-in host names, so this process first makes a network namespace of its
// own (nothing but its loopback device) and a private mount namespace, in which those names resolve to
// 127.0.0.1 through a private hosts file and the stand-in's test authority is the one trusted. No real
// address can be reached from in here.

#include "../../plugin-core/updater/UpdateService.h"

#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using updater::testing::UpdateService;

// Why the namespaces could not be made; empty when they were. Set in main, before any thread exists.
std::string namespaceFailure;

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A network namespace with only its loopback device, up, and a mount namespace whose mounts never
// reach the rest of the machine.
std::string enterPrivateNamespaces() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return errorText("unshare(CLONE_NEWNET | CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errorText("making / private");
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return errorText("socket");
    ifreq loopback {};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0 && (loopback.ifr_flags |= IFF_UP, ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
    const auto failure = up ? std::string() : errorText("setting lo up");
    close(control);
    return failure;
}

// Puts a file of the test's own over a system file, for this mount namespace only.
void coverFile(const fs::path& own, const char* system) {
    if (mount(own.c_str(), system, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(errorText(("covering " + std::string(system)).c_str()));
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using HostRun = brisel::test::HostProcessRun;

// `brisel-host editor` with the environment given; its output read until it ends (bounded).
HostRun runHost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    return brisel::test::runHostProcess(arguments, environment, std::chrono::seconds(60));
}

class UpdaterPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!namespaceFailure.empty())
            GTEST_SKIP() << "no private network namespace here: " << namespaceFailure;
    }

    // Serves the check, the installer's address and the installer as the service would, under its host
    // names on port 443, and trusts only its authority; then opens the restored instrument (the test
    // bundle unless told otherwise), whose test page asks for a check and installs what it finds. Answers
    // the states the page received, in order.
    Json pageStates(UpdateService& service, const fs::path& home, HostRun& run, const char* bundle = BRISEL_TEST_INSTRUMENT_BUNDLE) {
        fs::create_directories(home / "data");
        writeText(home / "hosts", "127.0.0.1 localhost " + names() + "\n::1 localhost\n");
        coverFile(home / "hosts", "/etc/hosts");
        coverFile(service.https().certificates().ca_file, "/etc/ssl/certs/ca-certificates.crt");
        const auto chunk = home / "restore.json";
        writeText(chunk, Json({ { "appState", { { "probe", { { "updater", true } } } } }, { "graphState", "" } }).dump());

        run = runHost({ BRISEL_HOST_PROGRAM, "editor", bundle, "--seconds", "10", "--state", chunk.string() },
                      { "DISPLAY=" + desktop().name(), "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                        "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_CONFIG_HOME=" + (home / "config").string() });
        umount("/etc/ssl/certs/ca-certificates.crt");
        umount("/etc/hosts");
        return run.report.value(Json::json_pointer("/state/appState/page/updater"), Json());
    }

    static std::string names() {
        std::string all;
        for (const auto& name : UpdateService::service_host_names())
            all += name + " ";
        return all;
    }

    static brisel::test::TestDesktop& desktop() {
        static brisel::test::TestDesktop shared;
        return shared;
    }

    // The "state" of each report, in order.
    static std::vector<std::string> stateNames(const Json& states) {
        std::vector<std::string> seen;
        for (const auto& state : states)
            seen.push_back(state.value("state", state.dump()));
        return seen;
    }

    service_core::testing::TempDir folder;
};

TEST_F(UpdaterPage, ACheckThatFindsANewerVersionInstallsItWithProgressThroughThePage) {
    UpdateService service(UpdateService::service_host_names().front(), 443);
    service.body = UpdateService::Body::paced;   // the second half waits until progress was reported
    const auto home = folder.path() / "newer";
    HostRun run;
    // The plug-in logs each state as it hands it to the page: once a positive progress went, the rest comes.
    service.paced_until = [&] {
        const auto log = readText(home / "data/Brisel/Pellix/logs/log.txt");
        for (auto at = log.find("downloaded_bytes: "); at != std::string::npos; at = log.find("downloaded_bytes: ", at + 1))
            if (at + 18 < log.size() && log[at + 18] >= '1' && log[at + 18] <= '9')
                return true;
        return false;
    };
    const auto states = pageStates(service, home, run);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_TRUE(states.is_array()) << run.output;

    // Checking, ReadyToDownload, Downloading (growing), Installing, ReadyToRelaunch: nothing else, in order.
    const auto names = stateNames(states);
    ASSERT_GE(names.size(), 5u) << states;
    EXPECT_EQ(states.front(), Json({ { "state", "checking" }, { "manual", true } }));
    EXPECT_EQ(states[1], Json({ { "state", "ready_to_download" }, { "version", "0.5.0" }, { "url", service.installer_url() } }));
    std::uint64_t previous = 0;
    size_t at = 2;
    for (; at < states.size() && names[at] == "downloading"; ++at) {
        const auto downloaded = states[at].at("downloaded_bytes").get<std::uint64_t>();
        EXPECT_GE(downloaded, previous) << states;
        previous = downloaded;
    }
    EXPECT_GT(previous, 0u) << states;
    ASSERT_EQ(states.size(), at + 2) << states;
    EXPECT_EQ(names[at], "installing") << states;
    EXPECT_EQ(states.back(), Json({ { "state", "ready_to_relaunch" }, { "version", "0.5.0" } }));

    EXPECT_EQ(service.platform(), "linux");
    EXPECT_EQ(readText(home / ".vst3/Brisel Pellix.vst3/Contents/Info.plist"), updater::testing::bundle_plist("0.5.0"));
}

TEST_F(UpdaterPage, ACheckThatFindsNothingNewOrFailsEndsThereAndInstallsNothing) {
    struct Case { const char* latest; const char* list; std::vector<std::string> states; };
    const Case cases[] = {
        { "0.4.0", "", { "checking", "up_to_date" } },
        { "0.5.0", "not json", { "checking", "idle" } },
    };
    for (const auto& c : cases) {
        UpdateService service(UpdateService::service_host_names().front(), 443);
        service.latest_version = c.latest;
        service.plugin_list_override = c.list;
        const auto home = folder.path() / (std::string("case-") + c.latest);
        HostRun run;
        const auto states = pageStates(service, home, run);
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(stateNames(states), c.states) << states;
        EXPECT_EQ(service.list_requests.load(), 1) << c.latest;
        EXPECT_EQ(service.installer_requests.load(), 0) << c.latest;
        EXPECT_FALSE(fs::exists(home / ".vst3")) << c.latest;
    }
}

// The page that ships starts no check, whatever a project's state asks for: the service hears nothing.
TEST_F(UpdaterPage, TheShippedPageStartsNoCheckThatARestoredStateAsksFor) {
    UpdateService service(UpdateService::service_host_names().front(), 443);
    const auto home = folder.path() / "shipped";
    HostRun run;
    const auto states = pageStates(service, home, run, BRISEL_INSTRUMENT_BUNDLE);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(states.is_null()) << states;
    EXPECT_EQ(run.report.value(Json::json_pointer("/state/appState/page/written"), false), true) << run.output;
    EXPECT_EQ(service.list_requests.load(), 0);
    EXPECT_EQ(service.installer_requests.load(), 0);
    EXPECT_FALSE(fs::exists(home / ".vst3"));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    namespaceFailure = enterPrivateNamespaces();
    return RUN_ALL_TESTS();
}
